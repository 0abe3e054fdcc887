// deflate_libdeflate.cpp - deflate.h on POSIX hosts, through libdeflate.
#include <libdeflate.h>

#include <new>

#include "tools/deflate.h"

namespace zipdeflate {

struct TDeflater::TState {
    libdeflate_compressor* compressor = nullptr;
    ~TState() { libdeflate_free_compressor(compressor); }
};

TDeflater::TDeflater(int level) : state_(std::make_unique<TState>()) {
    state_->compressor = libdeflate_alloc_compressor(level);
    if (state_->compressor == nullptr)
        throw std::bad_alloc();
}

TDeflater::~TDeflater() = default;

std::size_t TDeflater::Compress(const void* in, std::size_t size, void* out, std::size_t capacity) {
    return libdeflate_deflate_compress(state_->compressor, in, size, out, capacity);
}

std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size) {
    return libdeflate_crc32(crc, data, size);
}

}  // namespace zipdeflate
