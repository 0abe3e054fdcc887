// fatal_error.cpp - keldra's definitions of the ZIP library's hook: the end of every failure
// (its message, then stop_run: the start directory, EXIT_STOPPED) and the zero-filled
// allocation.
#include <cstdlib>
#include <cstring>

#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "keldra/pool.h"
#include "keldra/writer.h"

namespace {

// Texts of the codes 1 to 12, by code.
const char* const ERROR_TEXTS[] = {
    nullptr,
    "Error Reading SFX File",
    "Not enough memory",
    "KELDRA completed normally",
    "Stopped at your request",
    "Output directory not available",
    "Unable to create output directory",
    "Error opening output file",
    "Error reading SFX file",
    "Error writing output file",
    "Data integrity error -- run stopped",
    "File type not supported",
    "CRC error -- SFX stopped",
};

constexpr int16_t LAST_CODE = ERR_CRC;

// True for the codes of a failed system call on the target, a member's directory or file,
// whose reason (failure_reason) is given below the text.
bool has_reason(int16_t code) {
    return code == ERR_TARGET_UNAVAILABLE || code == ERR_MAKE_DIRECTORY ||
           code == ERR_OPEN_OUTPUT || code == ERR_WRITE_OUTPUT;
}

// True for the codes that concern the member or directory the run works on
// (error_subject): all but those of the run as a whole.
bool names_subject(int16_t code) {
    return code >= ERR_OPEN_ARCHIVE && code <= LAST_CODE && code != ERR_NO_MEMORY &&
           code != ERR_COMPLETED && code != ERR_USER_STOP;
}

}  // namespace

// On a worker's thread, hands code to the pass as the outcome of the worker's member.
// Otherwise stops the workers, removes the member files being written (so that whatever stood
// under their names stays as it was) and the directories made ahead, shows the message of code
// (values other than 1 to 12 get "Unexplained Error") with the line below it naming what it
// concerns, and why where the system gave a reason ("big.bin: No space left on device"), and
// ends the run (stop_run). The target that cannot be entered is the output directory unless
// the subject names it.
void fatal_error(int16_t code) {
    // A worker's failure is its member's outcome, which the pass acts on in archive order.
    if (pool_on_worker()) {
        pool_fail(code);
    }
    pool_stop();
    const DWORD reason = failure_reason;
    discard_temporaries();
    pool_remove_ahead();
    const char* text = code >= 1 && code <= LAST_CODE ? ERROR_TEXTS[code] : "Unexplained Error";
    char box[260];
    wsprintfA(box, "%s", text);
    if (code == ERR_TARGET_UNAVAILABLE && error_subject[0] == 0) {
        set_error_subject(output_directory);
    }
    char detail[PATH_SIZE + 160] = "";
    if (names_subject(code)) {
        lstrcpyA(detail, error_subject);
    }
    if (reason != 0 && has_reason(code)) {
        char why[160];
        SystemErrorTextU(reason, why, sizeof why);
        const std::size_t n = std::strlen(detail);
        if (n != 0) {
            std::memcpy(detail + n, ": ", 3);
        }
        lstrcpyA(detail + std::strlen(detail), why);
    }
    stop_run(box, detail);
}

void* alloc_zeroed(std::size_t size) {
    void* block = std::calloc(size != 0 ? size : 1, 1);
    if (block == nullptr) {
        fatal_error(ERR_NO_MEMORY);
    }
    return block;
}
