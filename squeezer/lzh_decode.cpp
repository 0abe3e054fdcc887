// lzh_decode.cpp - the LZH decoder: adaptive Huffman symbols and copies from a 4096-byte ring.
#include <algorithm>
#include <array>
#include <cstdint>

#include "squeezer/codec_driver.h"
#include "squeezer/lzh_model.h"

namespace {

// Takes bits most significant first from the stored bytes; past the end of
// the input every bit reads as 0. Up to 64 bits are held ahead, which changes
// neither the bytes read from the source nor the bits the decoder sees.
// Overran() tells whether any bit taken so far lay past the end of the input.
class BitReader {
  public:
    explicit BitReader(CodecRun& run) : run_(run) {}

    // Makes at least 57 bits pending: enough for one symbol and its match
    // position. A symbol's code is at most 21 bits long, because the tree is
    // a Huffman tree of leaf counts >= 1 whose root count stays <= 0x8000 (a
    // depth d needs a root count of at least the Fibonacci number F(d + 2));
    // a position takes at most 14 bits.
    void Fill() {
        while (count_ <= 56) {
            bits_ |= static_cast<std::uint64_t>(run_.ReadCodecByte()) << (56 - count_);
            count_ += 8;
            if (run_.InputEnded())
                padding_ += 8;
        }
    }

    // The bits made up behind the input sit below the real ones, so a bit of
    // theirs has been taken exactly when fewer bits are pending than were made up.
    bool Overran() const { return count_ < padding_; }

    int Bit() {
        const auto bit = static_cast<int>(bits_ >> 63);
        bits_ <<= 1;
        --count_;
        return bit;
    }

    // The next k bits, k from 1 to 8.
    int Bits(int k) {
        const auto value = static_cast<int>(bits_ >> (64 - k));
        bits_ <<= k;
        count_ -= k;
        return value;
    }

  private:
    CodecRun& run_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    int padding_ = 0;  // zero bits loaded after the input had ended
};

struct DecoderState {
    std::array<std::uint8_t, lzh::kWindow> ring;
    lzh::Model model;
};

int ReadSymbol(BitReader& in, lzh::Model& model) {
    in.Fill();
    int c = model.Child(lzh::kRoot);
    while (c < lzh::kNodes)
        c = model.Child(c + in.Bit());
    c -= lzh::kNodes;
    model.Update(c);
    return c;
}

// A match position: the upper 6 bits by their prefix code, then the lower 6
// bits plain.
int ReadPosition(BitReader& in) {
    const int v = in.Bits(8);
    const int u = lzh::kPositionCode.upper[static_cast<std::size_t>(v)];
    const int extra = lzh::kPositionCode.upper_length[static_cast<std::size_t>(v)] - 2;
    const int w = in.Bits(extra);
    return u * 64 + (((v << extra) | w) & 0x3F);
}

}  // namespace

bool LzhDecode(CodecRun& run, std::int32_t expanded_size) {
    if (expanded_size <= 0)
        return true;
    // Ring bytes from the start position on are zero; a well-formed stream
    // writes them before it refers to them.
    const auto state = MakeCodecState<DecoderState>();
    std::uint8_t* const ring = state->ring.data();
    std::fill(ring, ring + lzh::kRingStart, lzh::kRingFill);
    lzh::Model& model = state->model;
    BitReader in(run);

    int r = lzh::kRingStart;
    // 64 bits, since the last match may run up to 59 bytes past the size.
    std::int64_t count = 0;
    // A code that took bits from behind the input is not the stream's own: the
    // stored data is used up, and what it would give is made up.
    while (count < expanded_size) {
        const int c = ReadSymbol(in, model);
        if (c < 256) {
            if (in.Overran())
                return false;
            const auto b = static_cast<std::uint8_t>(c);
            run.WriteCodecByte(b);
            ring[r] = b;
            r = (r + 1) & lzh::kWindowMask;
            ++count;
            continue;
        }
        const int i = r - ReadPosition(in) - 1;
        if (in.Overran())
            return false;
        const int n = c - lzh::kLengthBase;
        for (int k = 0; k < n; ++k) {
            const std::uint8_t b = ring[(i + k) & lzh::kWindowMask];
            run.WriteCodecByte(b);
            ring[r] = b;
            r = (r + 1) & lzh::kWindowMask;
        }
        count += n;
    }
    return true;
}
