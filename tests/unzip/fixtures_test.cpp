// fixtures_test.cpp - every member of the real legacy-method archives decodes byte-exact.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "keldra/errors.h"
#include "tests/unzip/test_support.h"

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
    std::ifstream in(fixture_dir() + "/MANIFEST.md");
    std::string line;
    std::string archive;
    while (std::getline(in, line)) {
        if (line.rfind("### ", 0) == 0) {
            archive = line.substr(4);
            continue;
        }
        if (archive.empty() || line.rfind("| ", 0) != 0) {
            continue;
        }
        std::vector<std::string> cells;
        std::stringstream cells_in(line.substr(1));
        std::string cell;
        while (std::getline(cells_in, cell, '|')) {
            cells.push_back(cell);
        }
        if (cells.size() < 6 || cells[1].find_first_not_of(" 0123456789") != std::string::npos) {
            continue;
        }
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
    std::sort(names.begin(), names.end());
    return names;
}

TEST(Fixtures, EveryMemberDecodesByteExact) {
    const auto manifest = read_manifest();
    const auto archives = fixture_archives();
    ASSERT_FALSE(archives.empty());
    std::map<uint16_t, int> decoded;
    for (const std::string& name : archives) {
        SCOPED_TRACE(name);
        const Bytes archive = read_file(fixture_dir() + "/" + name);
        const std::vector<ZipEntry> entries = read_zip(archive);
        ASSERT_FALSE(entries.empty());
        const auto rows = manifest.find(name);
        ASSERT_NE(rows, manifest.end());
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
            if ((e.member.flags & 1) != 0) {
                continue;
            }
            const Bytes data(archive.begin() + static_cast<std::ptrdiff_t>(e.data_offset),
                             archive.end());
            const MemberRun run = run_member(e.member, data);
            EXPECT_EQ(0, run.error);
            EXPECT_TRUE(run.supported);
            EXPECT_EQ(e.member.size, run.output.size());
            EXPECT_EQ(e.member.crc32, zip_crc(run.output));
            ++decoded[e.member.method];
        }
    }
    for (const auto& [method, count] : decoded) {
        std::printf("method %u: %d members\n", method, count);
    }
}

}  // namespace
