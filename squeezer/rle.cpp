// rle.cpp - the RLE codec: a run of equal bytes as the byte, an escape byte and a count.
#include <cstdint>

#include "squeezer/codec.h"
#include "squeezer/codec_driver.h"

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
