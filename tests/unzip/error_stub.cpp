// error_stub.cpp - fatal_error that throws, alloc_zeroed on calloc as the program has it, and
// the processor features a run leaves unused.
#include "tests/unzip/error_stub.h"

#include <cstdio>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "unzip/cpu_features.h"
#include "unzip/fatal_error.h"

namespace {

// Heap use is sampled only in alloc_zeroed, after a successful allocation while watching is on, so
// memory taken by other means counts only if still held at the next such call.
bool watching = false;
std::size_t heap_base = 0;
std::size_t heap_most = 0;

std::size_t heap_in_use() {
#if defined(__GLIBC__)
    const struct mallinfo2 info = mallinfo2();
    // uordblks leaves out blocks that malloc maps separately; hblkhd adds them.
    return info.uordblks + info.hblkhd;
#else
    return 0;
#endif
}

// Read before main: this file is linked wherever the decoders run without the program, since
// they call its fatal_error. The switch it sets is constant-initialised, so the order in which
// statics are made does not matter.
const bool features_switched = [] {
    const char* const list = std::getenv(DISABLE_CPU_FEATURES_VARIABLE);
    if (list == nullptr) {
        return false;
    }
    const std::optional<unsigned> features = cpu_features_named(list);
    if (!features) {
        std::fprintf(
            stderr,
            "%s=%s: the names are bmi2, pclmulqdq, vpclmulqdq, avx512 and all, separated by "
            "commas\n",
            DISABLE_CPU_FEATURES_VARIABLE, list);
        std::exit(2);
    }
    set_disabled_cpu_features(*features);
    return true;
}();

}  // namespace

std::optional<unsigned> cpu_features_named(std::string_view list) {
    struct Name {
        std::string_view name;
        unsigned features;
    };
    static constexpr Name NAMES[] = {{"bmi2", CPU_BMI2},
                                     {"pclmulqdq", CPU_PCLMULQDQ},
                                     {"vpclmulqdq", CPU_VPCLMULQDQ},
                                     {"avx512", CPU_AVX512},
                                     {"all", CPU_ALL}};
    unsigned features = 0;
    if (list.empty()) {
        return features;
    }
    for (;;) {
        const std::size_t comma = list.find(',');
        const std::string_view name = list.substr(0, comma);
        const Name* found = nullptr;
        for (const Name& n : NAMES) {
            if (n.name == name) {
                found = &n;
            }
        }
        if (found == nullptr) {
            return std::nullopt;
        }
        features |= found->features;
        if (comma == std::string_view::npos) {
            break;
        }
        list.remove_prefix(comma + 1);
    }
    return features;
}

void start_heap_watch() {
    watching = true;
    heap_base = heap_in_use();
    heap_most = heap_base;
}

std::size_t heap_peak() {
    return heap_most - heap_base;
}

void fatal_error(int16_t code) {
    throw FatalError{code};
}

void* alloc_zeroed(std::size_t size) {
    // calloc may return null for size 0, which would pass for exhausted memory.
    void* block = std::calloc(size != 0 ? size : 1, 1);
    if (block == nullptr) {
        fatal_error(ERR_NO_MEMORY);
    }
    if (watching) {
        const std::size_t now = heap_in_use();
        if (now > heap_most) {
            heap_most = now;
        }
    }
    return block;
}
