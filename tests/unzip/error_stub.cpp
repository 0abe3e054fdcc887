// error_stub.cpp - fatal_error that throws, and alloc_zeroed on calloc as the program has it.
#include "tests/unzip/error_stub.h"

#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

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

}  // namespace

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
