// zeroed_block.h - ownership of the blocks the decoders take from alloc_zeroed.
//
// A decoder's tables live for one member; holding them in these owners releases them on
// every way out, including a fatal_error that unwinds (as the tests' fatal_error does).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <type_traits>

#include "unzip/fatal_error.h"

struct FreeBlock {
    void operator()(void* p) const { std::free(p); }
};

template <typename T>
using ZeroedArray = std::unique_ptr<T[], FreeBlock>;

// count elements of T, all bytes zero (T must be a type for which that is a valid value).
template <typename T>
ZeroedArray<T> alloc_zeroed_array(std::size_t count) {
    static_assert(std::is_trivial_v<T>);
    return ZeroedArray<T>(static_cast<T*>(alloc_zeroed(count * sizeof(T))));
}
