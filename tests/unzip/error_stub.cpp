// error_stub.cpp - fatal_error that throws, and alloc_zeroed on calloc, for tests and fuzzing.
#include "tests/unzip/error_stub.h"

#include <cstdlib>

#include "keldra/errors.h"

void fatal_error(int16_t code) {
    throw FatalError{code};
}

void* alloc_zeroed(std::size_t size) {
    void* block = std::calloc(size, 1);
    if (block == nullptr) {
        fatal_error(ERR_NO_MEMORY);
    }
    return block;
}
