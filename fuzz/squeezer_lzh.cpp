// squeezer_lzh - fuzzes the LZH codec against the step-by-step reference decoder.
//
// The first byte picks the mode. Even: the rest is stored data, the next three bytes giving
// the expanded size (at most kLargest); the codec must expand it to the reference decoder's
// bytes, stop where the reference stops and return their checksum. Odd: the rest is a member's
// content; its LZH encoding must expand to it again, with the reference decoder as with the
// codec.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>

#include "platform/classes.h"
#include "squeezer/codec.h"
#include "tests/squeezer/lzh_reference.h"

namespace {

constexpr std::int32_t kLargest = 1 << 20;

struct Expansion {
    Bytes bytes;
    std::uint32_t checksum = 0;
    bool ran_dry = false;
};

Expansion Expand(const Bytes& stored, std::int32_t expanded_size) {
    TMemoryStream source;
    source.WriteBuffer(stored.data(), static_cast<std::int64_t>(stored.size()));
    source.SetPosition(0);
    TMemoryStream dest;
    Expansion out;
    out.checksum = RunCodec(dest, source, static_cast<std::int32_t>(stored.size()), expanded_size,
                            kMethodLzh, {}, &out.ran_dry);
    out.bytes = dest.Bytes();
    return out;
}

void Require(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    if ((data[0] & 1) == 0) {
        if (size < 4)
            return 0;
        const std::int32_t expanded =
            static_cast<std::int32_t>(data[1] | data[2] << 8 | data[3] << 16) % (kLargest + 1);
        const Bytes stored(data + 4, data + size);
        const lzh_reference::Result want = lzh_reference::Decode(stored, expanded);
        const Expansion got = Expand(stored, expanded);
        Require(got.bytes == want.bytes);
        Require(got.ran_dry == want.ran_dry);
        Require(got.checksum ==
                std::accumulate(want.bytes.begin(), want.bytes.end(), std::uint32_t{0}));
        return 0;
    }
    const Bytes content(data + 1, data + size);
    TMemoryStream source;
    source.WriteBuffer(content.data(), static_cast<std::int64_t>(content.size()));
    source.SetPosition(0);
    TMemoryStream dest;
    const int effort = 1 + data[0] / 2 % 9;
    const EncodeResult result = LzhEncode(dest, source, static_cast<std::int64_t>(content.size()),
                                          LzhEncodeOptions{effort});
    const Bytes stored = dest.Bytes();
    Require(result.stored_size == static_cast<std::int64_t>(stored.size()));
    const auto expanded = static_cast<std::int32_t>(content.size());
    const lzh_reference::Result reference = lzh_reference::Decode(stored, expanded);
    Require(!reference.ran_dry && reference.bytes == content);
    const Expansion got = Expand(stored, expanded);
    Require(!got.ran_dry && got.bytes == content && got.checksum == result.checksum);
    return 0;
}
