// errors.h - keldra's error codes and the three routines every failure goes through.
//
// Every failure in keldra is final: the routine that meets it calls fatal_error
// where it stands, and no error code travels back through the callers. The front
// end defines these routines; the decompression library only calls them, so tests
// can link a fatal_error of their own that throws instead of ending the process.
#pragma once

#include <cstddef>
#include <cstdint>

// The program file cannot be opened for reading.
constexpr int16_t ERR_OPEN_ARCHIVE = 1;
// alloc_zeroed found no memory left.
constexpr int16_t ERR_NO_MEMORY = 2;
// Not raised by any routine; its message says the run completed normally.
constexpr int16_t ERR_COMPLETED = 3;
// The user stopped the run (Cancel confirmed, or No to a question of the extraction pass).
constexpr int16_t ERR_USER_STOP = 4;
// The target directory cannot be entered or created.
constexpr int16_t ERR_TARGET_UNAVAILABLE = 5;
// A member's directory cannot be created.
constexpr int16_t ERR_MAKE_DIRECTORY = 6;
// A member's output file cannot be created.
constexpr int16_t ERR_OPEN_OUTPUT = 7;
// The archive delivered fewer bytes than a member's data needs.
constexpr int16_t ERR_READ_ARCHIVE = 8;
// The output file stored fewer bytes than were written to it.
constexpr int16_t ERR_WRITE_OUTPUT = 9;
// Compressed data ends too early or does not decode, or bytes are left over after a member.
constexpr int16_t ERR_DATA_INTEGRITY = 10;
// A deflated member whose sizes follow its data in a data descriptor.
constexpr int16_t ERR_UNSUPPORTED = 11;
// The CRC-32 of an extracted member differs from the one in its header.
constexpr int16_t ERR_CRC = 12;

// Exit codes of the program: what a script that runs a package can rely on.
// The extraction pass ended and extracted every member exactly (directories made, files
// written with their CRC-32 checked), or the program file has nothing bound.
constexpr int EXIT_COMPLETE = 0;
// fatal_error ended the run: an error, a confirmed Cancel, or No to a question of the
// extraction pass. Members behind the one that stopped the run are not extracted.
constexpr int EXIT_STOPPED = 1;
// The extraction pass ended, but not every member was extracted: a member was skipped after
// Yes to a question (encrypted, or refused: method not supported, sizes unknown, a name
// that does not fit, a link in its path), or the pass found another number of members than
// the archive's end record lists, or found members but no end record.
constexpr int EXIT_INCOMPLETE = 2;

// Shows the message of code (any other value than 1 to 12 gets a generic one), makes the
// start directory current again and ends the process with EXIT_STOPPED. Files still open
// are closed by the process's end, so a member file keeps what was written to it.
[[noreturn]] void fatal_error(int16_t code);

// Asks whether the user really wants to cancel; returns only when the answer is No
// (Yes ends the run through fatal_error(ERR_USER_STOP)).
void confirm_cancel();

// Returns a block of size bytes, all zero, taken from the C heap, so that the caller
// releases it with std::free. Does not return when no memory is left
// (fatal_error(ERR_NO_MEMORY)).
void* alloc_zeroed(std::size_t size);
