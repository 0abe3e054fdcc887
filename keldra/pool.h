// pool.h - the extraction pass's workers: members decoded into their temporaries on several
// threads ahead of the pass, which puts each in place, in archive order, as it comes to it.
//
// Only a pass from the index decodes ahead (plan.h), and of its members only one that needs
// no question and whose sizes are in its local header. The pass makes the member's directory
// as it hands the member on (a directory member is then done), and removes what it made
// again, when still empty, if the run stops before that member; a worker opens the directory
// and makes the temporary without making anything, and decodes the member through its own
// decompression state, from its own handle on the program file. Everything the user sees
// (the member's line, the counts, a question, an error, the final text) stays with the pass,
// which takes the members in archive order: a worker's failure is handed to the pass as the
// member's outcome, and the pass acts on it when it comes to that member, as a run on one
// thread would have. A member a worker could not begin (its directory went, or its temporary
// cannot be made) goes back to the pass, which extracts it itself. At most four members per
// worker are ahead of the pass, and none of them is held whole: memory stays bounded.
//
// POSIX: threads of pthreads. Windows: the pass runs on one thread (pool_single.cpp).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "keldra/extract.h"
#include "keldra/member.h"

// The most workers a pass may have (--threads), and the default's limit.
constexpr int MAX_THREADS = 16;
constexpr int DEFAULT_THREADS_LIMIT = 8;

// Threads of the extraction pass (--threads): 1 runs every member on the pass's own thread,
// 0 takes the default (default_thread_count).
extern int thread_count;
// The number of the host's cores, at most DEFAULT_THREADS_LIMIT; 1 where the pass always
// runs on one thread.
int default_thread_count();

// What becomes of a member decoded ahead.
constexpr int16_t AHEAD_QUEUED = 0;    // waiting for a worker, or being decoded
constexpr int16_t AHEAD_WRITTEN = 1;   // decoded into its temporary (failure tells how it went)
constexpr int16_t AHEAD_DEFERRED = 2;  // not begun: the pass extracts it itself

// A member decoded ahead: what the pass decided of it before handing it on, and what the
// worker made of it.
struct WorkedMember {
    MemberHeader member;
    uint64_t data_offset;  // of its first compressed byte in the program file
    char path[PATH_SIZE];  // its member path below the output directory
    char dir[PATH_SIZE];   // the directory part of path, without its last separator
    const char* base;      // its name in that directory, within path
    DWORD attributes;      // what its file is made with (made_attributes)
    // A directory member: the pass made it ahead, and nothing is left for a worker.
    bool directory;
    // The parts of dir the pass made ahead for it: from this length on (0: none).
    std::size_t made_from;
    FILETIME time;  // its time (member_file_time), when timed
    bool timed;
    WriterSlot* slot;  // its directory and temporary
    // Set by the worker: the outcome, and for AHEAD_WRITTEN the error that the writing
    // ended with (0: none; the slot's reason says why), and the result of writing it, with
    // its checks (MemberResult::check).
    int16_t outcome;
    int16_t failure;
    MemberResult result;
    // The stage the worker is in: writing (a failure ends the member's writing) or checking.
    bool checking;
    std::atomic<bool> done;
};

// Starts the workers of an extraction pass from the index (thread_count, or the default,
// when above 1): true when they run. Needs the output directory open (open_output_base).
bool pool_start();
// Offers the member (its data at data_offset, where the input stands) to the workers: true
// when it goes ahead (the pass then passes over its data), false when the pass takes it itself,
// after pool_drain. With four members per worker ahead, the pass first takes the oldest:
// callback gets it (PHASE_MEMBER) with its WorkedMember in member.worked.
bool pool_offer(const MemberHeader& member, uint64_t data_offset, MemberCallback callback);
// Hands callback every member ahead, in archive order, once each is done.
void pool_drain(MemberCallback callback);
// After pool_stop and the temporaries' removal in fatal_error: removes the directories made
// ahead for the members that the pass has not come to.
void pool_remove_ahead();
// Stops the workers once they are idle or their members ended: at a pass's end, and in
// fatal_error before the temporaries are removed (a worker still writing stops at its next
// block). Nothing when none run.
void pool_stop();
// True on a worker's thread: fatal_error there ends the worker's member instead of the run
// (pool_fail, which does not return).
bool pool_on_worker();
[[noreturn]] void pool_fail(int16_t code);
// For a worker's output sink: counts bytes written for the progress and returns them; true
// once the workers are to stop writing.
std::size_t pool_written(std::size_t bytes);
bool pool_stopping();
// The pass's own decompression state for a member a worker did not begin, standing at
// offset in the program file (the plan's state stands elsewhere, further on).
UnzipIo& pool_input_at(uint64_t offset);
