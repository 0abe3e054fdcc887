// error_stub.h - the tests' stand-ins for keldra's fatal_error and alloc_zeroed.
//
// fatal_error throws FatalError instead of ending the process, so a test can see which code
// a bad member raises and what output was written before it.
#pragma once

#include <cstdint>

struct FatalError {
    int16_t code;
};
