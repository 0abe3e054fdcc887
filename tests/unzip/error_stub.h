// error_stub.h - the tests' stand-ins for keldra's fatal_error and alloc_zeroed.
//
// fatal_error throws FatalError instead of ending the process, so a test can see which code
// a bad member raises and what output was written before it.
#pragma once

#include <cstddef>
#include <cstdint>

struct FatalError {
    int16_t code;
};

// Heap watch for the benchmarks: after start_heap_watch, every alloc_zeroed notes how many
// heap bytes are in use; heap_peak returns the most seen beyond those in use at the start
// (0 where the C library cannot tell).
void start_heap_watch();
std::size_t heap_peak();
