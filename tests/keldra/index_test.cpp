// index_test.cpp - the central directory read from the end before a pass: which archives
// have an index, what its entries hold, and that each entry's local header is where the
// walk meets it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keldra/index.h"
#include "keldra/keldra.h"
#include "keldra/walk.h"
#include "tests/keldra/pe_head.h"
#include "tests/keldra/support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"
#include "unzip/unzip.h"

namespace {

// Program bytes in front of the archive, as a stub's are: a multiple of 4.
const std::string STUB(64, '\x90');

std::size_t read_string(void* context, uint64_t offset, void* out, std::size_t size) {
    const auto* bytes = static_cast<const std::string*>(context);
    if (offset > bytes->size()) {
        return 0;
    }
    const std::size_t n = std::min<std::size_t>(size, bytes->size() - offset);
    std::memcpy(out, bytes->data() + offset, n);
    return n;
}

// Reads the index of bytes, whose archive ends at their end.
bool read(const std::string& bytes) {
    read_index(read_string, const_cast<std::string*>(&bytes), bytes.size());
    return index_holds();
}

// The entries' names, as index_name_is tells them apart from the names given.
void expect_names(const std::vector<std::string>& names) {
    ASSERT_EQ(index_entry_count(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(index_name_is(index_entries()[i], names[i].c_str(), false)) << names[i];
    }
}

// The walk's local header offsets, one per member.
std::vector<uint64_t> offsets;
void note_offset(int16_t phase, MemberHeader& member) {
    if (phase == PHASE_MEMBER) {
        offsets.push_back(member.local_offset);
    }
}

std::vector<uint64_t> walk_offsets(const std::string& bytes) {
    offsets.clear();
    in_open_memory(bytes.data(), bytes.size());
    MemberHeader member{};
    walk_archive(note_offset, false, member);
    in_close();
    return offsets;
}

TEST(Index, HoldsTheDecodedNamesAtTheOffsetsTheWalkMeets) {
    const std::string zip =
        test::make_zip({{.name = "dir/one.txt",
                         .data = "1",
                         .made_by = 3 << 8 | 30,
                         .external_attributes = 0100750u << 16},
                        {.name = "\x81"
                                 "ber.txt",
                         .data = "cp437"},
                        {.name = "x.txt",
                         .data = "u",
                         .extra = test::unicode_path_field("x.txt", "u\xC3\xBC.txt")},
                        {.name = "d/", .data = ""}});
    const std::string bytes = STUB + zip;
    ASSERT_TRUE(read(bytes));
    expect_names({"dir\\one.txt",
                  "\xC3\xBC"
                  "ber.txt",
                  "u\xC3\xBC.txt", "d\\"});
    const IndexEntry& first = index_entries()[0];
    EXPECT_EQ(first.made_by, 3 << 8 | 30);
    EXPECT_EQ(first.external_attributes, 0100750u << 16);
    EXPECT_FALSE(index_name_is(first, "dir\\one.tx", false));
    EXPECT_FALSE(index_name_is(first, "dir\\one.txt", true)) << "a cut name matches nothing";
    // Every member the walk meets has its entry, found by the offset of its local header.
    const std::vector<uint64_t> met = walk_offsets(bytes);
    ASSERT_EQ(met.size(), 4u);
    for (std::size_t i = 0; i < met.size(); ++i) {
        EXPECT_EQ(index_entry_at(met[i]), &index_entries()[i]) << i;
    }
    EXPECT_EQ(index_entry_at(met[0] + 1), nullptr);
    free_index();
    EXPECT_FALSE(index_holds());
    EXPECT_EQ(index_entry_at(met[0]), nullptr);
}

// Regression: an entry without a name, the first to be kept, was copied from nowhere.
TEST(Index, KeepsAnEntryWithoutAName) {
    const std::string zip = test::make_zip({{.name = "", .data = "x"}, {.name = "b", .data = "y"}});
    ASSERT_TRUE(read(STUB + zip));
    expect_names({"", "b"});
    EXPECT_FALSE(index_name_is(index_entries()[0], "b", false));
}

// Entries are kept in the order of their local headers, whatever the directory's order.
TEST(Index, OrdersTheEntriesByTheirLocalHeaders) {
    std::string zip = test::make_zip({{.name = "a", .data = "1"}, {.name = "b", .data = "22"}});
    // Swap the two central headers (46 bytes and a one-byte name each).
    const std::size_t directory = zip.find("PK\x01\x02");
    const std::string first = zip.substr(directory, 47);
    const std::string second = zip.substr(directory + 47, 47);
    zip.replace(directory, 94, second + first);
    ASSERT_TRUE(read(zip));
    expect_names({"a", "b"});
    EXPECT_LT(index_entries()[0].local_offset, index_entries()[1].local_offset);
}

class IndexOfTools : public test::TempDirTest {};

// Archives as zip, Python's zipfile (also to a pipe, with data descriptors) and 7z write them.
TEST_F(IndexOfTools, ReadsTheArchivesToolsWrite) {
    const char* const scripts[] = {
        "zip -qr ../out.zip .",
        "python3 -c \"import zipfile,os\nz=zipfile.ZipFile('../out.zip','w',zipfile.ZIP_DEFLATED)"
        "\nfor n in sorted(os.listdir('.')): z.write(n)\nz.close()\"",
        "python3 -c \"import zipfile,os,sys\nz=zipfile.ZipFile(sys.stdout.buffer,'w')"
        "\nfor n in sorted(os.listdir('.')): z.write(n)\nz.close()\" | cat > ../out.zip",
        "7z a -tzip ../out.zip . > /dev/null",
    };
    for (const char* script : scripts) {
        SCOPED_TRACE(script);
        const test::RunResult r = test::run(
            {.argv = {"/bin/sh", "-c",
                      std::string("rm -rf src out.zip && mkdir src && echo one > src/one.txt && "
                                  "echo two > src/two.txt && cd src && ") +
                          script},
             .dir = dir_});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string bytes = STUB + test::read_file(HostPath("out.zip"));
        ASSERT_TRUE(read(bytes));
        ASSERT_EQ(index_entry_count(), 2u);
        const std::vector<uint64_t> met = walk_offsets(bytes);
        ASSERT_EQ(met.size(), 2u);
        for (const uint64_t offset : met) {
            EXPECT_NE(index_entry_at(offset), nullptr) << offset;
        }
    }
}

// The four bytes of v, least significant first; and the eight.
std::string le(uint64_t v, int bytes) {
    std::string s;
    for (int i = 0; i < bytes; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// The end record of zip (without a comment) with its count and directory fields deferring to
// a ZIP64 end record and locator put in front of it.
std::string with_zip64_end(const std::string& zip, uint64_t count) {
    const std::size_t end = zip.rfind("PK\x05\x06");
    const uint32_t size = static_cast<uint32_t>(zip[end + 12] & 0xFF) |
                          static_cast<uint32_t>(zip[end + 13] & 0xFF) << 8;
    const uint32_t offset = static_cast<uint32_t>(zip[end + 16] & 0xFF) |
                            static_cast<uint32_t>(zip[end + 17] & 0xFF) << 8;
    std::string records = "PK\x06\x06" + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) +
                          le(count, 8) + le(count, 8) + le(size, 8) + le(offset, 8);
    records += "PK\x06\x07" + le(0, 4) + le(end, 8) + le(1, 4);
    records += "PK\x05\x06" + le(0, 4) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFFFFFF, 4) +
               le(0xFFFFFFFF, 4) + le(0, 2);
    return zip.substr(0, end) + records;
}

TEST(Index, TakesTheCountsOfAZip64EndRecord) {
    const std::string zip =
        test::make_zip({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}});
    ASSERT_TRUE(read(STUB + with_zip64_end(zip, 2)));
    expect_names({"a", "b"});
}

// A signed program's certificate table lies behind the archive, padded: the archive ends in
// front of it.
TEST(Index, EndsInFrontOfACertificateTable) {
    const std::string zip = test::make_zip({{.name = "a", .data = "1"}});
    const std::string bytes = STUB + zip + std::string(4, '\0') + "certificate bytes";
    read_index(read_string, const_cast<std::string*>(&bytes), STUB.size() + zip.size() + 4);
    ASSERT_TRUE(index_holds());
    expect_names({"a"});
}

// What does not hold together has no index: the walk alone then decides, as it always has.
TEST(Index, ArchivesThatDoNotHoldTogetherHaveNone) {
    const std::string zip =
        test::make_zip({{.name = "a", .data = "1"}, {.name = "b", .data = "22"}});
    const std::size_t end = zip.rfind("PK\x05\x06");
    const std::size_t directory = zip.find("PK\x01\x02");
    const auto patched = [&](std::size_t at, const std::string& bytes) {
        std::string z = zip;
        z.replace(at, bytes.size(), bytes);
        return z;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"no end record", zip.substr(0, end)},
        {"nothing", ""},
        {"cut inside the directory", zip.substr(0, directory + 10)},
        {"a count larger than the directory", patched(end + 10, le(3, 2) + le(3, 2))},
        {"a count smaller than the directory", patched(end + 8, le(1, 2) + le(1, 2))},
        {"a directory larger than the file", patched(end + 12, le(0x10000, 4))},
        {"a directory offset past its place", patched(end + 16, le(directory + 1, 4))},
        {"an entry without its signature", patched(directory, "PK\x09\x09")},
        {"a local header inside the directory", patched(directory + 46 + 42 + 1, le(directory, 4))},
        {"two entries of one local header", patched(directory + 46 + 1 + 42, le(0, 4))},
        {"a split archive", patched(end + 4, le(1, 2))},
        {"a size that defers to a missing ZIP64 record", patched(end + 12, le(0xFFFFFFFF, 4))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(read(STUB + c.bytes));
        EXPECT_EQ(index_entry_count(), 0u);
    }
    EXPECT_TRUE(read(STUB + zip)) << "the archive itself holds together";
}

}  // namespace
