// reference_inflate.cpp - a plain, slow decoder of deflate and Deflate64 (test_support.h).
//
// Written from RFC 1951 apart from the library, and as plainly as it can be: bits one at a
// time, each Huffman code resolved bit by bit from the counts of its lengths, the output a
// growing vector. What it decodes is the reference for the Deflate64 tests and fuzz target,
// which zlib cannot be.
#include <algorithm>
#include <cstdint>

#include "tests/unzip/test_support.h"

namespace {

constexpr unsigned MAX_BITS = 15;

class Reader {
  public:
    explicit Reader(const Bytes& data) : data_(data) {}
    // False once the data is used up; the bit then reads as 0.
    bool bit(unsigned& b) {
        if (at_ >= 8 * data_.size()) {
            return false;
        }
        b = (data_[at_ / 8] >> (at_ % 8)) & 1u;
        ++at_;
        return true;
    }
    bool bits(unsigned n, unsigned& v) {
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b = 0;
            if (!bit(b)) {
                return false;
            }
            v |= b << i;
        }
        return true;
    }
    void align() { at_ = (at_ + 7) / 8 * 8; }
    // True when the bits read end in the data's last byte.
    bool ends_in_last_byte() const { return (at_ + 7) / 8 == data_.size(); }

  private:
    const Bytes& data_;
    std::size_t at_ = 0;
};

// A canonical code: how many codes each length has, and the symbols in code order.
struct Code {
    unsigned count[MAX_BITS + 1] = {};
    std::vector<unsigned> symbols;
};

// False when the lengths are over-subscribed; incomplete codes are kept (their unassigned codes
// fail when met).
bool make_code(const std::vector<unsigned>& lengths, Code& code) {
    for (const unsigned l : lengths) {
        ++code.count[l];
    }
    code.count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        left = 2 * left - static_cast<int>(code.count[len]);
        if (left < 0) {
            return false;
        }
    }
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        for (std::size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) {
                code.symbols.push_back(static_cast<unsigned>(s));
            }
        }
    }
    return true;
}

// The next symbol, the code's bits taken first bit first, most significant first; false at an
// unassigned code or the data's end.
bool decode(Reader& r, const Code& code, unsigned& symbol) {
    unsigned value = 0;  // the bits so far
    unsigned first = 0;  // the first code of this length
    unsigned index = 0;  // where this length's symbols start
    for (unsigned len = 1; len <= MAX_BITS; ++len) {
        unsigned b = 0;
        if (!r.bit(b)) {
            return false;
        }
        value |= b;
        const unsigned count = code.count[len];
        if (value - first < count) {
            symbol = code.symbols[index + value - first];
            return true;
        }
        index += count;
        first = (first + count) << 1;
        value <<= 1;
    }
    return false;
}

constexpr unsigned LENGTH_BASE[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr unsigned LENGTH_EXTRA[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr unsigned DIST_BASE[32] = {1,    2,    3,    4,     5,     7,     9,     13,
                                    17,   25,   33,   49,    65,    97,    129,   193,
                                    257,  385,  513,  769,   1025,  1537,  2049,  3073,
                                    4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr unsigned DIST_EXTRA[32] = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

class Decoder {
  public:
    Decoder(const Bytes& stream, bool deflate64, std::size_t limit)
        : r_(stream), deflate64_(deflate64), limit_(limit) {}

    ReferenceRun run() {
        for (;;) {
            unsigned last = 0;
            unsigned type = 0;
            if (!r_.bits(1, last) || !r_.bits(2, type)) {
                return result(false);
            }
            bool ok = false;
            if (type == 0) {
                ok = stored();
            } else if (type == 1) {
                ok = fixed();
            } else if (type == 2) {
                ok = dynamic();
            }
            if (!ok) {
                return result(false);
            }
            if (last != 0) {
                return result(r_.ends_in_last_byte());
            }
        }
    }

  private:
    ReferenceRun result(bool complete) {
        run_.complete = complete;
        return std::move(run_);
    }

    bool stored() {
        r_.align();
        unsigned length = 0;
        unsigned complement = 0;
        // NLEN is read, not compared, as the library does.
        if (!r_.bits(16, length) || !r_.bits(16, complement)) {
            return false;
        }
        for (unsigned i = 0; i < length; ++i) {
            unsigned b = 0;
            if (!r_.bits(8, b) || !put(static_cast<uint8_t>(b))) {
                return false;
            }
        }
        return true;
    }

    bool fixed() {
        std::vector<unsigned> lit(288);
        for (unsigned s = 0; s < 288; ++s) {
            lit[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        Code lit_code;
        Code dist_code;
        make_code(lit, lit_code);
        make_code(std::vector<unsigned>(deflate64_ ? 32 : 30, 5), dist_code);
        return codes(lit_code, dist_code);
    }

    bool dynamic() {
        unsigned nl = 0;
        unsigned nd = 0;
        unsigned nb = 0;
        if (!r_.bits(5, nl) || !r_.bits(5, nd) || !r_.bits(4, nb)) {
            return false;
        }
        nl += 257;
        nd += 1;
        nb += 4;
        static constexpr unsigned ORDER[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};
        std::vector<unsigned> cl(19, 0);
        for (unsigned j = 0; j < nb; ++j) {
            if (!r_.bits(3, cl[ORDER[j]])) {
                return false;
            }
        }
        Code cl_code;
        if (!make_code(cl, cl_code)) {
            return false;
        }
        std::vector<unsigned> lengths;
        // A repeat of the previous length before any length repeats 0, as the library reads it.
        unsigned previous = 0;
        while (lengths.size() < nl + nd) {
            unsigned symbol = 0;
            if (!decode(r_, cl_code, symbol)) {
                return false;
            }
            if (symbol < 16) {
                lengths.push_back(symbol);
                previous = symbol;
                continue;
            }
            unsigned repeat = 0;
            const unsigned extra = symbol == 16 ? 2 : symbol == 17 ? 3 : 7;
            if (!r_.bits(extra, repeat)) {
                return false;
            }
            repeat += symbol == 18 ? 11 : 3;
            const unsigned value = symbol == 16 ? previous : 0;
            if (lengths.size() + repeat > nl + nd) {
                return false;
            }
            lengths.insert(lengths.end(), repeat, value);
            previous = value;
        }
        Code lit_code;
        Code dist_code;
        if (!make_code({lengths.begin(), lengths.begin() + nl}, lit_code) ||
            !make_code({lengths.begin() + nl, lengths.end()}, dist_code)) {
            return false;
        }
        return codes(lit_code, dist_code);
    }

    bool codes(const Code& lit, const Code& dist) {
        for (;;) {
            unsigned symbol = 0;
            if (!decode(r_, lit, symbol) || symbol > 285) {
                return false;
            }
            if (symbol < 256) {
                if (!put(static_cast<uint8_t>(symbol))) {
                    return false;
                }
                continue;
            }
            if (symbol == 256) {
                return true;
            }
            unsigned base = LENGTH_BASE[symbol - 257];
            unsigned extra = LENGTH_EXTRA[symbol - 257];
            if (deflate64_ && symbol == 285) {
                base = 3;
                extra = 16;
            }
            unsigned length = 0;
            unsigned d = 0;
            unsigned distance = 0;
            if (!r_.bits(extra, length) || !decode(r_, dist, d) || (!deflate64_ && d >= 30) ||
                !r_.bits(DIST_EXTRA[d], distance)) {
                return false;
            }
            length += base;
            distance += DIST_BASE[d];
            run_.longest_match = std::max(run_.longest_match, length);
            run_.farthest_distance = std::max(run_.farthest_distance, distance);
            for (unsigned i = 0; i < length; ++i) {
                // Before the first byte the window holds zeros.
                const std::size_t size = run_.output.size();
                if (!put(size >= distance ? run_.output[size - distance] : 0)) {
                    return false;
                }
            }
        }
    }

    bool put(uint8_t b) {
        if (run_.output.size() >= limit_) {
            return false;
        }
        run_.output.push_back(b);
        return true;
    }

    Reader r_;
    bool deflate64_;
    std::size_t limit_;
    ReferenceRun run_{};
};

}  // namespace

ReferenceRun reference_inflate(const Bytes& stream, bool deflate64, std::size_t output_limit) {
    return Decoder(stream, deflate64, output_limit).run();
}
