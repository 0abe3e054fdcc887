// lzh_decode.cpp - the LZH decoder: adaptive Huffman symbols and copies from a 4096-byte window.
//
// The expanded bytes go into one buffer that holds, in front of the block being filled, the
// 4096 bytes before it: a match copies from there in pieces of 16 bytes rather than byte by
// byte through a ring, and every full block of 8192 bytes goes to the destination in one
// write. Before the first byte the buffer holds what the ring starts with: 60 bytes that no
// well-formed stream refers to (zero, as the ring's last bytes are), then 4036 spaces.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "squeezer/codec_driver.h"
#include "squeezer/lzh_model.h"

namespace {

constexpr int kHistory = lzh::kWindow;         // what a match may copy from
constexpr int kBlock = CodecRun::kBufferSize;  // what one write takes
constexpr int kCopyChunk = 16;                 // a match is copied in pieces of this size
constexpr int kCopySpan = 64;                  // so its copy writes at most this far
constexpr int kBuffer = kHistory + kBlock + kCopySpan;

// Takes bits most significant first from the stored bytes; past the end of the input every
// bit reads as 0. Up to 64 bits are held ahead, which changes neither the bytes read from the
// source nor the bits the decoder sees. Overran() tells whether any bit taken so far lay past
// the end of the input.
class BitReader {
  public:
    explicit BitReader(CodecRun& run) : run_(run) {}

    // Makes at least 56 bits pending: a symbol's code as far as the model's table reaches,
    // and a match position (14 bits). Eight buffered bytes at a time where the driver holds
    // that many: a big-endian load shifted in behind the pending bits. Its last byte may come
    // in partly; the next load brings the same byte again, so the bits agree.
    void Fill() {
        if (run_.BufferedInput() >= 8) {
            std::uint64_t word;
            std::memcpy(&word, run_.BufferedInputData(), sizeof word);
            if constexpr (std::endian::native == std::endian::little)
                word = ByteSwap(word);
            bits_ |= word >> count_;
            run_.TakeInput((63 - count_) >> 3);
            count_ |= 56;
            return;
        }
        while (count_ <= 56) {
            bits_ |= static_cast<std::uint64_t>(run_.ReadCodecByte()) << (56 - count_);
            count_ += 8;
            if (run_.InputEnded())
                padding_ += 8;
        }
    }

    int Pending() const { return count_; }

    // The bits made up behind the input sit below the real ones, so a bit of theirs has been
    // taken exactly when fewer bits are pending than were made up.
    bool Overran() const { return count_ < padding_; }

    unsigned Peek(int n) const { return static_cast<unsigned>(bits_ >> (64 - n)); }

    void Skip(int n) {
        bits_ <<= n;
        count_ -= n;
    }

    int Bit() {
        const auto bit = static_cast<int>(bits_ >> 63);
        Skip(1);
        return bit;
    }

  private:
    static std::uint64_t ByteSwap(std::uint64_t x) {
        x = (x & 0x00FF'00FF'00FF'00FFu) << 8 | (x >> 8 & 0x00FF'00FF'00FF'00FFu);
        x = (x & 0x0000'FFFF'0000'FFFFu) << 16 | (x >> 16 & 0x0000'FFFF'0000'FFFFu);
        return x << 32 | x >> 32;
    }

    CodecRun& run_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
    int padding_ = 0;  // zero bits loaded after the input had ended
};

// A match position: the upper 6 bits by their prefix code, then the lower 6 bits plain. The
// code of the upper bits and the lower bits together are the next (length + 6) bits.
struct PositionStep {
    std::uint16_t upper;  // the upper 6 bits, times 64
    std::uint8_t bits;    // bits the position takes
};

constexpr std::array<PositionStep, 256> MakePositionSteps() {
    std::array<PositionStep, 256> steps{};
    for (std::size_t v = 0; v < steps.size(); ++v) {
        steps[v].upper = static_cast<std::uint16_t>(lzh::kPositionCode.upper[v] * 64);
        steps[v].bits = static_cast<std::uint8_t>(lzh::kPositionCode.upper_length[v] + 6);
    }
    return steps;
}

constexpr std::array<PositionStep, 256> kPositionSteps = MakePositionSteps();

int ReadPosition(BitReader& in) {
    const PositionStep step = kPositionSteps[in.Peek(8)];
    const unsigned bits = in.Peek(step.bits);
    in.Skip(step.bits);
    return step.upper + static_cast<int>(bits & 0x3F);
}

struct DecoderState {
    lzh::Model model;
    std::array<std::uint8_t, kBuffer> buffer;
    // The positions below the table's depth on the way to a leaf.
    std::array<std::uint16_t, lzh::kMaxCode> deep;
};

// Writes a match of n bytes from distance bytes back. Pieces of 16 bytes may run past the
// match, into room the buffer keeps; where the match overlaps the bytes it makes, closer than
// a piece, it goes byte by byte.
void CopyMatch(std::uint8_t* out, int distance, int n) {
    const std::uint8_t* from = out - distance;
    if (distance < kCopyChunk) {
        for (int k = 0; k < n; ++k)
            out[k] = from[k];
        return;
    }
    for (int k = 0; k < n; k += kCopyChunk)
        std::memcpy(out + k, from + k, kCopyChunk);
}

}  // namespace

bool LzhDecode(CodecRun& run, std::int32_t expanded_size) {
    if (expanded_size <= 0)
        return true;
    const auto state = MakeCodecState<DecoderState>();
    lzh::Model& model = state->model;
    std::uint16_t* const deep = state->deep.data();
    std::uint8_t* const buffer = state->buffer.data();
    constexpr int kUnwritten = lzh::kWindow - lzh::kRingStart;
    std::fill(buffer, buffer + kUnwritten, std::uint8_t{0});
    std::fill(buffer + kUnwritten, buffer + kHistory, lzh::kRingFill);
    std::uint8_t* const start = buffer + kHistory;
    std::uint8_t* const block_end = start + kBlock;
    std::uint8_t* out = start;
    BitReader in(run);

    // Bytes still to expand, counted from start. The last match is copied whole, even past
    // the expanded size.
    std::int64_t left = expanded_size;
    for (;;) {
        std::uint8_t* const stop = left < kBlock ? start + left : block_end;
        while (out < stop) {
            in.Fill();
            const unsigned first = in.Peek(lzh::kTableBits);
            const lzh::Model::Entry& e = model.Lookup(first);
            int leaf = e.leaf & lzh::Model::kPositionMask;
            int deep_count = 0;
            if (const int length = e.leaf >> lzh::Model::kLengthShift; length != 0) {
                in.Skip(length);
            } else {
                in.Skip(lzh::kTableBits);
                leaf = e.node[lzh::kTableBits - 2];
                while (model.Child(leaf) < lzh::kNodes) {
                    if (in.Pending() < 16)
                        in.Fill();
                    leaf = model.Child(leaf) + in.Bit();
                    deep[deep_count++] = static_cast<std::uint16_t>(leaf);
                }
            }
            const int symbol = model.SymbolAt(leaf);
            model.Update(e, first, deep, deep_count);
            // A code that took bits from behind the input is not the stream's own: the
            // stored data is used up, and what it would give is made up.
            if (symbol < 256) {
                if (in.Overran())
                    break;
                *out++ = static_cast<std::uint8_t>(symbol);
                continue;
            }
            const int position = ReadPosition(in);
            if (in.Overran())
                break;
            const int n = symbol - lzh::kLengthBase;
            CopyMatch(out, position + 1, n);
            out += n;
        }
        if (out < stop) {
            // The input ran out.
            if (out > start)
                run.WriteCodecBlock(start, static_cast<std::int32_t>(out - start));
            return false;
        }
        if (out < block_end) {
            run.WriteCodecBlock(start, static_cast<std::int32_t>(out - start));
            return true;
        }
        run.WriteCodecBlock(start, kBlock);
        left -= kBlock;
        // The block's last 4096 bytes are the history of the next, followed by what the last
        // match wrote past the block.
        std::memmove(buffer, buffer + kBlock, static_cast<std::size_t>(out - buffer - kBlock));
        out -= kBlock;
        if (left <= 0) {
            if (out > start)
                run.WriteCodecBlock(start, static_cast<std::int32_t>(out - start));
            return true;
        }
    }
}
