// errors.cpp - the question the Cancel button asks, which Yes answers by ending the run, and
// the end of a run that stops, with what it was working on.
#include <cstdlib>
#include <cstring>

#include "keldra/cli.h"
#include "keldra/dirutil.h"
#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "keldra/progress.h"
#include "keldra/writer.h"
#include "platform/printable.h"

void confirm_cancel() {
    if (MessageBoxU(dialog_window, "Are You Sure You Want To Cancel?", title_text, MB_YESNO) ==
        IDYES) {
        fatal_error(ERR_USER_STOP);
    }
}

char error_subject[PATH_SIZE];

void set_error_subject(const char* name) {
    if (name == nullptr) {
        error_subject[0] = 0;
        return;
    }
    MakePrintable(name, std::strlen(name), error_subject, sizeof error_subject);
}

void stop_run(const char* text, const char* detail) {
    discard_temporaries();
    end_progress();
    show_error(text, detail);
    if (start_directory != nullptr) {
        change_drive_and_directory(start_directory);
    }
    std::exit(EXIT_STOPPED);
}
