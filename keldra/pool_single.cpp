// pool_single.cpp - the extraction pass without workers, where it runs on one thread: every
// member is the pass's own (pool.h).
#include "keldra/pool.h"

int thread_count;

int default_thread_count() {
    return 1;
}

bool pool_start() {
    return false;
}

bool pool_offer(const MemberHeader&, uint64_t, MemberCallback) {
    return false;
}

void pool_drain(MemberCallback) {}

void pool_stop() {}

void pool_remove_ahead() {}

bool pool_on_worker() {
    return false;
}

void pool_fail(int16_t code) {
    fatal_error(code);
}

std::size_t pool_written(std::size_t bytes) {
    return bytes;
}

bool pool_stopping() {
    return false;
}

UnzipIo& pool_input_at(uint64_t) {
    return unzip_io;
}
