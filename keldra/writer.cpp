// writer.cpp - how the extraction pass puts members on disk: below the output directory's
// handle, through a temporary name, and never through a link.
//
// Each member's directory is reached from the output directory's handle, a component at a
// time and without following a link, for every member anew (platform/win32api.h:
// OpenDirectoryBeneathU), so that no name on its way is taken again after it was checked. A
// member in the same directory as the one before it keeps that directory's handle, and its
// path is taken again as its temporary file is made (CreateFileBeneathAgainU: on Linux the
// check and the file in one call): a directory swapped for a link since the member before
// is met as that link, and one swapped for another directory is opened anew when the
// temporary, made there, is not found in the one kept. The member is decoded into the
// temporary, which is renamed over the member's own name only once it is whole: a run that
// ends early (an error, No to a question, Cancel, an interruption) leaves the file that stood
// under that name as it was.
//
// The temporaries that are being written are known through their slots, in static storage,
// so that fatal_error and the console control routine (on POSIX a signal handler: SIGINT,
// SIGTERM, SIGHUP) can remove them; the routine then lets the process end as it would have
// without them.
#include "keldra/writer.h"

#include <cstring>

#include "keldra/attributes.h"
#include "keldra/index.h"
#include "keldra/keldra.h"
#include "unzip/fatal_error.h"

DWORD failure_reason;

namespace {

// The output directory of the extraction pass.
BeneathDirectory output_base{};
bool output_base_open;

// The pass's own slot, then those of the members decoded ahead.
WriterSlot slots[1 + AHEAD_SLOTS];

// Tries for a temporary name before the member's file counts as one that cannot be made.
constexpr int TEMPORARY_TRIES = 64;

// The console control routine: removes the live temporaries, then lets the event end the
// process. Only async-signal-safe calls: on POSIX it runs inside a signal handler.
BOOL WINAPI on_interruption(DWORD) {
    for (const WriterSlot& slot : slots) {
        if (slot.temporary.live != 0) {
            DeleteFileBeneathU(slot.temporary.directory, slot.temporary.name);
        }
    }
    return FALSE;
}

// What a directory made on the way to a member is made with: the attributes of its own
// member, when the index lists one.
DWORD made_directory_attributes(LPCSTR path, std::size_t length) {
    const IndexEntry* entry = index_directory_entry(path, length);
    return entry != nullptr ? made_attributes(entry->made_by, entry->external_attributes, true)
                            : usual_attributes(true);
}

// The shortest part of the path that make_directory_ahead made.
std::size_t made_ahead_from;
DWORD note_made_ahead(LPCSTR path, std::size_t length) {
    if (made_ahead_from == 0 || length < made_ahead_from) {
        made_ahead_from = length;
    }
    return made_directory_attributes(path, length);
}

// Opens slot's directory at its directory_path anew, making what is missing.
int8_t open_directory(WriterSlot& slot, BOOL create) {
    const DWORD result = OpenDirectoryBeneathU(&output_base, slot.directory_path, create,
                                               made_directory_attributes, &slot.directory);
    slot.directory_kept = false;
    if (result != BENEATH_OK) {
        slot.reason = GetLastError();
        slot.directory_path[0] = 0;
        return result == BENEATH_LINK ? ENTER_LINK : ENTER_NO_DIRECTORY;
    }
    slot.directory_open = true;
    slot.writing_directory = &slot.directory;
    return ENTER_OK;
}

// The next temporary name of slot's, made into its name buffer. The numbers need not be
// unpredictable, only unlikely to be taken (a name that is taken is passed over); each slot
// starts from the clock and its own place, so that slots written at once rarely meet.
void next_temporary_name(WriterSlot& slot) {
    if (slot.next_number == 0) {
        slot.next_number =
            (GetTickCount() + static_cast<uint32_t>(&slot - slots) * 0x01000193u) | 1u;
    }
    wsprintfA(slot.temporary.name, ".kld%08lx", static_cast<unsigned long>(slot.next_number));
    slot.next_number += 0x9E3779B9u;
}

// Makes the slot's file live from here on. An interruption in the moment between the file's
// creation and this leaves it behind; live set before the creation could instead remove a
// file of someone else's that has the name.
void make_live(WriterSlot& slot, HANDLE file) {
    slot.temporary.directory = slot.writing_directory;
    slot.temporary.file = file;
    slot.temporary.live = 1;
}

// Makes the temporary through the kept directory's path, taken again; ENTER_OK, ENTER_LINK,
// or NO_TEMPORARY when the file cannot be made that way (the directory is then to be opened
// anew).
int8_t create_again(WriterSlot& slot, DWORD mode) {
    for (int i = 0; i < TEMPORARY_TRIES; ++i) {
        next_temporary_name(slot);
        HANDLE file = INVALID_HANDLE_VALUE;
        const DWORD result = CreateFileBeneathAgainU(
            &output_base, &slot.directory, slot.directory_path, slot.temporary.name, mode, &file);
        if (result == BENEATH_OK) {
            make_live(slot, file);
            return ENTER_OK;
        }
        if (result == BENEATH_LINK) {
            return ENTER_LINK;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            return NO_TEMPORARY;
        }
    }
    return NO_TEMPORARY;
}

}  // namespace

WriterSlot& writer_slot() {
    return slots[0];
}

WriterSlot& ahead_slot(std::size_t i) {
    return slots[1 + i];
}

void watch_for_interruptions() {
    static bool watching = false;
    if (!watching) {
        watching = SetConsoleCtrlHandler(on_interruption, TRUE) != FALSE;
    }
}

void open_output_base() {
    close_output_base();
    if (!OpenBaseDirectoryU(output_directory, &output_base)) {
        failure_reason = GetLastError();
        fatal_error(ERR_TARGET_UNAVAILABLE);
    }
    output_base_open = true;
}

void close_output_base() {
    for (WriterSlot& slot : slots) {
        close_member_directory(slot);
    }
    if (output_base_open) {
        CloseDirectoryBeneathU(&output_base);
        output_base_open = false;
    }
}

int8_t open_member_directory(WriterSlot& slot, const char* dir, bool create) {
    slot.reason = 0;
    slot.may_create = create;
    discard_temporary(slot);
    if (dir[0] == 0) {
        close_member_directory(slot);
        slot.writing_directory = &output_base;
        return ENTER_OK;
    }
    if (slot.directory_open && std::strcmp(slot.directory_path, dir) == 0) {
        slot.directory_kept = true;
        slot.writing_directory = &slot.directory;
        return ENTER_OK;
    }
    close_member_directory(slot);
    const std::size_t length = std::strlen(dir);
    if (length >= sizeof slot.directory_path) {
        return ENTER_NO_DIRECTORY;
    }
    std::memcpy(slot.directory_path, dir, length + 1);
    return open_directory(slot, create ? TRUE : FALSE);
}

void close_member_directory(WriterSlot& slot) {
    discard_temporary(slot);
    if (slot.directory_open) {
        CloseDirectoryBeneathU(&slot.directory);
        slot.directory_open = false;
    }
    slot.directory_kept = false;
    slot.directory_path[0] = 0;
    slot.writing_directory = nullptr;
}

int8_t create_temporary(WriterSlot& slot, DWORD mode) {
    discard_temporary(slot);
    if (slot.directory_kept) {
        const int8_t again = create_again(slot, mode);
        if (again != NO_TEMPORARY) {
            slot.directory_kept = again == ENTER_OK;
            return again;
        }
        // Gone, or no directory any more: opened anew, and made again where it is missing
        // (when the slot may make directories).
        CloseDirectoryBeneathU(&slot.directory);
        slot.directory_open = false;
        const int8_t entered = open_directory(slot, slot.may_create ? TRUE : FALSE);
        if (entered != ENTER_OK) {
            return entered;
        }
    }
    for (int i = 0; i < TEMPORARY_TRIES; ++i) {
        next_temporary_name(slot);
        const HANDLE file = CreateFileBeneathU(slot.writing_directory, slot.temporary.name, mode);
        if (file != INVALID_HANDLE_VALUE) {
            make_live(slot, file);
            return ENTER_OK;
        }
        const DWORD error = GetLastError();
        if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
            slot.reason = error;
            return NO_TEMPORARY;
        }
    }
    return NO_TEMPORARY;
}

bool close_temporary(WriterSlot& slot) {
    Temporary& temporary = slot.temporary;
    if (temporary.live == 0 || temporary.file == INVALID_HANDLE_VALUE) {
        return true;
    }
    const HANDLE file = temporary.file;
    temporary.file = INVALID_HANDLE_VALUE;
    if (!CloseHandle(file)) {
        slot.reason = GetLastError();
        return false;
    }
    return true;
}

bool commit_temporary(WriterSlot& slot, const char* name, DWORD attributes) {
    Temporary& temporary = slot.temporary;
    if (temporary.live == 0 || !close_temporary(slot)) {
        return false;
    }
    bool moved = MoveFileBeneathU(temporary.directory, temporary.name, name) != FALSE;
    if (!moved && slot.directory_kept && GetLastError() == ERROR_FILE_NOT_FOUND) {
        // The temporary was made in a directory that took the kept one's place: it is there.
        CloseDirectoryBeneathU(&slot.directory);
        slot.directory_open = false;
        moved = open_directory(slot, FALSE) == ENTER_OK &&
                MoveFileBeneathU(temporary.directory, temporary.name, name);
    }
    if (!moved) {
        slot.reason = GetLastError();
        return false;
    }
    temporary.live = 0;
    FinishFileBeneathU(temporary.directory, name, attributes);
    return true;
}

void discard_temporary(WriterSlot& slot) {
    Temporary& temporary = slot.temporary;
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

int8_t make_directory_ahead(const char* dir, std::size_t& made_from) {
    made_ahead_from = 0;
    BeneathDirectory made{};
    const DWORD result = OpenDirectoryBeneathU(&output_base, dir, TRUE, note_made_ahead, &made);
    made_from = made_ahead_from;
    if (result != BENEATH_OK) {
        return result == BENEATH_LINK ? ENTER_LINK : ENTER_NO_DIRECTORY;
    }
    CloseDirectoryBeneathU(&made);
    return ENTER_OK;
}

void remove_directories_ahead(const char* dir, std::size_t made_from) {
    char path[PATH_SIZE];
    lstrcpyA(path, dir);
    for (std::size_t end = std::strlen(path); made_from != 0 && end >= made_from;) {
        path[end] = 0;
        char* separator = std::strrchr(path, '\\');
        BeneathDirectory parent{};
        if (separator == nullptr) {
            RemoveDirectoryBeneathU(&output_base, path);
            break;
        }
        *separator = 0;
        if (OpenDirectoryBeneathU(&output_base, path, FALSE, nullptr, &parent) != BENEATH_OK) {
            break;
        }
        RemoveDirectoryBeneathU(&parent, separator + 1);
        CloseDirectoryBeneathU(&parent);
        end = static_cast<std::size_t>(separator - path);
    }
}

void discard_temporaries() {
    for (WriterSlot& slot : slots) {
        discard_temporary(slot);
    }
}
