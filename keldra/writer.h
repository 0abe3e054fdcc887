// writer.h - how the extraction pass puts members on disk: below the output directory's
// handle, through a temporary name renamed into place, and never through a link.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldra/dirutil.h"
#include "platform/win32api.h"

// The length of a temporary's name: ".kld" and eight hexadecimal digits.
constexpr std::size_t TEMPORARY_NAME_LENGTH = 12;

// The system's error of the failure that ends the run (GetLastError), or 0: shown with the
// error's text in a run without a dialog. Cleared before each member.
extern DWORD failure_reason;

// Opens output_directory as the directory every member of the extraction pass goes below;
// ends the run with ERR_TARGET_UNAVAILABLE when it cannot be opened.
void open_output_base();
void close_output_base();
// Opens the member's directory dir (a member path's directory part, without its last
// separator; empty for the output directory itself) below the output directory without
// following a link, making what is missing. ENTER_OK, ENTER_LINK (a component is a link or
// other reparse point), or ENTER_NO_DIRECTORY (a component is no directory, or cannot be
// made). *existing gets the number of leading components that were there: those behind them
// were made. Closes the directory opened before, discarding its temporary.
int8_t open_member_directory(const char* dir, int* existing);
void close_member_directory();
// Makes a new file of a temporary name in the member's directory, open for writing, with the
// permission bits mode (POSIX; masked by the umask); INVALID_HANDLE_VALUE when none can be
// made. It stays the live temporary until it is committed or discarded.
HANDLE create_temporary(DWORD mode);
// Closes the live temporary's file; false when that fails (its writes may be lost).
bool close_temporary();
// Closes the live temporary and renames it over name in the member's directory, replacing a
// file or link of that name; false when that fails (the temporary is then still live).
bool commit_temporary(const char* name);
// Closes and removes the live temporary, if there is one. fatal_error calls it.
void discard_temporary();
// Has SIGINT, SIGTERM and SIGHUP (POSIX) or the console's Ctrl+C, Ctrl+Break and close
// events (Windows, for a process on a console) remove the live temporary before they end the
// process as they would have.
void watch_for_interruptions();
