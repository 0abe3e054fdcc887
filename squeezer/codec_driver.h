// codec_driver.h - the working state of one codec run, shared by the decoders.
//
// A CodecRun exists for the expansion of one member. It reads the stored data
// through an 8192-byte input buffer and collects the expanded bytes in an
// 8192-byte output buffer, so the streams only ever see reads and writes of
// 8192 bytes (the last one shorter). The byte operations are inline: the RLE
// decoder calls them once per byte. The LZH decoder takes the buffered input
// several bytes at a time and hands over blocks of 8192 bytes it collected
// itself.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "platform/classes.h"
#include "squeezer/codec.h"

// Allocates a codec's working state; a failed allocation raises the run-time
// library's out-of-memory error.
template <class T, class... Args>
std::unique_ptr<T> MakeCodecState(Args&&... args) {
    try {
        return std::make_unique<T>(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory();
    }
}

class CodecRun {
  public:
    static constexpr std::int32_t kBufferSize = 8192;
    using Buffer = std::array<std::uint8_t, kBufferSize>;

    CodecRun(TStream& dest, TStream& source, std::int32_t stored_size,
             const TShowProgressEvent& progress);
    CodecRun(const CodecRun&) = delete;
    CodecRun& operator=(const CodecRun&) = delete;

    // The next stored byte, or 0 with InputEnded() true once the input has
    // ended (all stored bytes read, the source ran dry, or the progress
    // handler answered -1).
    std::uint8_t ReadCodecByte() {
        if (read_pos_ != read_end_)
            return *read_pos_++;
        return Refill();
    }
    bool InputEnded() const { return ended_; }

    // The stored bytes read from the source that no decoder has taken yet, for a decoder that
    // takes several at a time; TakeInput(count) takes the first count of them.
    std::int32_t BufferedInput() const { return static_cast<std::int32_t>(read_end_ - read_pos_); }
    const std::uint8_t* BufferedInputData() const { return read_pos_; }
    void TakeInput(std::int32_t count) { read_pos_ += count; }

    // Appends one expanded byte.
    void WriteCodecByte(std::uint8_t b) {
        if (out_len_ == kBufferSize)
            FlushOutput();
        (*output_)[static_cast<std::size_t>(out_len_++)] = b;
    }
    // Appends count copies of b.
    void WriteCodecRun(std::uint8_t b, std::int32_t count);
    // Appends count expanded bytes that a decoder collected itself, at most kBufferSize of
    // them, in one write of their own.
    void WriteCodecBlock(const std::uint8_t* bytes, std::int32_t count);

    // Writes what the output buffer still holds and returns the sum modulo
    // 2^32 of every byte written.
    std::uint32_t Finish();

  private:
    std::uint8_t Refill();
    void FlushOutput();

    TStream& dest_;
    TStream& source_;
    const TShowProgressEvent progress_;

    const std::unique_ptr<Buffer> input_;
    const std::uint8_t* read_pos_ = nullptr;
    const std::uint8_t* read_end_ = nullptr;
    std::int32_t remaining_;
    std::int32_t chunk_size_ = kBufferSize;
    std::int32_t consumed_ = 0;
    bool ended_ = false;

    const std::unique_ptr<Buffer> output_;
    std::int32_t out_len_ = 0;
    std::uint32_t checksum_ = 0;
};

// The decoders. RleDecode reads until the input ends. LzhDecode writes
// expanded_size bytes (a match that ends past it is still copied whole) and
// returns true, or stops at the first code that runs past the end of the
// input, writes nothing of it and returns false.
void RleDecode(CodecRun& run);
bool LzhDecode(CodecRun& run, std::int32_t expanded_size);
