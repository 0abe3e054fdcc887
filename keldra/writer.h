// writer.h - how the extraction pass puts a member on disk: below the output directory's
// handle, through a temporary name renamed into place, and never through a link.
//
// A member's file is written through a writer slot: the member's directory, opened below the
// output directory, and the temporary file in it that the member is decoded into. The slot
// hands the temporary, closed and with its time, to the pass, which gives it the member's
// name (commit_temporary) or discards it. The pass writes a member of its own through its
// slot (writer_slot()), and each member its workers decode ahead (pool.h) through a slot of
// that member's (ahead_slot); every live temporary is known through its slot, in storage that
// needs no allocation to be read, so that fatal_error and the console control routine can
// remove it. A slot is used by one thread at a time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "keldra/dirutil.h"
#include "keldra/keldra.h"
#include "platform/win32api.h"

// The length of a temporary's name: ".kld" and eight hexadecimal digits.
constexpr std::size_t TEMPORARY_NAME_LENGTH = 12;

// create_temporary: no file of a temporary name could be made in the member's directory.
constexpr int8_t NO_TEMPORARY = -4;

// The system's error of the failure that ends the run (GetLastError), or 0: shown with the
// error's text in a run without a dialog. Cleared before each member; the pass takes it from
// the slot whose call failed (WriterSlot::reason).
extern DWORD failure_reason;

// The slots of the members decoded ahead: four for each of at most 16 workers.
constexpr std::size_t AHEAD_SLOTS = 64;

// The temporary being written: its directory and name, and its file while it is open. live
// is set once all of that can be used, and cleared before any of it changes.
struct Temporary {
    const BeneathDirectory* directory;
    char name[TEMPORARY_NAME_LENGTH + 1];
    HANDLE file;
    // Atomic: the console control routine (a signal handler on POSIX) reads it while the
    // slot's worker writes it.
    std::atomic<int> live;
};

struct WriterSlot {
    // The directory of the member being written: open when directory_open, at the member
    // path directory_path (empty: the output directory, whose handle it then is not).
    BeneathDirectory directory;
    bool directory_open;
    char directory_path[PATH_SIZE];
    // The directory was opened for an earlier member and kept: the path is taken again as
    // the temporary is made.
    bool directory_kept;
    // Missing directories on the way may be made (open_member_directory's create).
    bool may_create;
    // The directory the temporary goes into: directory, or the output directory's.
    const BeneathDirectory* writing_directory;
    Temporary temporary;
    // The system's error of the slot's last call that failed (GetLastError), or 0.
    DWORD reason;
    // Where the numbers of its temporaries' names go on from (0: not yet chosen).
    uint32_t next_number;
};

// The slot the extraction pass writes its own members through.
WriterSlot& writer_slot();
// The slot of the member decoded ahead in place i (below AHEAD_SLOTS).
WriterSlot& ahead_slot(std::size_t i);

// Opens output_directory as the directory every member of the extraction pass goes below;
// ends the run with ERR_TARGET_UNAVAILABLE when it cannot be opened.
void open_output_base();
void close_output_base();
// Opens the member's directory dir (a member path's directory part, without its last
// separator; empty for the output directory itself) below the output directory without
// following a link, making what is missing (each directory with the attributes of its own
// member, when the index lists one: index.h) when create is set. ENTER_OK, ENTER_LINK (a
// component is a link or other reparse point), or ENTER_NO_DIRECTORY (a component is no
// directory, or is missing and cannot or may not be made). The directory the slot holds open
// stays when it is dir (directory_kept); any other is closed, its temporary discarded.
int8_t open_member_directory(WriterSlot& slot, const char* dir, bool create = true);
void close_member_directory(WriterSlot& slot);
// Makes a new file of a temporary name in the member's directory, open for writing, with the
// attributes mode (made_attributes, attributes.h); it stays the slot's live temporary until
// it is committed or discarded. ENTER_OK; for a directory kept from an earlier member, whose
// path is taken again, ENTER_LINK or ENTER_NO_DIRECTORY as open_member_directory gives them;
// NO_TEMPORARY when no file could be made.
int8_t create_temporary(WriterSlot& slot, DWORD mode);
// Closes the live temporary's file; false when that fails (its writes may be lost).
bool close_temporary(WriterSlot& slot);
// Closes the live temporary and renames it over name in the member's directory, replacing a
// file or link of that name, and gives it what attributes says it keeps (FinishFileBeneathU);
// false when the rename fails (the temporary is then still live).
bool commit_temporary(WriterSlot& slot, const char* name, DWORD attributes);
// Closes and removes the slot's live temporary, if there is one.
void discard_temporary(WriterSlot& slot);
// For the members decoded ahead (pool.h), on the pass's thread: opens the member's directory
// dir (not empty) as open_member_directory does with create set and closes it again, so that
// a worker finds it; made_from gets the length of the shortest part of dir that was made
// (the directories made are dir's parts from that length on), or 0 when none was.
int8_t make_directory_ahead(const char* dir, std::size_t& made_from);
// Removes the directories make_directory_ahead made for dir (those still empty), the
// deepest first.
void remove_directories_ahead(const char* dir, std::size_t made_from);
// Removes every slot's live temporary. fatal_error calls it.
void discard_temporaries();
// Has SIGINT, SIGTERM and SIGHUP (POSIX) or the console's Ctrl+C, Ctrl+Break and close
// events (Windows, for a process on a console) remove every live temporary before they end
// the process as they would have.
void watch_for_interruptions();
