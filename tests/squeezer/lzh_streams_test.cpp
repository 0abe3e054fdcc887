// lzh_streams_test.cpp - the LZH streams of earlier builds: the encoder writes them byte for
// byte, their archives expand as before, and every stream expands as the reference decoder
// (tests/squeezer/lzh_reference.h) expands it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "squeezer/codec.h"
#include "squeezer/squeezer.h"
#include "tests/squeezer/bytes.h"
#include "tests/squeezer/lzh_reference.h"
#include "tests/squeezer/sample_data.h"
#include "tests/support/files.h"

namespace {

// FNV-1a, 64 bits: a fingerprint of stored data, short enough to keep in a table.
std::uint64_t Fingerprint(const Bytes& bytes) {
    // The xor comes before the multiplication, which makes this the 1a variant; the recorded
    // fingerprints depend on that order. Unsigned 64-bit arithmetic wraps, and an empty input
    // gives the starting value itself.
    std::uint64_t h = 0xCBF29CE484222325u;
    for (const std::uint8_t b : bytes) {
        h ^= b;
        h *= 0x100000001B3u;
    }
    return h;
}

Bytes LzhEncoded(const Bytes& input, int effort = kLzhDefaultEffort) {
    TMemoryStream source = StreamOf(input);
    TMemoryStream dest;
    LzhEncode(dest, source, static_cast<std::int64_t>(input.size()), LzhEncodeOptions{effort});
    return dest.Bytes();
}

struct Expansion {
    Bytes bytes;
    std::uint32_t checksum = 0;
    bool ran_dry = false;
};

// Runs the codec directly, without an archive around the data. The checksum and the ran_dry flag
// come back along with the bytes, so a caller can tell a complete expansion from one that stopped
// for lack of stored bits.
Expansion LzhExpanded(const Bytes& stored, std::int32_t expanded_size) {
    TMemoryStream source = StreamOf(stored);
    TMemoryStream dest;
    Expansion out;
    out.checksum = RunCodec(dest, source, static_cast<std::int32_t>(stored.size()), expanded_size,
                            kMethodLzh, {}, &out.ran_dry);
    out.bytes = dest.Bytes();
    return out;
}

Bytes Concatenated(std::vector<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// The name is the key by which the table of recorded outputs finds its input, so it must stay
// unique and match that table's spelling.
struct Sample {
    const char* name;
    Bytes input;
};

// Inputs of every kind the encoder meets: text (the tree is rebuilt many times), data without
// structure, long runs, a code as deep as the counts allow, and the initial ring's spaces.
std::vector<Sample> Samples() {
    // The recorded sizes and fingerprints hold for exactly these generators, sizes, seeds and
    // order of parts. Changing one of them changes the encoder's input, and the table rows for
    // that sample no longer apply.
    return {
        {"text of 300 KiB", MakeText(300 * 1024, 2)},
        {"random of 1 MiB", MakeRandom(1 << 20, 5)},
        {"runs", MakeRuns()},
        {"skewed", MakeSkewed(200000)},
        {"mixed", Concatenated({MakeText(600000, 3), MakeRandom(300000, 11), MakeRuns(),
                                Bytes(200000, 0x20)})},
        {"spaces", Bytes(70000, 0x20)},
        {"zeros", Bytes(100, 0x00)},
        {"one byte", {0x94}},
    };
}

// The encoder's output as earlier builds wrote it, recorded with them: a faster encoder must
// not change a bit of what squeeze a writes.
TEST(LzhStreams, EncoderWritesTheBytesOfEarlierBuilds) {
    struct Case {
        const char* sample;
        int effort;
        std::size_t stored_size;
        std::uint64_t fingerprint;
    };
    // The samples run at effort 6 first, then "mixed" alone at the other efforts from 1 to 9,
    // where its size falls from 476232 to 455187 bytes. Random data grows a little: 1048576 bytes
    // become 1049262.
    const Case cases[] = {
        {"text of 300 KiB", 6, 71548, 0x533d6a68b4ab911c},
        {"random of 1 MiB", 6, 1049262, 0x18f61216a5f0957f},
        {"runs", 6, 3124, 0x4897b5c7516c1687},
        {"skewed", 6, 64086, 0x1393a0a6016a6e0e},
        {"mixed", 6, 455369, 0xdd342eba3c112a12},
        {"spaces", 6, 1499, 0x958c891e99a9a17b},
        {"zeros", 6, 6, 0xcdf94941429b2e54},
        {"one byte", 6, 1, 0xaf639d4c8601817f},
        {"mixed", 1, 476232, 0xbb6287e592ffe0db},
        {"mixed", 2, 469464, 0x703834fa63c05f98},
        {"mixed", 3, 461077, 0x47aff0de55019df5},
        {"mixed", 4, 459667, 0xc8de53d69e82ab46},
        {"mixed", 5, 455715, 0x29c3cb4176473bff},
        {"mixed", 7, 455339, 0xea58f950394e76ec},
        {"mixed", 8, 455238, 0x5c9dcc737899b0a2},
        {"mixed", 9, 455187, 0xd4a794d47f533cf8},
    };
    // Built once, as nine of the rows share "mixed". The pointer found below points into this
    // vector, which must therefore outlive the loop.
    const std::vector<Sample> samples = Samples();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.sample) + ", effort " + std::to_string(c.effort));
        const Sample* sample = nullptr;
        for (const Sample& s : samples) {
            if (std::string(s.name) == c.sample)
                sample = &s;
        }
        // A row whose name fits no sample ends the test here, before the null pointer is used.
        ASSERT_NE(sample, nullptr);
        const Bytes stored = LzhEncoded(sample->input, c.effort);
        EXPECT_EQ(stored.size(), c.stored_size);
        EXPECT_EQ(Fingerprint(stored), c.fingerprint) << std::hex << "0x" << Fingerprint(stored);
    }
}

// An archive that squeeze a wrote before the codec was made faster, of real files: text,
// source code, a picture and ZIP archives (data without structure to the LZH coder).
std::string EarlierArchive() {
    return std::string(SQUEEZER_FIXTURE_DIR) + "/earlier-lzh.sqz";
}

// Lists the archive, cuts each member's stored data out by its header offset and expands it with
// the codec alone. Each result is then encoded again and compared with the stored data, and at the
// end the component tests the archive as a whole.
TEST(LzhStreams, ArchiveOfEarlierBuildsExpandsAsBefore) {
    struct Member {
        const char* name;
        std::size_t size;
        std::uint64_t fingerprint;
    };
    const Member expected[] = {
        {"cc-lorem-implode.zip", 42925, 0x8096dbe55f3ffd25},
        {"contributing.md", 8913, 0x97afcc8c4fc2c48f},
        {"d2-pkz110-implode-noexe.zip", 42012, 0x1b3a7ec8a50fe954},
        {"keldra.png", 6420, 0xab7da597ece1ad57},
        {"lzh_encode.cpp", 10195, 0xb91695cea6f402a2},
        {"manifest.md", 92611, 0x208b019af2ca7b7d},
        {"readme.md", 21750, 0x95afcb8c06916cfc},
        {"squeezer.cpp", 23147, 0x81defd4f98e76275},
    };
    const Bytes archive = test::read_bytes(EarlierArchive());
    ASSERT_FALSE(archive.empty());
    TMemoryStream source = StreamOf(archive);
    TSqueezer squeezer;
    TStringList list;
    squeezer.ScanArchiveStream(source, list);
    // An assertion rather than an expectation, since the loop uses the list index for the expected
    // table too; the table is therefore kept in archive order.
    ASSERT_EQ(list.Count(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < list.Count(); ++i) {
        const Member& m = expected[i];
        SCOPED_TRACE(m.name);
        EXPECT_EQ(list.Strings(i), m.name);
        const auto* info = static_cast<const TCompressedFileInfo*>(list.Objects(i));
        ASSERT_EQ(info->MethodCode, kMethodLzh);
        // Stored data begins behind the fixed member header and the name. For the first member,
        // with its header at 21 and a name of 20 characters, that is 21 + 25 + 20 = 66.
        const auto data = archive.begin() + info->HeaderOffset + kMemberHeaderSize +
                          static_cast<std::ptrdiff_t>(list.Strings(i).size());
        const Bytes stored(data, data + info->StoredSize);
        const Expansion out = LzhExpanded(stored, info->ExpandedSize);
        EXPECT_FALSE(out.ran_dry);
        EXPECT_EQ(out.bytes.size(), m.size);
        EXPECT_EQ(Fingerprint(out.bytes), m.fingerprint)
            << std::hex << "0x" << Fingerprint(out.bytes);
        // This comparison suits unlocked members: a lock adds the key to the stored checksum, and
        // the plain sum of the bytes would then differ.
        EXPECT_EQ(out.checksum, static_cast<std::uint32_t>(info->Checksum));
        // What the encoder writes for the member today is what it wrote then.
        EXPECT_TRUE(LzhEncoded(out.bytes) == stored) << "the encoder's output changed";
    }
    squeezer.ClearFileList(&list);
    source.SetPosition(0);
    EXPECT_EQ(squeezer.TestArchiveStream(source), static_cast<int>(std::size(expected)));
}

// Compares the component's decoder with the reference for one stream. The sizes are asserted
// first, so that a difference in length is reported as numbers, and the checksum must be the sum
// of the bytes the reference wrote.
void ExpectAsReference(const Bytes& stored, std::int32_t expanded_size) {
    const lzh_reference::Result want = lzh_reference::Decode(stored, expanded_size);
    const Expansion got = LzhExpanded(stored, expanded_size);
    EXPECT_EQ(got.ran_dry, want.ran_dry);
    ASSERT_EQ(got.bytes.size(), want.bytes.size());
    EXPECT_TRUE(got.bytes == want.bytes) << "expanded bytes differ";
    EXPECT_EQ(got.checksum, Sum(want.bytes));
}

TEST(LzhStreams, EncodedSamplesExpandAsTheReferenceExpandsThem) {
    for (const Sample& s : Samples()) {
        SCOPED_TRACE(s.name);
        const Bytes stored = LzhEncoded(s.input);
        // The reference must restore the input by itself first. Otherwise two decoders that agree
        // on a wrong result would pass the comparison below.
        const lzh_reference::Result want =
            lzh_reference::Decode(stored, static_cast<std::int32_t>(s.input.size()));
        EXPECT_FALSE(want.ran_dry);
        EXPECT_TRUE(want.bytes == s.input) << "the reference does not restore the input";
        ExpectAsReference(stored, static_cast<std::int32_t>(s.input.size()));
    }
}

// Damaged and made-up streams: what the decoder gives for them is the reference's output to
// the byte, and it stops where the reference stops.
TEST(LzhStreams, AnyStoredDataExpandsAsTheReferenceExpandsIt) {
    struct Case {
        std::string name;
        Bytes stored;
        std::int32_t expanded_size;
    };
    std::vector<Case> cases;
    // The sizes 8191, 8192 and 8193 put the end of the data just before, on and just after 8 KiB.
    // The seed is size + 1, so it is never 0, a value at which xorshift would stay forever.
    for (const std::size_t size : {1u, 2u, 3u, 7u, 64u, 1000u, 8191u, 8192u, 8193u, 70000u}) {
        const Bytes random = MakeRandom(size, static_cast<std::uint32_t>(size) + 1);
        // Size 1 can still give up to 60 bytes, because a match is written whole. With 1 << 24
        // every stream runs dry: 70000 bytes are 560000 bits, a match takes at least 10 bits and
        // gives at most 60 bytes, so 3360000 bytes are the limit.
        for (const std::int32_t expanded : {1, 10, 4096, 1 << 24}) {
            cases.push_back({"random " + std::to_string(size) + " to " + std::to_string(expanded),
                             random, expanded});
        }
    }
    const Bytes text = MakeText(120000, 4);
    const Bytes stored = LzhEncoded(text);
    const auto size = static_cast<std::int32_t>(text.size());
    // Makes sure that the cut at 8192 below really shortens the stream.
    ASSERT_GT(stored.size(), 8193u);
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{100}, std::size_t{8192}, stored.size() - 1}) {
        cases.push_back({"text cut to " + std::to_string(cut),
                         Bytes(stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(cut)),
                         size});
    }
    // The code adapts with each symbol, so a bit changed at the start affects the reading of all
    // that follows, while one in the last bytes leaves nearly the whole text intact.
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{5}, stored.size() / 2, stored.size() - 2}) {
        Bytes damaged = stored;
        damaged[at] ^= 0x10;
        cases.push_back(
            {"text with bit 4 of byte " + std::to_string(at) + " flipped", damaged, size});
    }
    // Asking for more drives the decoder beyond the text's last code until the stored bits run
    // out; asking for half makes it stop with stored data left over.
    cases.push_back({"text asked for more than it holds", stored, size + 100000});
    cases.push_back({"text asked for less than it holds", stored, size / 2});
    const Bytes skewed = MakeSkewed(100000, 9);
    cases.push_back({"skewed", LzhEncoded(skewed), static_cast<std::int32_t>(skewed.size())});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectAsReference(c.stored, c.expanded_size);
    }
}

}  // namespace
