// error_stub.h - the stand-in for the ZIP library's hook (unzip/fatal_error.h) in everything
// that runs keldra's code without the program: tests, fuzz targets and benchmarks.
//
// fatal_error throws FatalError instead of ending the process, so a caller can see which code
// a bad member raises and what output was written before it. alloc_zeroed takes its blocks
// from calloc as the program's does. Link the library unzip_error_stub in place of the
// program's keldra_errors.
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
