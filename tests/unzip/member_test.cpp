// member_test.cpp - one member through unpack_member and check_member: its output held to the
// uncompressed size its header declares, for every method.
//
// The members are real: the same text as PKZIP shrank, reduced (factors 1 to 4) and imploded
// it, deflated by PKZIP and by zlib, and stored. Only the declared size is changed, as a
// hostile or damaged header would change it; the CRC-32 stays that of the real bytes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/unzip/test_support.h"
#include "unzip/fatal_error.h"

namespace {

// A member with the compressed data it starts with, and the bytes it decodes to.
struct RealMember {
    std::string what;
    Member member;
    Bytes data;      // the compressed data, with the rest of its archive behind it
    Bytes expected;  // the real output
};

// The member name of archive (one of the legacy fixtures).
RealMember fixture_member(const std::string& archive, const std::string& name) {
    const Bytes zip = test::read_bytes(fixture_dir() + "/" + archive);
    for (const ZipEntry& e : read_zip(zip)) {
        if (e.name == name) {
            RealMember m{archive + " " + name,
                         e.member,
                         Bytes(zip.begin() + static_cast<std::ptrdiff_t>(e.data_offset), zip.end()),
                         {}};
            const MemberRun run = run_member(m.member, m.data);
            EXPECT_EQ(0, run.error) << m.what;
            m.expected = run.output;
            return m;
        }
    }
    ADD_FAILURE() << archive << " has no member " << name;
    return {};
}

// Every method, each decoding to more than one window block.
std::vector<RealMember> real_members() {
    std::vector<RealMember> members = {
        fixture_member("ab-shrink.zip", "ALICE29.TXT"),
        fixture_member("ab-reduce1.zip", "ALICE29.TXT"),
        fixture_member("ab-reduce2.zip", "ALICE29.TXT"),
        fixture_member("ab-reduce3.zip", "ALICE29.TXT"),
        fixture_member("ab-reduce4.zip", "ALICE29.TXT"),
        fixture_member("ab-implode.zip", "ALICE29.TXT"),  // three trees, 8 KiB
        fixture_member("ab-implode.zip", "PTT5"),         // two trees, 4 KiB
        fixture_member("d2-pkz204-deflate-ex.zip", "TEST.EXE"),
    };
    const Bytes text = members.front().expected;
    const Bytes deflated = zlib_deflate(text, 9, Z_DEFAULT_STRATEGY);
    members.push_back({"zlib deflate",
                       Member{8, 0, static_cast<uint32_t>(deflated.size()),
                              static_cast<uint32_t>(text.size()), zip_crc(text)},
                       deflated, text});
    members.push_back({"stored",
                       Member{0, 0, static_cast<uint32_t>(text.size()),
                              static_cast<uint32_t>(text.size()), zip_crc(text)},
                       text, text});
    return members;
}

// Regression: the declared size was never looked at, so a member that decoded to more than
// its header said was written whole, and passed when its CRC-32 was that of all it wrote.
// Now no byte past the declared size is handed on, and the member ends in a data integrity
// error.
TEST(DeclaredSize, OutputPastTheDeclaredSizeIsRefused) {
    for (const RealMember& real : real_members()) {
        const auto size = static_cast<uint32_t>(real.expected.size());
        for (const uint32_t declared : {0u, 1u, 10u, 32767u, 32768u, 32769u, size / 2, size - 1}) {
            SCOPED_TRACE(real.what + ", declared " + std::to_string(declared) + " of " +
                         std::to_string(size));
            Member m = real.member;
            m.size = declared;
            const MemberRun run = run_member(m, real.data);
            EXPECT_EQ(ERR_DATA_INTEGRITY, run.error);
            EXPECT_EQ(Bytes(real.expected.begin(), real.expected.begin() + declared), run.output);
        }
    }
}

// Regression: a member that decoded to fewer bytes than declared, with the CRC-32 of those
// bytes, passed. Now the whole declared size must come out. (A damaged member that comes out
// short with another CRC-32 still reports the CRC, as before.)
TEST(DeclaredSize, OutputShortOfTheDeclaredSizeIsRefused) {
    for (const RealMember& real : real_members()) {
        const auto size = static_cast<uint32_t>(real.expected.size());
        for (const uint32_t more : {1u, 100000u, 0xFFFFFFFFu - size}) {
            SCOPED_TRACE(real.what + ", declared " + std::to_string(size) + " + " +
                         std::to_string(more));
            Member m = real.member;
            m.size = size + more;
            const MemberRun run = run_member(m, real.data);
            EXPECT_EQ(ERR_DATA_INTEGRITY, run.error);
            EXPECT_EQ(real.expected, run.output);
            m.crc32 ^= 1;
            EXPECT_EQ(ERR_CRC, run_member(m, real.data).error);
        }
    }
}

TEST(DeclaredSize, ExactSizeAndEmptyMembersPass) {
    for (const RealMember& real : real_members()) {
        SCOPED_TRACE(real.what);
        const MemberRun run = run_member(real.member, real.data);
        EXPECT_EQ(0, run.error);
        EXPECT_EQ(real.expected.size(), real.member.size);
    }
    // Empty members as zip and Python's zipfile store them: stored with no data, and deflated
    // to one empty final block.
    const Bytes nothing;
    const Bytes empty_deflate = zlib_deflate(nothing, 6, Z_DEFAULT_STRATEGY);
    const MemberRun stored = run_member(Member{0, 0, 0, 0, 0}, nothing);
    EXPECT_EQ(0, stored.error);
    EXPECT_TRUE(stored.output.empty());
    const MemberRun deflated =
        run_member(Member{8, 0, static_cast<uint32_t>(empty_deflate.size()), 0, 0}, empty_deflate);
    EXPECT_EQ(0, deflated.error);
    EXPECT_TRUE(deflated.output.empty());
}

// 204 KB of zlib's deflate that expand to 200 MB of zeros, declared as 10 bytes: 10 bytes
// come out, and decoding stops within the first window block instead of running through it
// all.
TEST(DeclaredSize, DeflateBombStopsAtTheFirstBlock) {
    constexpr std::size_t CHUNK = 1 << 20;
    constexpr int CHUNKS = 200;
    const Bytes zeros(CHUNK, 0);
    z_stream z{};
    ASSERT_EQ(Z_OK, deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY));
    Bytes stream(CHUNK);
    z.next_out = stream.data();
    z.avail_out = static_cast<uInt>(stream.size());
    for (int i = 0; i < CHUNKS; ++i) {
        z.next_in = const_cast<Bytef*>(zeros.data());
        z.avail_in = static_cast<uInt>(zeros.size());
        ASSERT_EQ(Z_OK, deflate(&z, Z_NO_FLUSH));
    }
    ASSERT_EQ(Z_STREAM_END, deflate(&z, Z_FINISH));
    stream.resize(z.total_out);
    deflateEnd(&z);
    uLong crc = crc32(0, nullptr, 0);
    for (int i = 0; i < CHUNKS; ++i) {
        crc = crc32(crc, zeros.data(), static_cast<uInt>(zeros.size()));
    }

    const auto packed = static_cast<uint32_t>(stream.size());
    const MemberRun run = run_member(Member{8, 0, packed, 10, static_cast<uint32_t>(crc)}, stream);
    EXPECT_EQ(ERR_DATA_INTEGRITY, run.error);
    EXPECT_EQ(Bytes(10, 0), run.output);
    // One window block of zeros takes a few dozen bytes of this stream; what the decoder read
    // ahead of it is far less than the stream.
    EXPECT_LT(packed - run.compressed_left, 4096) << "of " << packed;
}

}  // namespace
