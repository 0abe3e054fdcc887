// codec.cpp - the codec driver: buffered input and output, progress and the run itself.
#include "squeezer/codec.h"

#include <algorithm>
#include <cstring>

#include "squeezer/codec_driver.h"

std::int32_t ProgressPercent(std::int32_t done, std::int32_t total) {
    if (total <= 0)
        return 100;
    done = std::clamp(done, 0, total);
    // Above 100000 the product done * 100 could leave 32 bits; dividing the
    // total first keeps the arithmetic in range at a precision of 1%.
    if (total > 100000)
        return done / (total / 100);
    return done * 100 / total;
}

CodecRun::CodecRun(TStream& dest, TStream& source, std::int32_t stored_size,
                   const TShowProgressEvent& progress)
    : dest_(dest),
      source_(source),
      progress_(progress),
      input_(MakeCodecState<Buffer>()),
      remaining_(stored_size),
      output_(MakeCodecState<Buffer>()) {}

std::uint8_t CodecRun::Refill() {
    ended_ = true;
    // A negative stored size is damage; it ends the input like a size of 0.
    if (remaining_ <= 0)
        return 0;
    if (remaining_ < chunk_size_)
        chunk_size_ = remaining_;
    const std::int64_t got = source_.Read(input_->data(), chunk_size_);
    if (got <= 0) {
        // The source ran dry before the stored size was reached: the input has
        // ended, and it is not asked again for every byte the decoder wants.
        remaining_ = 0;
        return 0;
    }
    const auto count = static_cast<std::int32_t>(got);
    remaining_ -= count;
    read_pos_ = input_->data();
    read_end_ = read_pos_ + count;
    if (progress_) {
        consumed_ += count;
        std::int32_t percent = ProgressPercent(consumed_, consumed_ + remaining_);
        progress_(percent);
        if (percent == -1) {
            // The handler ended the input: drop what was read, so that every
            // later call of this run returns 0 as well.
            remaining_ = 0;
            read_pos_ = read_end_;
            return 0;
        }
    }
    ended_ = false;
    return *read_pos_++;
}

namespace {

// The sum of count bytes, modulo 2^32. Eight bytes at a time, in four 16-bit lanes that each
// take two bytes per word; 128 words fill a lane at most to 65280, so the lanes are added up
// before they could overflow.
std::uint32_t ByteSum(const std::uint8_t* bytes, std::int32_t count) {
    constexpr std::uint64_t kLow = 0x00FF'00FF'00FF'00FFu;
    constexpr int kWordsPerRound = 128;
    std::uint32_t sum = 0;
    std::int32_t i = 0;
    while (count - i >= 8) {
        std::uint64_t lanes = 0;
        for (int w = 0; w < kWordsPerRound && count - i >= 8; ++w, i += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + i, sizeof word);
            lanes += (word & kLow) + (word >> 8 & kLow);
        }
        sum += static_cast<std::uint32_t>((lanes & 0xFFFF) + (lanes >> 16 & 0xFFFF) +
                                          (lanes >> 32 & 0xFFFF) + (lanes >> 48));
    }
    for (; i < count; ++i)
        sum += bytes[i];
    return sum;
}

}  // namespace

void CodecRun::FlushOutput() {
    const std::uint8_t* bytes = output_->data();
    checksum_ += ByteSum(bytes, out_len_);
    dest_.WriteBuffer(bytes, out_len_);
    out_len_ = 0;
}

void CodecRun::WriteCodecBlock(const std::uint8_t* bytes, std::int32_t count) {
    if (out_len_ > 0)
        FlushOutput();
    checksum_ += ByteSum(bytes, count);
    dest_.WriteBuffer(bytes, count);
}

void CodecRun::WriteCodecRun(std::uint8_t b, std::int32_t count) {
    while (count > 0) {
        if (out_len_ == kBufferSize)
            FlushOutput();
        const std::int32_t n = std::min(count, kBufferSize - out_len_);
        std::memset(output_->data() + out_len_, b, static_cast<std::size_t>(n));
        out_len_ += n;
        count -= n;
    }
}

std::uint32_t CodecRun::Finish() {
    if (out_len_ > 0)
        FlushOutput();
    return checksum_;
}

std::uint32_t RunCodec(TStream& dest, TStream& source, std::int32_t stored_size,
                       std::int32_t expanded_size, std::uint8_t method,
                       const TShowProgressEvent& progress, bool* ran_dry) {
    CodecRun run(dest, source, stored_size, progress);
    bool complete = true;
    if (method == kMethodRle)
        RleDecode(run);
    else if (method == kMethodLzh)
        complete = LzhDecode(run, expanded_size);
    const std::uint32_t checksum = run.Finish();
    if (ran_dry != nullptr)
        *ran_dry = !complete;
    return checksum;
}
