// walk_test.cpp - the walk over a bound ZIP: which records reach the callback, and how.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "keldra/keldra.h"
#include "tests/keldra/support.h"
#include "unzip/unzip.h"

namespace {

// What the recording callback saw of each member.
struct Seen {
    int16_t phase;
    std::string name, drive, dir, base, ext;
    uint32_t packed_size;
    std::string data;  // the member's compressed bytes, consumed as the contract asks
};

std::vector<Seen> seen;

void record(int16_t phase, MemberHeader& header) {
    Seen s{phase, "", "", "", "", "", 0, ""};
    if (phase == PHASE_MEMBER) {
        s.name = member_name;
        s.drive = name_drive;
        s.dir = name_dir;
        s.base = name_base;
        s.ext = name_ext;
        s.packed_size = header_packed_size(header);
        s.data.resize(s.packed_size);
        s.data.resize(in_read(s.data.data(), s.packed_size));
    }
    seen.push_back(s);
}

// Walks bytes (a stub's bytes followed by an archive) and returns the member phases seen.
std::vector<Seen> walk(const std::string& bytes) {
    seen.clear();
    in_open_memory(bytes.data(), bytes.size());
    walk_archive(record);
    in_close();
    EXPECT_GE(seen.size(), 2u);
    if (seen.size() >= 2) {
        EXPECT_EQ(seen.front().phase, PHASE_BEGIN);
        EXPECT_EQ(seen.back().phase, PHASE_END);
        seen.erase(seen.begin());
        seen.pop_back();
    }
    for (const Seen& s : seen) {
        EXPECT_EQ(s.phase, PHASE_MEMBER);
    }
    return seen;
}

// Program bytes in front of the archive: a multiple of 4 with signatures off the grouping.
const std::string STUB = std::string("MZ\x90\x00PKPK-PK\x03\x04...\x00PK", 20);

TEST(Walk, AStubWithNothingBoundHasNoMember) {
    EXPECT_TRUE(walk(STUB).empty());
    EXPECT_TRUE(walk("").empty());
}

TEST(Walk, MembersComeInLocalHeaderOrderWithTheirNamesSplit) {
    const std::string zip =
        make_zip({{.name = "docs/manual/read.me", .data = "abc"}, {.name = "C:\\x", .data = ""}});
    const auto members = walk(STUB + zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, "docs\\manual\\read.me");
    EXPECT_EQ(members[0].dir, "docs\\manual\\");
    EXPECT_EQ(members[0].base, "read");
    EXPECT_EQ(members[0].ext, ".me");
    EXPECT_EQ(members[0].data, "abc");
    EXPECT_EQ(members[1].drive, "C:");
    EXPECT_EQ(members[1].base, "x");
}

TEST(Walk, LocalHeadersTheCentralDirectoryDoesNotListStillCount) {
    std::string zip = make_zip({{.name = "one", .data = "1"}}, "", false);
    zip += make_zip({{.name = "two", .data = "22"}});
    const auto members = walk(zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].name, "two");
    EXPECT_EQ(members[1].data, "22");
}

TEST(Walk, DataDescriptorsExtraFieldsAndCommentsArePassedOver) {
    // A comment that holds what looks like a local header must not produce a member.
    const std::string fake = make_zip({{.name = "fake", .data = "f"}}, "", false);
    std::string comment = "PKPK" + fake + std::string(60000, 'c');
    const std::string zip =
        make_zip({{.name = "a", .data = "aaa", .extra = "XY\x02\x00zz", .descriptor = true},
                  {.name = "b", .data = "bb"}},
                 comment);
    const auto members = walk(zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].data, "aaa");
    EXPECT_EQ(members[1].name, "b");
}

TEST(Walk, SizesAfterTheDataLeaveTheDataToTheGroupedScan) {
    // With packed_size 0 the member's bytes are read in groups of four, so a local header
    // inside them (at a 4-aligned spot behind the header) is taken for a member.
    const std::string inner = make_zip({{.name = "in", .data = "i"}}, "", false);
    const std::string zip = make_zip({{.name = "outer",
                                       .data = "",
                                       .flags = FLAG_DATA_DESCRIPTOR,
                                       .payload = std::string(4, '\0') + inner,
                                       .packed_size = 0}});
    const auto members = walk(zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].packed_size, 0u);
    EXPECT_EQ(members[1].name, "in");
}

TEST(Walk, TruncatedRecordsEndTheWalk) {
    const std::string zip =
        make_zip({{.name = "first", .data = "1"}, {.name = "second", .data = "2"}});
    const std::size_t second = zip.find("PK\x03\x04", 4);
    struct Case {
        std::size_t cut;
        std::size_t members;
    };
    const Case cases[] = {
        {second + 2, 1},  {second + 10, 1}, {second + 30, 1},
        {second + 33, 1}, {second + 36, 2}, {zip.size() - 3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cut);
        EXPECT_EQ(walk(zip.substr(0, c.cut)).size(), c.members);
    }
}

TEST(Walk, OverlongNamesAreCutAndTheWalkStaysInStep) {
    const std::string long_name(MAX_PATH + 100, 'n');
    const auto members =
        walk(make_zip({{.name = long_name, .data = "x"}, {.name = "next", .data = "y"}}));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, std::string(MAX_PATH - 1, 'n'));
    EXPECT_EQ(members[0].data, "x");
    EXPECT_EQ(members[1].name, "next");
}

}  // namespace
