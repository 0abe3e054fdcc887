// pool.cpp - the extraction pass's workers on POSIX threads.
//
// The members ahead of the pass lie in a ring of places, each with a writer slot of its own
// (writer.h), in archive order: the pass fills the ring at its tail, the workers take the
// places in turn, and the pass empties it at its head. One mutex guards the ring and two
// conditions wake the workers (a member to take, or the pool stopping) and the pass (a member
// done); a member's done flag is atomic, and a thread that finds nothing to do looks again
// for a moment before it sleeps, since a member is often written in less time than a sleeping
// thread takes to wake (the other one then needs no wake-up call). The bytes the workers wrote (one atomic counter) are added to the progress behind
// each member the pass takes, and while it waits for one every PROGRESS_INTERVAL_MS, so that
// the dialog stays live and Cancel is asked there.
//
// A worker whose member fails (a decoding error, its file that cannot be written, no memory)
// hands the failure on as the member's outcome and then parks: the pass ends the run with
// that failure when it comes to the member, if nothing before it ends the run first, so the
// worker is not needed again. Parking instead of ending the thread leaves nothing of the
// decoder to unwind.
#include "keldra/pool.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>

#include "keldra/index.h"
#include "keldra/keldra.h"
#include "keldra/progress.h"
#include "keldra/writer.h"
#include "unzip/unzip.h"

int thread_count;

namespace {

// A worker: its thread, and its own handle on the program file with a decompression state.
struct Worker {
    pthread_t thread;
    // A member's data when it is small, read in one piece.
    uint8_t small[SMALL_MEMBER];
    std::FILE* file;
    UnzipIo io;
    WorkedMember* work;  // the member it decodes
    bool parked;
};

Worker workers[MAX_THREADS];
// The pass's own, for the members a worker did not begin.
Worker own;
int worker_count;

WorkedMember places[AHEAD_SLOTS];
std::size_t capacity;  // places in use: four per worker
// Counted from the pass's start, modulo nothing: head <= taken <= tail.
std::size_t head;   // the oldest member ahead
std::size_t taken;  // the next one a worker takes
std::size_t tail;   // the next place the pass fills

pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t work_ready = PTHREAD_COND_INITIALIZER;
pthread_cond_t work_done = PTHREAD_COND_INITIALIZER;
bool stopping;
int running;   // workers neither returned nor parked
int sleeping;  // workers waiting for work_ready

// The pass is putting the member at the ring's head in place.
bool committing;
// The pass waits for work_done (it looks at done again, under the lock, before it sleeps).
std::atomic<bool> pass_waiting;
// tail, for the workers to look at without the lock while they spin.
std::atomic<std::size_t> offered;

// How long a thread that waits looks again before it sleeps: handing a member over through
// a sleep costs about as much as writing a small one.
constexpr int SPINS = 4000;

void pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Bytes the workers wrote that the progress has not been told of.
std::atomic<uint64_t> bytes_written;
std::atomic<bool> stop_writing;

// The worker running on this thread, or null on any other.
thread_local Worker* this_worker;

// Ends the worker's member with its outcome and wakes the pass when it sleeps.
void finish(WorkedMember& work) {
    work.done = true;
    if (pass_waiting) {
        pthread_mutex_lock(&lock);
        pthread_cond_broadcast(&work_done);
        pthread_mutex_unlock(&lock);
    }
}

// A worker that is no longer needed, for good.
[[noreturn]] void park() {
    pthread_mutex_lock(&lock);
    this_worker->parked = true;
    --running;
    pthread_cond_broadcast(&work_done);
    for (;;) {
        pthread_cond_wait(&work_ready, &lock);
    }
}

// The failure hook of a worker's decompression state.
void worker_failed(void*, int16_t code) {
    pool_fail(code);
}

void* work_loop(void* context) {
    Worker& worker = *static_cast<Worker*>(context);
    this_worker = &worker;
    pthread_mutex_lock(&lock);
    for (;;) {
        for (int spin = 0; !stopping && taken == tail && spin < SPINS; ++spin) {
            const std::size_t seen = taken;
            pthread_mutex_unlock(&lock);
            while (offered == seen && spin < SPINS && !stop_writing) {
                pause();
                ++spin;
            }
            pthread_mutex_lock(&lock);
        }
        while (!stopping && taken == tail) {
            ++sleeping;
            pthread_cond_wait(&work_ready, &lock);
            --sleeping;
        }
        if (stopping) {
            break;
        }
        WorkedMember& work = places[taken++ % capacity];
        if (work.done) {
            continue;
        }
        pthread_mutex_unlock(&lock);
        worker.work = &work;
        write_ahead(work, worker.io, worker.file, worker.small);
        worker.work = nullptr;
        finish(work);
        pthread_mutex_lock(&lock);
    }
    --running;
    pthread_cond_broadcast(&work_done);
    pthread_mutex_unlock(&lock);
    return nullptr;
}

// Opens worker's handle and state, whose failures go to hook (null: fatal_error); false when
// the program file cannot be opened again.
bool open_worker(Worker& worker, UnzipFail hook) {
    worker.file = fopenU(module_path, "rb");
    if (worker.file == nullptr) {
        return false;
    }
    worker.io = UnzipIo{};
    worker.io.fail = hook;
    worker.work = nullptr;
    worker.parked = false;
    in_open_file(worker.io, worker.file);
    open_window(worker.io);
    return true;
}

void close_worker(Worker& worker) {
    close_window(worker.io);
    in_close(worker.io);
    std::fclose(worker.file);
    worker.file = nullptr;
}

// Waits for the member at the ring's head, showing the progress meanwhile (outside the lock:
// showing it may end the run, through Cancel).
WorkedMember& wait_for_head() {
    WorkedMember& work = places[head % capacity];
    for (int spin = 0; !work.done && spin < SPINS; ++spin) {
        pause();
    }
    pthread_mutex_lock(&lock);
    pass_waiting = true;
    while (!work.done) {
        timespec until{};
        clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += static_cast<long>(PROGRESS_INTERVAL_MS) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
        if (pthread_cond_timedwait(&work_done, &lock, &until) == ETIMEDOUT) {
            pthread_mutex_unlock(&lock);
            progress_add(bytes_written.exchange(0));
            pthread_mutex_lock(&lock);
        }
    }
    pass_waiting = false;
    pthread_mutex_unlock(&lock);
    return work;
}

// Hands callback the member at the ring's head, then frees its place.
void commit_head(MemberCallback callback) {
    WorkedMember& work = wait_for_head();
    work.member.worked = &work;
    committing = true;
    callback(PHASE_MEMBER, work.member);
    committing = false;
    // The bytes written are told once the member is shown, as a pass on one thread tells
    // them.
    progress_add(bytes_written.exchange(0));
    discard_temporary(*work.slot);
    pthread_mutex_lock(&lock);
    ++head;
    pthread_mutex_unlock(&lock);
}

}  // namespace

int default_thread_count() {
    const long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores < 1                       ? 1
           : cores > DEFAULT_THREADS_LIMIT ? DEFAULT_THREADS_LIMIT
                                           : static_cast<int>(cores);
}

bool pool_start() {
    const int threads = thread_count != 0 ? thread_count : default_thread_count();
    if (threads <= 1 || !index_holds()) {
        return false;
    }
    stopping = false;
    stop_writing = false;
    bytes_written = 0;
    head = taken = tail = 0;
    offered = 0;
    pass_waiting = false;
    sleeping = 0;
    committing = false;
    forget_directory_ahead();
    capacity = static_cast<std::size_t>(threads) * (AHEAD_SLOTS / MAX_THREADS);
    for (std::size_t i = 0; i < capacity; ++i) {
        places[i].slot = &ahead_slot(i);
    }
    if (!open_worker(own, nullptr)) {
        return false;
    }
    worker_count = 0;
    running = 0;
    while (worker_count < threads && open_worker(workers[worker_count], worker_failed)) {
        Worker& worker = workers[worker_count];
        if (pthread_create(&worker.thread, nullptr, work_loop, &worker) != 0) {
            close_worker(worker);
            break;
        }
        ++worker_count;
        pthread_mutex_lock(&lock);
        ++running;
        pthread_mutex_unlock(&lock);
    }
    if (worker_count == 0) {
        close_worker(own);
        return false;
    }
    return true;
}

bool pool_offer(const MemberHeader& member, uint64_t data_offset, MemberCallback callback) {
    if (tail - head == capacity) {
        commit_head(callback);
    }
    WorkedMember& work = places[tail % capacity];
    if (!prepare_ahead(member, work)) {
        return false;
    }
    work.data_offset = data_offset;
    work.outcome = AHEAD_QUEUED;
    work.failure = 0;
    work.result = MemberResult{0, 0, false, 0};
    work.checking = false;
    work.done = work.directory;
    pthread_mutex_lock(&lock);
    offered = ++tail;
    if (sleeping != 0) {
        pthread_cond_signal(&work_ready);
    }
    pthread_mutex_unlock(&lock);
    return true;
}

void pool_drain(MemberCallback callback) {
    while (head != tail) {
        commit_head(callback);
    }
}

void pool_stop() {
    if (worker_count == 0) {
        return;
    }
    stop_writing = true;
    pthread_mutex_lock(&lock);
    stopping = true;
    pthread_cond_broadcast(&work_ready);
    while (running != 0) {
        pthread_cond_wait(&work_done, &lock);
    }
    pthread_mutex_unlock(&lock);
    // A parked worker keeps what it holds: the run ends with its member at the latest. The
    // others have ended and are waited for, so that the process ends with its last thread.
    for (int i = 0; i < worker_count; ++i) {
        if (!workers[i].parked) {
            pthread_join(workers[i].thread, nullptr);
            close_worker(workers[i]);
        }
    }
    worker_count = 0;
    close_worker(own);
}

void pool_remove_ahead() {
    // The deepest first: a later member's directories may lie in an earlier one's.
    const std::size_t first = committing ? head + 1 : head;
    for (std::size_t i = tail; i > first; --i) {
        const WorkedMember& work = places[(i - 1) % capacity];
        remove_directories_ahead(work.dir, work.made_from);
    }
    tail = head;
}

bool pool_on_worker() {
    return this_worker != nullptr;
}

void pool_fail(int16_t code) {
    if (this_worker->work == nullptr) {
        park();
    }
    WorkedMember& work = *this_worker->work;
    if (work.checking) {
        work.result.check = code;
    } else {
        work.failure = code;
    }
    work.outcome = AHEAD_WRITTEN;
    finish(work);
    park();
}

UnzipIo& pool_input_at(uint64_t offset) {
    seek_file(own.file, offset);
    in_open_file(own.io, own.file);
    return own.io;
}

std::size_t pool_written(std::size_t bytes) {
    bytes_written += bytes;
    return bytes;
}

bool pool_stopping() {
    return stop_writing.load(std::memory_order_relaxed);
}
