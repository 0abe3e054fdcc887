// writer.cpp - how the extraction pass puts members on disk: below the output directory's
// handle, through a temporary name, and never through a link.
//
// Each member's directory is opened from the output directory's handle, a component at a
// time and without following a link, for every member anew (platform/win32api.h:
// OpenDirectoryBeneathU), so that no name on its way is taken again after it was checked. The
// member is decoded into a new file of a temporary name in that directory, which is renamed
// over the member's own name only once it is whole: a run that ends early (an error, No to a
// question, Cancel, an interruption) leaves the file that stood under that name as it was.
//
// The one temporary that is being written at any moment is known here, in storage that
// needs no allocation to be read, so that fatal_error and the console control routine (on
// POSIX a signal handler: SIGINT, SIGTERM, SIGHUP) can remove it; the routine then lets the
// process end as it would have without it.
#include "keldra/writer.h"

#include <csignal>
#include <cstring>

#include "keldra/keldra.h"
#include "unzip/fatal_error.h"

DWORD failure_reason;

namespace {

// The output directory of the extraction pass, and the directory of the current member.
BeneathDirectory output_base{};
bool output_base_open;
BeneathDirectory member_directory{};
bool member_directory_open;
// The member's directory: member_directory, or output_base for a member in the output
// directory itself.
const BeneathDirectory* writing_directory;

// The temporary being written: its directory and name, and its file while it is open. live
// is set once all of that can be used, and cleared before any of it changes.
constexpr std::size_t TEMPORARY_NAME_SIZE = TEMPORARY_NAME_LENGTH + 1;
struct Temporary {
    const BeneathDirectory* directory;
    char name[TEMPORARY_NAME_SIZE];
    HANDLE file;
    volatile std::sig_atomic_t live;
};
Temporary temporary{nullptr, {}, INVALID_HANDLE_VALUE, 0};

// Where the numbers of temporary names go on from; they need not be unpredictable, only
// unlikely to be taken (a name that is taken is passed over).
uint32_t next_number;
// Tries for a temporary name before the member's file counts as one that cannot be made.
constexpr int TEMPORARY_TRIES = 64;

// The console control routine: removes the live temporary, then lets the event end the
// process. Only async-signal-safe calls: on POSIX it runs inside a signal handler.
BOOL WINAPI on_interruption(DWORD) {
    if (temporary.live != 0) {
        DeleteFileBeneathU(temporary.directory, temporary.name);
    }
    return FALSE;
}

}  // namespace

void watch_for_interruptions() {
    static bool watching = false;
    if (!watching) {
        watching = SetConsoleCtrlHandler(on_interruption, TRUE) != FALSE;
    }
}

void open_output_base() {
    close_output_base();
    if (!OpenBaseDirectoryU(output_directory, &output_base)) {
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    output_base_open = true;
}

void close_output_base() {
    close_member_directory();
    if (output_base_open) {
        CloseDirectoryBeneathU(&output_base);
        output_base_open = false;
    }
}

int8_t open_member_directory(const char* dir, int* existing) {
    close_member_directory();
    *existing = 0;
    if (dir[0] == 0) {
        writing_directory = &output_base;
        return ENTER_OK;
    }
    const DWORD result =
        OpenDirectoryBeneathU(&output_base, dir, TRUE, &member_directory, existing);
    if (result != BENEATH_OK) {
        failure_reason = GetLastError();
        return result == BENEATH_LINK ? ENTER_LINK : ENTER_NO_DIRECTORY;
    }
    member_directory_open = true;
    writing_directory = &member_directory;
    return ENTER_OK;
}

void close_member_directory() {
    discard_temporary();
    if (member_directory_open) {
        CloseDirectoryBeneathU(&member_directory);
        member_directory_open = false;
    }
    writing_directory = nullptr;
}

HANDLE create_temporary(DWORD mode) {
    discard_temporary();
    if (next_number == 0) {
        next_number = GetTickCount() | 1u;
    }
    for (int i = 0; i < TEMPORARY_TRIES; ++i) {
        wsprintfA(temporary.name, ".kld%08lx", static_cast<unsigned long>(next_number));
        next_number += 0x9E3779B9u;
        const HANDLE file = CreateFileBeneathU(writing_directory, temporary.name, mode);
        if (file != INVALID_HANDLE_VALUE) {
            // Live from here on. An interruption in the moment between the file's creation
            // and this leaves it behind; live set before the creation could instead remove
            // a file of someone else's that has the name.
            temporary.directory = writing_directory;
            temporary.file = file;
            temporary.live = 1;
            return file;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            failure_reason = error;
            return INVALID_HANDLE_VALUE;
        }
    }
    return INVALID_HANDLE_VALUE;
}

bool close_temporary() {
    if (temporary.live == 0 || temporary.file == INVALID_HANDLE_VALUE) {
        return true;
    }
    const HANDLE file = temporary.file;
    temporary.file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
        failure_reason = GetLastError();
        return false;
    }
    return true;
}

bool commit_temporary(const char* name) {
    if (temporary.live == 0 || !close_temporary()) {
        return false;
    }
    if (!MoveFileBeneathU(temporary.directory, temporary.name, name)) {
        failure_reason = GetLastError();
        return false;
    }
    temporary.live = 0;
    return true;
}

void discard_temporary() {
    if (temporary.live == 0) {
        return;
    }
    if (temporary.file != INVALID_HANDLE_VALUE) {
        CloseHandle(temporary.file);
        temporary.file = INVALID_HANDLE_VALUE;
    }
    DeleteFileBeneathU(temporary.directory, temporary.name);
    temporary.live = 0;
}
