// errors.cpp - the question the Cancel button asks, which Yes answers by ending the run, and
// the end of a run that stops.
#include <cstdlib>

#include "keldra/cli.h"
#include "keldra/dirutil.h"
#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "keldra/progress.h"
#include "keldra/writer.h"

void confirm_cancel() {
    if (MessageBoxU(dialog_window, "Are You Sure You Want To Cancel?", title_text, MB_YESNO) ==
        IDYES) {
        fatal_error(ERR_USER_STOP);
    }
}

void stop_run(const char* text) {
    discard_temporaries();
    end_progress();
    show_error(text);
    if (start_directory != nullptr) {
        change_drive_and_directory(start_directory);
    }
    std::exit(EXIT_STOPPED);
}
