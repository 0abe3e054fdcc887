// crc32.h - the ZIP CRC-32 (reflected, polynomial 0xEDB88320): per byte and per block.
//
// A register starts at 0xFFFFFFFF; its complement after the last byte is the CRC-32 of the
// bytes. Blocks go through one of four paths, chosen at run time: folding by carry-less
// multiplication of 512-bit vectors (VPCLMULQDQ with AVX-512), of 256-bit ones (VPCLMULQDQ)
// or of 128-bit ones (PCLMULQDQ) where the processor has it and cpu_features_allowed lets it
// be used (unzip/cpu_features.h), else tables for sixteen bytes at a time. Every path gives the
// same register as folding each byte in turn.
#pragma once

#include <cstddef>
#include <cstdint>

// Folds byte b into the CRC register crc.
void crc32_update(uint8_t b, uint32_t& crc);
// Folds size bytes at data into crc; the same as crc32_update on each byte, only faster.
void crc32_update_block(const uint8_t* data, std::size_t size, uint32_t& crc);

// The paths behind crc32_update_block, for tests and benchmarks. Each returns the
// register after size bytes at data.
uint32_t crc32_portable(uint32_t crc, const uint8_t* data, std::size_t size);
// True when this processor (and build) can run crc32_clmul.
bool crc32_clmul_available();
// REQUIRES: crc32_clmul_available().
uint32_t crc32_clmul(uint32_t crc, const uint8_t* data, std::size_t size);
// True when this processor (and build) can run crc32_wide.
bool crc32_wide_available();
// REQUIRES: crc32_wide_available().
uint32_t crc32_wide(uint32_t crc, const uint8_t* data, std::size_t size);
// True when this processor (and build) can run crc32_avx512.
bool crc32_avx512_available();
// REQUIRES: crc32_avx512_available().
uint32_t crc32_avx512(uint32_t crc, const uint8_t* data, std::size_t size);

enum class Crc32Path { portable, clmul, wide, avx512 };
// The path crc32_update_block takes now: the fastest that this processor can run and that no
// disabled feature keeps off.
Crc32Path crc32_path();
