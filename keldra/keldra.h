// keldra.h - the self-extractor's program-wide state: one instance of each, and the sizes of
// its text buffers.
//
// keldra is plain routines over one instance of each piece of state. Texts, paths and member
// names among them, are UTF-8 in PATH_SIZE-byte buffers, handed to the system through the U
// calls of win32api.h; every failure ends the run through fatal_error (errors.h). Each file's
// routines are declared by a header of its own: member.h (a member as a pass takes it),
// index.h (the central directory), walk.h, plan.h (the members of a pass, from either),
// listing.h, extract.h, writer.h, attributes.h, progress.h, dirutil.h, paths.h, cli.h, and
// pass.h, which holds what the dialog and the command line decide alike; this one declares
// those of winmain.cpp, which defines the state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/win32api.h"

// Bytes of a path or name buffer, terminating zero included. Windows limits a path to
// MAX_PATH UTF-16 units (checked where member paths are made), which take up to three
// UTF-8 bytes each; POSIX's MAX_PATH already counts bytes.
#ifdef _WIN32
constexpr std::size_t PATH_SIZE = 3 * (MAX_PATH - 1) + 1;
#else
constexpr std::size_t PATH_SIZE = MAX_PATH;
#endif

// Room for anything wsprintfA can produce: it writes at most 1024 bytes.
constexpr std::size_t FORMAT_BUFFER_SIZE = 1024;

extern char title_text[20];               // name and extension of the program file: every caption
extern char* start_directory;             // the directory current at start; restored at every end
extern char module_path[PATH_SIZE];       // the program file
extern char target_directory[PATH_SIZE];  // the directory the next pass enters, with a separator
extern char dir_list_path[PATH_SIZE];     // handed to and returned by the directory-list calls
extern char new_dir_name[PATH_SIZE];      // the text of the new-directory box
extern char output_directory[PATH_SIZE];  // the current directory of the running pass
extern bool listing_pass;                 // true in the listing pass, false in the extraction pass
extern HWND dialog_window;
extern int32_t member_count;  // members counted by the current pass
extern uint64_t total_size;   // sums of the listing pass
extern uint64_t total_packed;
extern char final_text[80];  // the sentence shown when the extraction pass has ended
// target_directory does not exist yet: the dialog's target named on the command line, which
// the extraction pass makes (and a Cancel leaves unmade).
extern bool target_to_make;
// Set by the extraction pass when it leaves a member out (skipped after Yes to a question),
// finds another number of members than the archive's end record lists, or finds members but
// no end record: the run then ends with EXIT_INCOMPLETE instead of EXIT_COMPLETE. --list and
// --test set it alike (cli.h).
extern bool members_left_out;
extern std::FILE* archive_file;  // the program file, open for the running pass

// Program entry and dialog (winmain.cpp).
INT_PTR CALLBACK target_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
// title_text from the program file's base name and extension: as it is when it fits,
// otherwise the base name cut (at a whole character) so that the extension stays.
void make_title(const char* base, const char* ext);
