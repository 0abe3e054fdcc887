// jobs_threads.cpp - jobs.h with threads: each takes the next job until none is left.
#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

#include "tools/jobs.h"

namespace jobs {

unsigned Workers() {
    return std::max(1u, std::thread::hardware_concurrency());
}

void RunJobs(std::size_t count, unsigned workers,
             const std::function<void(std::size_t index, unsigned worker)>& job) {
    std::atomic<std::size_t> next{0};
    auto work = [&](unsigned worker) {
        for (std::size_t i = next++; i < count; i = next++)
            job(i, worker);
    };
    const auto threads = static_cast<unsigned>(std::min<std::size_t>(workers, count));
    std::vector<std::thread> started;
    for (unsigned worker = 1; worker < threads; ++worker) {
        // A thread the system will not start leaves its share to the others.
        try {
            started.emplace_back(work, worker);
        } catch (const std::system_error&) {
            break;
        }
    }
    work(0);
    for (std::thread& thread : started)
        thread.join();
}

}  // namespace jobs
