// fixtures_test.cpp - every member of the real legacy-method archives decodes byte-exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/files.h"
#include "tests/unzip/test_support.h"
#include "unzip/fatal_error.h"

namespace {

// One member row of the fixtures' MANIFEST.md.
struct ManifestRow {
    uint16_t method;
    uint16_t flags;
    uint32_t packed_size;
    uint32_t size;
    uint32_t crc32;
};

// Member rows by archive, in the order the manifest lists them (central directory order).
std::map<std::string, std::vector<ManifestRow>> read_manifest() {
    std::map<std::string, std::vector<ManifestRow>> rows;
    // If the manifest cannot be opened the map stays empty, and the test then fails on the first
    // archive it looks up.
    std::ifstream in(fixture_dir() + "/MANIFEST.md");
    std::string line;
    std::string archive;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            // The rest of the heading is the key as it stands, so it has to equal the archive's
            // file name exactly.
            archive = line.substr(4);
            continue;
        }
        if (archive.empty() || line.rfind("| ", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        // Dropping the leading bar makes cells[0] the first column: "| A.TXT | 6 | ..." gives "
        // A.TXT " and " 6 ".
        std::stringstream cells_in(line.substr(1));
        std::string cell;
        while (std::getline(cells_in, cell, '|')) {
            cells.push_back(cell);
        }
        // A table's heading and dashed rule have letters or dashes in the second column, so only
        // member rows get past this.
        if (cells.size() < 6 || cells[1].find_first_not_of(" 0123456789") != std::string::npos) {
            continue;
        }
        // Flags and CRC-32 are read as hexadecimal, the other columns as decimal. stoul skips the
        // blank before a number and stops at the one behind it.
        rows[archive].push_back(
            ManifestRow{static_cast<uint16_t>(std::stoul(cells[1])),
                        static_cast<uint16_t>(std::stoul(cells[2], nullptr, 16)),
                        static_cast<uint32_t>(std::stoul(cells[3])),
                        static_cast<uint32_t>(std::stoul(cells[4])),
                        static_cast<uint32_t>(std::stoul(cells[5], nullptr, 16))});
    }
    return rows;
}

std::vector<std::string> fixture_archives() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fixture_dir())) {
        if (entry.path().extension() == ".zip") {
            names.push_back(entry.path().filename().string());
        }
    }
    // Directory iteration has no fixed order; sorting keeps the order of failures and output the
    // same between runs.
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Fixtures, EveryMemberDecodesByteExact) {
    const auto manifest = read_manifest();
    const auto archives = fixture_archives();
    // An empty directory would otherwise pass without decoding anything.
    ASSERT_FALSE(archives.empty());
    std::map<uint16_t, int> decoded;
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const Bytes archive = test::read_bytes(fixture_dir() + "/" + name);
        const std::vector<ZipEntry> entries = read_zip(archive);
        ASSERT_FALSE(entries.empty());
        const auto rows = manifest.find(name);
        ASSERT_NE(rows, manifest.end());
        // Must stop the test on a mismatch, as the loop pairs rows and entries by index.
        ASSERT_EQ(rows->second.size(), entries.size());
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const ZipEntry& e = entries[i];
            const ManifestRow& row = rows->second[i];
            SCOPED_TRACE(e.name);
            EXPECT_TRUE(e.local_matches);
            EXPECT_EQ(row.method, e.member.method);
            EXPECT_EQ(row.flags, e.member.flags);
            EXPECT_EQ(row.packed_size, e.member.packed_size);
            EXPECT_EQ(row.size, e.member.size);
            EXPECT_EQ(row.crc32, e.member.crc32);
            // Bit 0 marks an encrypted member. Its header fields have been compared by now; its
            // data is left to the next test.
            if ((e.member.flags & 1) != 0) {
                continue;
            }
            // Runs to the end of the archive, not of the member, so the decoder has to stop by
            // packed_size and not by running out of bytes.
            const Bytes data(archive.begin() + static_cast<std::ptrdiff_t>(e.data_offset),
                             archive.end());
            const MemberRun run = run_member(e.member, data);
            EXPECT_EQ(0, run.error);
            EXPECT_TRUE(run.supported);
            EXPECT_EQ(e.member.size, run.output.size());
            // Computed here from the output, so the result does not rest on the decoder's own
            // error code alone.
            EXPECT_EQ(e.member.crc32, zip_crc(run.output));
            ++decoded[e.member.method];
        }
    }
    for (const auto& [method, count] : decoded) {
        std::printf("method %u: %d members\n", method, count);
    }
}

// Without the password the data is noise to the decoders; it must still end in an error.
TEST(Fixtures, EncryptedMembersEndWithAnErrorCode) {
    int seen = 0;
    for (const std::string& name : fixture_archives()) {
        const Bytes archive = test::read_bytes(fixture_dir() + "/" + name);
        for (const ZipEntry& e : read_zip(archive)) {
            if ((e.member.flags & 1) == 0) {
                continue;
            }
            SCOPED_TRACE(name + " " + e.name);
            const Bytes data(archive.begin() + static_cast<std::ptrdiff_t>(e.data_offset),
                             archive.end());
            const MemberRun run = run_member(e.member, data);
            // Noise may break the compressed format, or decode to the end and give the wrong
            // checksum, so either code will do.
            EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
            ++seen;
        }
    }
    // An exact count shows that no encrypted member was skipped; it has to change when such
    // fixtures are added or removed.
    EXPECT_EQ(22, seen);
}

// Real members of every method with their data damaged: flipped bits, cut short, or a size
// that takes in the next record's bytes.
TEST(Fixtures, DamagedMembersEndWithAnErrorCode) {
    const std::pair<const char*, const char*> members[] = {
        {"z2-shrink.zip", "FIRST.TXT"},           {"z2-reduce4.zip", "first.txt"},
        {"sc-reduce1.zip", "TEST.EXE"},           {"sc-reduce2.zip", "TEST.JPG"},
        {"d2-pkz90-reduce3.zip", "TEST.GIF"},     {"z2-implode.zip", "first.txt"},
        {"oz-implode-ibin.zip", "I.BIN"},         {"cc-implode-4k2t.zip", "HEADER.TXT"},
        {"sc-implode.zip", "EXE/TEST.EXE"},       {"d2-pkz204-deflate-en.zip", "TEST.ANS"},
        {"d2-pkz204-deflate-ex.zip", "TEST.EXE"},
    };
    int seen = 0;
    for (const auto& [file, member] : members) {
        const Bytes archive = test::read_bytes(fixture_dir() + "/" + file);
        for (const ZipEntry& e : read_zip(archive)) {
            if (e.name != member) {
                continue;
            }
            ++seen;
            const std::size_t packed = e.member.packed_size;
            struct Damage {
                const char* name;
                std::size_t flip_at;  // byte whose bit 3 is flipped (packed: none)
                uint32_t packed_size;
            };
            // Damage in the last byte or two can fall into its padding bits, or leave bits
            // that read as the zeros they were, and go unnoticed; these cases stay clear of it.
            const Damage damages[] = {
                {"flip early", packed / 5, e.member.packed_size},
                {"flip middle", packed / 2, e.member.packed_size},
                {"flip late", packed * 4 / 5, e.member.packed_size},
                {"cut to half", packed, e.member.packed_size / 2},
                {"cut to three quarters", packed, e.member.packed_size / 4 * 3},
                {"ten bytes more", packed, e.member.packed_size + 10},
            };
            // For a packed size of 1000 the flips hit bytes 200, 500 and 800, and the changed
            // sizes are 500, 750 and 1010.
            for (const Damage& d : damages) {
                SCOPED_TRACE(std::string(file) + " " + member + " " + d.name);
                // A fresh copy for each case, so that flips do not add up. It reaches past the
                // member, which gives "ten bytes more" real bytes to read.
                Bytes data(archive.begin() + static_cast<std::ptrdiff_t>(e.data_offset),
                           archive.end());
                // flip_at equal to packed is the first byte behind the member, so the cases that
                // only change the size flip nothing.
                if (d.flip_at < packed) {
                    data[d.flip_at] ^= 0x08;
                }
                // Size and CRC-32 stay those of the undamaged member, so wrong or missing output
                // cannot match them.
                Member m = e.member;
                m.packed_size = d.packed_size;
                const MemberRun run = run_member(m, data);
                EXPECT_TRUE(run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC) << run.error;
            }
        }
    }
    // One for each pair in the table: a misspelt member name would match no entry and go untested.
    EXPECT_EQ(11, seen);
}

// A malformed file of garbage local headers (one claims sizes of 0xFFFFFFFF): each header's
// member is decoded from the bytes behind it, and each ends, decoded or with an error code.
TEST(Fixtures, GarbageLocalHeadersEndCleanly) {
    const Bytes file = test::read_bytes(fixture_dir() + "/cc-fuzz-decompressNextSymbol.bin");
    ASSERT_FALSE(file.empty());
    int headers = 0;
    // Tries every byte position, as the headers need not follow one another. The bound keeps the
    // 30 fixed header bytes inside the file, and a shorter file gives no pass at all.
    for (std::size_t at = 0; at + 30 <= file.size(); ++at) {
        if (file[at] != 'P' || file[at + 1] != 'K' || file[at + 2] != 3 || file[at + 3] != 4) {
            continue;
        }
        const auto le16 = [&](std::size_t i) {
            return static_cast<uint16_t>(file[at + i] | file[at + i + 1] << 8);
        };
        // The upper half is widened before the shift; as a promoted int, 0xFFFF << 16 would not
        // fit.
        const auto le32 = [&](std::size_t i) {
            return static_cast<uint32_t>(le16(i) | uint32_t{le16(i + 2)} << 16);
        };
        // Member takes method, flags, packed size, size and CRC-32, while the header stores flags
        // before method and the CRC-32 before the sizes, hence the jumping offsets.
        const Member m{le16(8), le16(6), le32(18), le32(22), le32(14)};
        // The name and extra field lengths are garbage too. In a file of 100 bytes, a header at 60
        // with a name length of 50 would put the data at 140; the clamp makes that 100, and the
        // member gets no data.
        const std::size_t data_at = std::min(file.size(), at + 30 + le16(26) + le16(28));
        SCOPED_TRACE(at);
        const MemberRun run =
            run_member(m, Bytes(file.begin() + static_cast<std::ptrdiff_t>(data_at), file.end()));
        // Such a header can name any method and claim more data than there is, so this accepts
        // more codes than the tests above, and success as well.
        EXPECT_TRUE(run.error == 0 || run.error == ERR_DATA_INTEGRITY || run.error == ERR_CRC ||
                    run.error == ERR_READ_ARCHIVE || run.error == ERR_UNSUPPORTED)
            << run.error;
        ++headers;
    }
    // Guards against a scan that finds no signature and so tests nothing.
    EXPECT_GE(headers, 2);
}

}  // namespace
