// jobs.h - runs independent jobs on the host's processors.
//
// The POSIX tools run them on threads of their own (jobs_threads.cpp). The Windows tools ship
// built with MinGW's win32 thread model, whose run time has no std::thread, and run them one
// after the other (jobs_serial.cpp). Jobs must not depend on the order they run in.
#pragma once

#include <cstddef>
#include <functional>

namespace jobs {

// How many jobs RunJobs runs at once at most: one per processor (1 where there are no
// threads or their count is unknown).
unsigned Workers();

// Runs job(index, worker) once for each index in [0, count), on at most workers threads at
// once, and returns once all have ended. worker, below workers, tells the thread the job runs
// on, so that a job may use that thread's own state. REQUIRES: job does not throw; workers > 0.
void RunJobs(std::size_t count, unsigned workers,
             const std::function<void(std::size_t index, unsigned worker)>& job);

}  // namespace jobs
