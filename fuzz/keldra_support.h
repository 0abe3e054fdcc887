// keldra_support.h - what keldra's fuzz targets share: a fatal_error that throws.
#pragma once

#include <cstdint>

// Thrown by the fuzz targets' fatal_error in place of ending the process.
struct FatalStop {
    int16_t code;
};
