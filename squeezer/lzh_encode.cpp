// lzh_encode.cpp - the LZH encoder: hash-chain match finding with lazy evaluation.
//
// The encoder sees the ring as one linear text: the 4036 spaces the decoder's
// ring starts with, then the input. A match at text position q may start at
// any earlier position q - d with 1 <= d <= 4096 and q - d >= 0; that byte is
// then still in the decoder's ring, and ring bytes the decoder has not
// written yet (4036 to 4095 at the start) are never referred to.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "squeezer/codec.h"
#include "squeezer/codec_driver.h"
#include "squeezer/encoder_output.h"
#include "squeezer/lzh_model.h"

namespace {

using lzh::kMaxMatch;
using lzh::kMinMatch;
using lzh::kWindow;
using lzh::kWindowMask;

// How much searching each effort level does.
struct Effort {
    int max_chain;    // candidates tried per position
    int lazy_below;   // a match shorter than this waits for a longer one at the next byte
    int nice_length;  // a match this long ends the search
};
constexpr std::array<Effort, 9> kEfforts = {{
    {4, 0, 16},
    {8, 0, 32},
    {16, 0, kMaxMatch},
    {16, 16, kMaxMatch},
    {32, 32, kMaxMatch},
    {64, kMaxMatch, kMaxMatch},
    {128, kMaxMatch, kMaxMatch},
    {512, kMaxMatch, kMaxMatch},
    {kWindow, kMaxMatch, kMaxMatch},
}};

// A three-byte match far away costs more bits than its three literals.
constexpr int kFarthestShortMatch = 1024;

constexpr int kHashBits = 14;
constexpr std::int64_t kNoPosition = -1;
// Input is read in blocks of this size behind the window it still needs.
constexpr int kBlock = 1 << 16;
constexpr int kBufferSize = kWindow + kBlock + 2 * kMaxMatch;
// Bytes ahead of the current position kept loaded: the longest match, one
// more for the lazy look at the next position, one for the last hash.
constexpr int kLookahead = kMaxMatch + 2;

// Packs codes most significant bit first; the last byte is padded with zero
// bits, so the stored data is exactly as long as its codes.
class BitWriter {
  public:
    explicit BitWriter(TStream& dest) : out_(dest) {}

    // Appends the low length bits of code, length up to 56.
    void Put(std::uint64_t code, int length) {
        bits_ = (bits_ << length) | code;
        count_ += length;
        while (count_ >= 8) {
            count_ -= 8;
            out_.Put(static_cast<std::uint8_t>(bits_ >> count_));
        }
    }

    std::int64_t Finish() {
        if (count_ > 0)
            out_.Put(static_cast<std::uint8_t>(bits_ << (8 - count_)));
        count_ = 0;
        return out_.Finish();
    }

  private:
    EncoderOutput out_;
    std::uint64_t bits_ = 0;
    int count_ = 0;
};

struct Match {
    int length = 0;
    int distance = 0;
};

class Encoder {
  public:
    Encoder(TStream& dest, TStream& source, std::int64_t size, const Effort& effort)
        : source_(source), effort_(effort), bits_(dest), text_end_(lzh::kRingStart + size) {
        std::fill(buffer_.begin(), buffer_.begin() + lzh::kRingStart, lzh::kRingFill);
        head_.fill(kNoPosition);
    }

    EncodeResult Run() {
        std::int64_t pos = lzh::kRingStart;
        // The choice at pos - 1 that waits for the look at pos.
        bool pending = false;
        Match waiting;
        while (pos < text_end_) {
            Load(pos);
            InsertUpTo(pos);
            if (pending && waiting.length >= effort_.lazy_below) {
                PutMatch(waiting);
                pos += waiting.length - 1;
                pending = false;
                continue;
            }
            const Match found = Find(pos);
            if (pending) {
                if (waiting.length >= kMinMatch && found.length <= waiting.length) {
                    PutMatch(waiting);
                    pos += waiting.length - 1;
                    pending = false;
                    continue;
                }
                PutLiteral(At(pos - 1));
            }
            if (effort_.lazy_below == 0) {
                if (found.length >= kMinMatch) {
                    PutMatch(found);
                    pos += found.length;
                } else {
                    PutLiteral(At(pos));
                    ++pos;
                }
                continue;
            }
            pending = true;
            waiting = found;
            ++pos;
        }
        if (pending) {
            // What waits is the text's last byte, where no match can start.
            PutLiteral(At(pos - 1));
        }
        EncodeResult result;
        result.checksum = checksum_;
        result.stored_size = bits_.Finish();
        return result;
    }

  private:
    std::uint8_t At(std::int64_t pos) const {
        return buffer_[static_cast<std::size_t>(pos - base_)];
    }
    const std::uint8_t* Ptr(std::int64_t pos) const { return buffer_.data() + (pos - base_); }

    // Keeps kLookahead bytes from pos loaded. When they run short, the 4096
    // bytes before pos move to the buffer's start and the rest is refilled.
    void Load(std::int64_t pos) {
        if (loaded_ - pos >= kLookahead || loaded_ == text_end_)
            return;
        const std::int64_t keep_from = std::max<std::int64_t>(pos - kWindow, 0);
        if (keep_from > base_) {
            std::memmove(buffer_.data(), Ptr(keep_from),
                         static_cast<std::size_t>(loaded_ - keep_from));
            base_ = keep_from;
        }
        const std::int64_t room = kBufferSize - (loaded_ - base_);
        const std::int64_t n = std::min(room, text_end_ - loaded_);
        std::uint8_t* to = buffer_.data() + (loaded_ - base_);
        source_.ReadBuffer(to, n);
        for (std::int64_t i = 0; i < n; ++i)
            checksum_ += to[i];
        loaded_ += n;
    }

    static int Hash(const std::uint8_t* p) {
        const std::uint32_t v =
            (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | std::uint32_t{p[2]};
        return static_cast<int>((v * 2654435761u) >> (32 - kHashBits));
    }

    // Enters every position before pos into the hash chains; a position less
    // than three bytes before the end of the text starts no match.
    void InsertUpTo(std::int64_t pos) {
        const std::int64_t stop = std::min(pos, text_end_ - (kMinMatch - 1));
        for (; inserted_ < stop; ++inserted_) {
            const int h = Hash(Ptr(inserted_));
            prev_[static_cast<std::size_t>(inserted_ & kWindowMask)] = head_[h];
            head_[h] = inserted_;
        }
        inserted_ = std::max(inserted_, pos);
    }

    // How many of the first max_length bytes at a and b agree: eight at a time, the first
    // byte that differs found from the lowest set bit of the words' difference.
    static int MatchLength(const std::uint8_t* a, const std::uint8_t* b, int max_length) {
        int length = 0;
        if constexpr (std::endian::native == std::endian::little) {
            for (; length + 8 <= max_length; length += 8) {
                std::uint64_t x;
                std::uint64_t y;
                std::memcpy(&x, a + length, sizeof x);
                std::memcpy(&y, b + length, sizeof y);
                if (x != y)
                    return length + std::countr_zero(x ^ y) / 8;
            }
        }
        while (length < max_length && a[length] == b[length])
            ++length;
        return length;
    }

    // The longest match for the bytes at pos among the chained positions.
    Match Find(std::int64_t pos) const {
        Match best;
        const int max_length = static_cast<int>(std::min<std::int64_t>(kMaxMatch, text_end_ - pos));
        if (max_length < kMinMatch)
            return best;
        const std::uint8_t* const here = Ptr(pos);
        const std::int64_t oldest = std::max<std::int64_t>(pos - kWindow, 0);
        const int want = std::min(max_length, effort_.nice_length);
        int length_so_far = kMinMatch - 1;
        std::int64_t cand = head_[Hash(here)];
        for (int chain = effort_.max_chain; cand >= oldest && chain > 0; --chain) {
            const std::uint8_t* const there = Ptr(cand);
            if (there[length_so_far] == here[length_so_far] && there[0] == here[0]) {
                const int length = MatchLength(there, here, max_length);
                const auto distance = static_cast<int>(pos - cand);
                if (length > length_so_far &&
                    (length > kMinMatch || distance <= kFarthestShortMatch)) {
                    best = {length, distance};
                    length_so_far = length;
                    if (length >= want)
                        break;
                }
            }
            cand = prev_[static_cast<std::size_t>(cand & kWindowMask)];
        }
        return best;
    }

    void PutSymbol(int symbol) {
        // The tree's depth stays far below 56 because its weights are capped at the rebuild
        // limit (lzh::kMaxCode).
        const lzh::Code code = model_.Encode(symbol);
        bits_.Put(code.bits, code.length);
    }

    void PutLiteral(std::uint8_t b) { PutSymbol(b); }

    void PutMatch(const Match& m) {
        PutSymbol(m.length + lzh::kLengthBase);
        const int position = m.distance - 1;
        const auto upper = static_cast<std::size_t>(position >> 6);
        bits_.Put(lzh::kPositionCode.code[upper], lzh::kPositionCode.length[upper]);
        bits_.Put(static_cast<std::uint64_t>(position & 0x3F), 6);
    }

    TStream& source_;
    const Effort effort_;
    BitWriter bits_;
    lzh::Model model_;

    // Text positions: the ring's spaces are 0 to 4035, input byte t is 4036 + t.
    const std::int64_t text_end_;
    std::int64_t base_ = 0;                  // text position of buffer_[0]
    std::int64_t loaded_ = lzh::kRingStart;  // end of the bytes in buffer_
    std::int64_t inserted_ = 0;              // first position not in the hash chains
    std::uint32_t checksum_ = 0;

    std::array<std::uint8_t, kBufferSize> buffer_{};
    std::array<std::int64_t, 1 << kHashBits> head_;  // newest position of each hash
    std::array<std::int64_t, kWindow> prev_{};       // next older position of the same hash
};

}  // namespace

EncodeResult LzhEncode(TStream& dest, TStream& source, std::int64_t size,
                       const LzhEncodeOptions& options) {
    if (size <= 0)
        return {};
    const int level = std::clamp(options.effort, 1, static_cast<int>(kEfforts.size()));
    const auto encoder =
        MakeCodecState<Encoder>(dest, source, size, kEfforts[static_cast<std::size_t>(level - 1)]);
    return encoder->Run();
}
