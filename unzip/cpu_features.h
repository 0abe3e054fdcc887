// cpu_features.h - the switch that keeps the decoders' dispatched paths off.
//
// Where the processor has what a faster path needs, the library takes it: the inflate fast
// loop built for BMI2, and CRC-32 by carry-less multiplication of 128-bit (PCLMULQDQ), 256-bit
// (VPCLMULQDQ) or 512-bit (VPCLMULQDQ with AVX-512) vectors. Each choice asks cpu_features_allowed
// as well as the processor, so that the portable paths (or the narrower CRC-32 paths) can be run on
// a machine that has the faster ones: the tests run once per path this way. Every path gives the
// same results; only the speed differs.
#pragma once

enum CpuFeature : unsigned {
    CPU_BMI2 = 1u << 0,
    CPU_PCLMULQDQ = 1u << 1,
    CPU_VPCLMULQDQ = 1u << 2,
    CPU_AVX512 = 1u << 3,
    CPU_ALL = CPU_BMI2 | CPU_PCLMULQDQ | CPU_VPCLMULQDQ | CPU_AVX512,
};

// Keeps every dispatched path that needs one of features (CpuFeature bits) off from now on,
// replacing the set of an earlier call; 0 allows every path again. Like the decompression
// state, the switch belongs to the one thread that decodes.
void set_disabled_cpu_features(unsigned features);
// True when none of features is disabled.
bool cpu_features_allowed(unsigned features);
