// bytes.h - Bytes, the byte buffer of the tests, the benchmarks and the fuzz targets.
#pragma once

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
