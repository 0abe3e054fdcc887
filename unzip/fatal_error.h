// fatal_error.h - keldra's error codes and the one hook the ZIP library needs from its program.
//
// The library never returns an error: a routine that meets a failure calls fatal_error where
// it stands, and every block it needs comes from alloc_zeroed. Both routines are the
// program's to define; the library only declares and calls them. keldra defines them in
// keldra/fatal_error.cpp (a message box, the start directory restored, the process ended);
// the tests, fuzz targets and benchmarks link unzip_error_stub instead
// (tests/unzip/error_stub.h), whose fatal_error throws FatalError.
//
// The codes are one numbering for the whole program: the library raises ERR_NO_MEMORY (through
// alloc_zeroed), ERR_READ_ARCHIVE, ERR_WRITE_OUTPUT, ERR_DATA_INTEGRITY, ERR_UNSUPPORTED and
// ERR_CRC; the others are the front end's.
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
// The output stored fewer bytes than were written to it.
constexpr int16_t ERR_WRITE_OUTPUT = 9;
// Compressed data ends too early or does not decode, or bytes are left over after a member.
constexpr int16_t ERR_DATA_INTEGRITY = 10;
// A deflated member whose sizes follow its data in a data descriptor.
constexpr int16_t ERR_UNSUPPORTED = 11;
// The CRC-32 of an extracted member differs from the one in its header.
constexpr int16_t ERR_CRC = 12;

// Ends the run with code (any value; what is not a code above is an unexplained error), for
// a decompression state without a failure hook of its own (UnzipIo::fail, unzip.h).
// REQUIRES of a definition: it does not return. The program's ends the process; a stand-in
// may throw instead, and the exception may pass through any routine of the library, which
// holds a member's blocks in owners that free them on the way out (the input buffer, the
// window and the tables stay with their state). After such a throw the state is fit for the
// next member: the stream openers and the member routines set up all that a member reads.
[[noreturn]] void fatal_error(int16_t code);

// Returns a block of size bytes, all zero, from the C heap: the caller releases it with
// std::free. A size of 0 is served as 1, so the result is never null and never shared with
// another block. REQUIRES of a definition: when no memory is left it calls
// fatal_error(ERR_NO_MEMORY) and so does not return. Threads decoding through states of their
// own call it at once: it must allow that, as calloc does.
void* alloc_zeroed(std::size_t size);
