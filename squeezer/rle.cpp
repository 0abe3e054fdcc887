// rle.cpp - the RLE codec: a run of equal bytes as the byte, an escape byte and a count.
#include <algorithm>
#include <array>
#include <cstdint>

#include "squeezer/codec.h"
#include "squeezer/codec_driver.h"
#include "squeezer/encoder_output.h"

namespace {
// Marks a run, or, followed by 0, stands for itself.
constexpr std::uint8_t kEscape = 0x94;
}  // namespace

void RleDecode(CodecRun& run) {
    // The first byte of the code decoded last; a run repeats it.
    std::uint8_t previous = 0;
    for (;;) {
        const std::uint8_t c = run.ReadCodecByte();
        if (run.InputEnded())
            return;
        if (c != kEscape) {
            run.WriteCodecByte(c);
        } else {
            // A count missing at the end of the input reads as 0.
            const std::uint8_t n = run.ReadCodecByte();
            if (n == 0)
                run.WriteCodecByte(kEscape);
            else
                run.WriteCodecRun(previous, n - 1);
        }
        previous = c;
    }
}

namespace {

// Stores a run of count (1..255) equal bytes b.
void PutRun(EncoderOutput& out, std::uint8_t b, int count) {
    if (b == kEscape) {
        // The escape byte is stored as escape, 0 each time; the format never
        // repeats it by a run code.
        for (int i = 0; i < count; ++i) {
            out.Put(kEscape);
            out.Put(0x00);
        }
        return;
    }
    if (count >= 3) {
        out.Put(b);
        out.Put(kEscape);
        out.Put(static_cast<std::uint8_t>(count));
        return;
    }
    for (int i = 0; i < count; ++i)
        out.Put(b);
}

}  // namespace

EncodeResult RleEncode(TStream& dest, TStream& source, std::int64_t size) {
    constexpr std::int64_t kChunk = 65536;
    constexpr int kLongestRun = 255;
    const auto chunk = MakeCodecState<std::array<std::uint8_t, kChunk>>();
    EncoderOutput out(dest);
    EncodeResult result;
    std::uint8_t run_byte = 0;
    int run_length = 0;
    for (std::int64_t left = size; left > 0;) {
        const std::int64_t n = std::min(left, kChunk);
        source.ReadBuffer(chunk->data(), n);
        left -= n;
        for (std::int64_t i = 0; i < n; ++i) {
            const std::uint8_t b = (*chunk)[static_cast<std::size_t>(i)];
            result.checksum += b;
            if (run_length > 0 && b == run_byte && run_length < kLongestRun) {
                ++run_length;
                continue;
            }
            if (run_length > 0)
                PutRun(out, run_byte, run_length);
            run_byte = b;
            run_length = 1;
        }
    }
    if (run_length > 0)
        PutRun(out, run_byte, run_length);
    result.stored_size = out.Finish();
    return result;
}
