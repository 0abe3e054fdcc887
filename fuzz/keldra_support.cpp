// keldra_support.cpp - stand-ins of keldra's error routines for its fuzz targets.
//
// fatal_error throws FatalStop, which unwinds to the fuzz target (closing what the front end
// holds open), instead of showing a box and ending the process; Cancel is never pressed.
#include <cstdlib>

#include "fuzz/keldra_support.h"
#include "keldra/errors.h"

void fatal_error(int16_t code) {
    throw FatalStop{code};
}

void confirm_cancel() {}

void* alloc_zeroed(std::size_t size) {
    void* block = std::calloc(size != 0 ? size : 1, 1);
    if (block == nullptr) {
        fatal_error(ERR_NO_MEMORY);
    }
    return block;
}
