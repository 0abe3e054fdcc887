// error_stub.h - the stand-in for the ZIP library's hook (unzip/fatal_error.h) in everything
// that runs keldra's code without the program: tests, fuzz targets and benchmarks.
//
// fatal_error throws FatalError instead of ending the process, so a caller can see which code
// a bad member raises and what output was written before it. alloc_zeroed takes its blocks
// from calloc as the program's does. Link the library unzip_error_stub in place of the
// program's keldra_errors.
//
// Whatever links it also honours VARNEL_DISABLE_CPU_FEATURES: when the variable names
// processor features (cpu_features_named), the decoders' paths that need them stay off for the
// whole run (unzip/cpu_features.h), so that a test run exercises the paths the processor would
// not otherwise take. A name it does not know ends the program before main, with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

struct FatalError {
    int16_t code;
};

// Heap watch for the benchmarks: after start_heap_watch, every alloc_zeroed notes how many
// heap bytes are in use; heap_peak returns the most seen beyond those in use at the start
// (0 where the C library cannot tell).
void start_heap_watch();
std::size_t heap_peak();

// The variable that names the processor features to leave unused.
constexpr const char* DISABLE_CPU_FEATURES_VARIABLE = "VARNEL_DISABLE_CPU_FEATURES";

// The CpuFeature bits a comma-separated list names: "bmi2", "pclmulqdq", "vpclmulqdq",
// "avx512", or "all" for every one; an empty list names none. Empty when the list holds any
// other name.
std::optional<unsigned> cpu_features_named(std::string_view list);
