// jobs_serial.cpp - jobs.h without threads: the jobs run one after the other on the caller's.
#include "tools/jobs.h"

namespace jobs {

unsigned Workers() {
    return 1;
}

void RunJobs(std::size_t count, unsigned,
             const std::function<void(std::size_t index, unsigned worker)>& job) {
    for (std::size_t i = 0; i < count; ++i)
        job(i, 0);
}

}  // namespace jobs
