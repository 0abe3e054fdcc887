// errors.cpp - the question the Cancel button asks, which Yes answers by ending the run.
#include "keldra/errors.h"
#include "keldra/keldra.h"

void confirm_cancel() {
    if (MessageBoxU(dialog_window, "Are You Sure You Want To Cancel?", title_text, MB_YESNO) ==
        IDYES) {
        fatal_error(ERR_USER_STOP);
    }
}
