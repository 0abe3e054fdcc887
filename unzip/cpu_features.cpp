// cpu_features.cpp - the switch that keeps the decoders' dispatched paths off.
#include "unzip/cpu_features.h"

namespace {

// Constant-initialised, so that a program may set it before any other static is made.
unsigned disabled_features = 0;

}  // namespace

void set_disabled_cpu_features(unsigned features) {
    disabled_features = features & CPU_ALL;
}

bool cpu_features_allowed(unsigned features) {
    return (disabled_features & features) == 0;
}
