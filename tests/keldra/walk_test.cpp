// walk_test.cpp - the walk over a bound ZIP: which records reach the callback, and how.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "keldra/names.h"
#include "keldra/paths.h"
#include "keldra/walk.h"
#include "tests/keldra/pe_head.h"
#include "tests/keldra/support.h"
#include "tests/support/zip.h"
#include "unzip/unzip.h"

namespace {

// What the recording callback saw of each member.
struct Seen {
    int16_t phase;
    std::string name, drive, dir, base, ext;  // the member's name and its parts (split_path)
    uint64_t packed_size;
    std::string data;  // the member's compressed bytes, consumed as the contract asks
    bool cut;          // name_cut
};

std::vector<Seen> seen;

void record(int16_t phase, MemberHeader& member) {
    Seen s{phase, "", "", "", "", "", 0, "", false};
    if (phase == PHASE_MEMBER) {
        s.cut = member.name_cut;
        s.name = member.name;
        char drive[3];
        char dir[PATH_SIZE];
        char base[PATH_SIZE];
        char ext[PATH_SIZE];
        split_path(member.name, drive, dir, base, ext, sizeof dir);
        s.drive = drive;
        s.dir = dir;
        s.base = base;
        s.ext = ext;
        s.packed_size = member.packed_size;
        // A chunk at a time, as far as the input goes: a size may claim gigabytes.
        char chunk[1 << 16];
        for (uint64_t left = member.packed_size; left != 0;) {
            const std::size_t n = in_read(chunk, left < sizeof chunk ? left : sizeof chunk);
            if (n == 0) {
                break;
            }
            s.data.append(chunk, n);
            left -= n;
        }
    }
    seen.push_back(s);
}

// Walks bytes and returns every phase seen.
std::vector<Seen> walk_all(const std::string& bytes) {
    seen.clear();
    in_open_memory(bytes.data(), bytes.size());
    MemberHeader member{};
    walk_archive(record, true, member);
    in_close();
    return seen;
}

// Walks bytes (a stub's bytes followed by an archive) and returns the member phases seen.
std::vector<Seen> walk(const std::string& bytes) {
    walk_all(bytes);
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
    const std::string zip = test::make_zip(
        {{.name = "docs/manual/read.me", .data = "abc"}, {.name = "C:\\x", .data = ""}});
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
    std::string zip = test::make_zip({{.name = "one", .data = "1"}}, "", false);
    zip += test::make_zip({{.name = "two", .data = "22"}});
    const auto members = walk(zip);
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[1].name, "two");
    EXPECT_EQ(members[1].data, "22");
}

TEST(Walk, DataDescriptorsExtraFieldsAndCommentsArePassedOver) {
    // A comment that holds what looks like a local header must not produce a member.
    const std::string fake = test::make_zip({{.name = "fake", .data = "f"}}, "", false);
    std::string comment = "PKPK" + fake + std::string(60000, 'c');
    const std::string zip =
        test::make_zip({{.name = "a", .data = "aaa", .extra = "XY\x02\x00zz", .descriptor = true},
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
    const std::string inner = test::make_zip({{.name = "in", .data = "i"}}, "", false);
    const std::string zip = test::make_zip({{.name = "outer",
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
        test::make_zip({{.name = "first", .data = "1"}, {.name = "second", .data = "2"}});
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
        walk(test::make_zip({{.name = long_name, .data = "x"}, {.name = "next", .data = "y"}}));
    ASSERT_EQ(members.size(), 2u);
    EXPECT_EQ(members[0].name, std::string(MAX_PATH - 1, 'n'));
    EXPECT_EQ(members[0].data, "x");
    EXPECT_EQ(members[1].name, "next");
}

// Regression: a cut name looked like a whole one, so a cut behind a separator became a
// directory member and a cut inside a component another file's name.
TEST(Walk, ANameThatIsNotWholeIsMarkedCut) {
    struct Case {
        std::string name;
        uint16_t flags;
        bool cut;
    };
    const Case cases[] = {
        {std::string(MAX_PATH - 1, 'n'), 0, false},
        {std::string(MAX_PATH, 'n'), 0, true},
        {std::string(MAX_PATH - 2, 'd') + "/file", 0, true},
        // Code page 437 grows in UTF-8: 2048 bytes of box corners need 6144.
        {std::string(2048, '\xC9'), 0, true},
        {std::string(1000, '\xC9'), 0, false},
        {std::string(MAX_PATH - 1, 'u'), FLAG_UTF8, false},
        {std::string("dir/\0file", 9), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 20) + "... of " + std::to_string(c.name.size()));
        const auto members = walk(test::make_zip(
            {{.name = c.name, .data = "x", .flags = c.flags}, {.name = "next", .data = "y"}}));
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].cut, c.cut);
        EXPECT_EQ(members[0].data, "x");
        EXPECT_FALSE(members[1].cut);
    }
}

// Regression: the extra field was passed over unread, so the Unicode Path field's name
// (0x7075) of a name stored in another code page never reached member_name.
TEST(Walk, TakesTheNameOfAUnicodePathFieldAndStaysInStep) {
    const std::string stored =
        "\x81"
        "ber.txt";  // "über.txt" in code page 437
    const std::string wanted =
        "\xC3\x9C"
        "ber/\xE6\x97\xA5.txt";
    const std::string field = test::unicode_path_field(stored, wanted);
    const std::string other("UT\x05\x00\x01\x02\x03\x04\x05", 9);
    struct Case {
        const char* what;
        std::string extra;
        std::string name;
    };
    const Case cases[] = {
        {"alone", field,
         "\xC3\x9C"
         "ber\\\xE6\x97\xA5.txt"},
        {"behind another field", other + field,
         "\xC3\x9C"
         "ber\\\xE6\x97\xA5.txt"},
        {"of another name", test::unicode_path_field("x", wanted),
         "\xC3\xBC"
         "ber.txt"},
        {"of version 2", field.substr(0, 4) + "\x02" + field.substr(5),
         "\xC3\xBC"
         "ber.txt"},
        {"claiming more than the field holds", field.substr(0, 2) + "\xFF\x00" + field.substr(4),
         "\xC3\xBC"
         "ber.txt"},
        {"too short for its head", std::string("up\x03\x00\x01\x00\x00", 7),
         "\xC3\xBC"
         "ber.txt"},
        {"with a name longer than a name can be",
         test::unicode_path_field(stored, std::string(PATH_SIZE + 1, 'u')),
         "\xC3\xBC"
         "ber.txt"},
        {"cut to a sub-field header", other + "up\x01",
         "\xC3\xBC"
         "ber.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto members = walk(test::make_zip(
            {{.name = stored, .data = "x", .extra = c.extra}, {.name = "next", .data = "y"}}));
        ASSERT_EQ(members.size(), 2u);
        EXPECT_EQ(members[0].name, c.name);
        EXPECT_FALSE(members[0].cut);
        EXPECT_EQ(members[0].data, "x");
        EXPECT_EQ(members[1].name, "next");
    }
}

// Regression: central directory headers, read in full and handed on, were more than the walk
// needs (the index holds what only they say): they are passed over, and only the local
// headers reach the callback.
TEST(Walk, CentralHeadersArePassedOverAndOnlyLocalHeadersComeThrough) {
    const std::string stored =
        "\x81"
        "ber.txt";
    const auto phases = walk_all(test::make_zip(
        {{.name = "bin/run.sh",
          .data = "#!",
          .made_by = 0x0314,
          .external_attributes = 0100755u << 16},
         {.name = stored, .data = "u", .extra = test::unicode_path_field(stored, "\xC3\xBC.txt")},
         {.name = std::string(PATH_SIZE, 'n'), .data = "n"}}));
    ASSERT_EQ(phases.size(), 5u);
    EXPECT_EQ(phases[1].name, "bin\\run.sh");
    EXPECT_EQ(phases[1].data, "#!");
    EXPECT_EQ(phases[2].name, "\xC3\xBC.txt");
    EXPECT_TRUE(phases[3].cut);
    EXPECT_EQ(phases[4].phase, PHASE_END);
}

// A local header whose sizes defer to its ZIP64 extra field gives them from there, and the walk
// goes on behind the data they give.
TEST(Walk, TakesTheSizesOfALocalZip64Field) {
    const auto le = [](uint64_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return s;
    };
    const std::string data = "zip64 data";
    struct Case {
        const char* what;
        std::string field;
        std::optional<uint32_t> packed, size;
        uint64_t want_packed;
    };
    const Case cases[] = {
        {"both sizes", std::string("\x01\x00\x10\x00", 4) + le(data.size(), 8) + le(data.size(), 8),
         0xFFFFFFFF, 0xFFFFFFFF, data.size()},
        {"the packed size alone", std::string("\x01\x00\x08\x00", 4) + le(data.size(), 8),
         0xFFFFFFFF, data.size(), data.size()},
        {"a field too short", std::string("\x01\x00\x04\x00", 4) + le(data.size(), 4), 0xFFFFFFFF,
         data.size(), 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto members = walk(test::make_zip({{.name = "big",
                                                   .data = data,
                                                   .packed_size = c.packed,
                                                   .size = c.size,
                                                   .extra = c.field},
                                                  {.name = "next", .data = "y"}}));
        ASSERT_GE(members.size(), 1u);
        EXPECT_EQ(members[0].packed_size, c.want_packed);
        if (c.want_packed == data.size()) {
            EXPECT_EQ(members[0].data, data);
            ASSERT_EQ(members.size(), 2u);
            EXPECT_EQ(members[1].name, "next");
        }
    }
}

TEST(Walk, CountsMembersAndWhatTheEndRecordsList) {
    struct Case {
        const char* what;
        std::string bytes;
        uint32_t seen;
        bool end_seen;
        uint64_t listed;
    };
    const std::string two =
        test::make_zip({{.name = "a", .data = "1"}, {.name = "b", .data = "2"}});
    const std::string one = test::make_zip({{.name = "c", .data = "3"}});
    const Case cases[] = {
        {"nothing", STUB, 0, false, 0},
        {"one archive", STUB + two, 2, true, 2},
        {"two archives", two + one, 3, true, 3},
        {"no central directory", test::make_zip({{.name = "a", .data = "1"}}, "", false), 1, false,
         0},
        {"end record cut short", two.substr(0, two.size() - 4), 2, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        walk(c.bytes);
        EXPECT_EQ(members_seen, c.seen);
        EXPECT_EQ(end_record_seen, c.end_seen);
        EXPECT_EQ(end_record_members, c.listed);
    }
}

// An end record that counts 0xFFFF members defers to the ZIP64 end record in front of it.
TEST(Walk, EndRecordCountOfFFFFTakesTheZip64Count) {
    const std::string member = test::make_zip({{.name = "a", .data = "1"}}, "", false);
    const auto le = [](uint64_t v, int bytes) {
        std::string s;
        for (int i = 0; i < bytes; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return s;
    };
    const std::string zip64_end = std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) +
                                  le(0, 4) + le(0, 4) + le(70000, 8) + le(70000, 8) + le(0, 8) +
                                  le(member.size(), 8);
    const std::string locator =
        std::string("PK\x06\x07", 4) + le(0, 4) + le(member.size(), 8) + le(1, 4);
    const auto end_record = [&](uint16_t count) {
        return std::string("PK\x05\x06", 4) + le(0, 4) + le(count, 2) + le(count, 2) + le(0, 4) +
               le(0xFFFFFFFF, 4) + le(0, 2);
    };
    walk(member + zip64_end + locator + end_record(0xFFFF));
    EXPECT_EQ(end_record_members, 70000u);
    walk(member + zip64_end + locator + end_record(7));
    EXPECT_EQ(end_record_members, 7u) << "a count of its own is the end record's";
    walk(member + end_record(0xFFFF));
    EXPECT_EQ(end_record_members, 0xFFFFu) << "no ZIP64 record to defer to";
    EXPECT_EQ(members_seen, 1u);
}

// The parts of a signed program that the walk passes over, set while it lives.
class SignedParts {
  public:
    SignedParts(uint64_t headers_end, uint64_t table, uint64_t table_end) {
        signed_headers_end = headers_end;
        certificate_offset = table;
        certificate_end = table_end;
    }
    ~SignedParts() {
        signed_headers_end = 0;
        certificate_offset = 0;
        certificate_end = 0;
    }
    SignedParts(const SignedParts&) = delete;
    SignedParts& operator=(const SignedParts&) = delete;
};

// Regression: a signed package's certificate table, which lies behind the archive, and its
// headers, two fields of which signing rewrites, were read in groups of four like the rest:
// a group there that looked like a ZIP record (the signature does not cover those bytes)
// made a member and an end record of its own.
TEST(Walk, PassesOverTheHeadersAndTheCertificateTableOfASignedProgram) {
    std::string headers = pe_head::Make({});
    headers.resize(0x400, '\0');
    headers.replace(0x200, 4, "PK\x03\x04");
    const std::string zip = test::make_zip({{.name = "real.txt", .data = "real"}});
    // A table that holds a whole archive of its own, on and off the grouping.
    const std::string fake = test::make_zip({{.name = "fake.txt", .data = "fake"}});
    const std::string table = std::string(8, '\0') + fake + "x" + fake + std::string(7, '\0');
    struct Case {
        const char* what;
        std::string in_front;  // the program's bytes in front of the table
        std::string behind;    // and behind it
    };
    const Case cases[] = {
        // Signing appends the table behind the archive, on an 8-byte boundary.
        {"behind the archive", headers + STUB + zip + std::string(7, '\0'), ""},
        // A stub that was signed before the archive was appended.
        {"in front of the archive", headers + STUB, zip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.in_front + table + c.behind;
        const SignedParts parts(0x400, c.in_front.size(), c.in_front.size() + table.size());
        const std::vector<Seen> members = walk(file);
        ASSERT_EQ(members.size(), 1u);
        EXPECT_EQ(members[0].name, "real.txt");
        EXPECT_EQ(members[0].data, "real");
        EXPECT_EQ(members_seen, 1u);
        EXPECT_EQ(end_record_members, 1u);
    }
}

// What prepare_pass notes for the walk comes from the program file's own headers.
TEST(Walk, TakesTheSignedPartsFromTheProgramsHeaders) {
    struct Case {
        const char* what;
        std::string head;
        uint64_t headers_end, table, table_end;
    };
    const Case cases[] = {
        {"signed", pe_head::Make({.certificate_offset = 0x9000, .certificate_size = 0x7F8}), 0x400,
         0x9000, 0x97F8},
        {"not signed", pe_head::Make({}), 0, 0, 0},
        {"headers off the grouping",
         pe_head::Make(
             {.headers_size = 0x3FE, .certificate_offset = 0x9000, .certificate_size = 8}),
         0, 0x9000, 0x9008},
        {"no PE program", "\x7F" + std::string("ELF") + std::string(200, '\0'), 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const SignedParts reset(1, 2, 3);
        note_signed_parts(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size());
        EXPECT_EQ(signed_headers_end, c.headers_end);
        EXPECT_EQ(certificate_offset, c.table);
        EXPECT_EQ(certificate_end, c.table_end);
    }
}

// The walk's input stands behind a member's data; what lies there decides.
TEST(DataDescriptor, IsFoundWhenItGivesTheHeadersSizes) {
    const auto le32 = [](uint32_t v) {
        std::string s;
        for (int i = 0; i < 4; ++i) {
            s += static_cast<char>((v >> (8 * i)) & 0xFF);
        }
        return s;
    };
    const std::string sig("PK\x07\x08", 4);
    const std::string next("PK\x03\x04\x14\x00\x00\x00", 8);
    struct Case {
        const char* what;
        std::string bytes;
        uint64_t packed, size;
        bool found;
        uint32_t crc;
    };
    const Case cases[] = {
        {"signed", sig + le32(0xABCD) + le32(5) + le32(9) + next, 5, 9, true, 0xABCD},
        {"unsigned", le32(0xABCD) + le32(5) + le32(9) + next, 5, 9, true, 0xABCD},
        {"sizes differ", sig + le32(0xABCD) + le32(5) + le32(8) + next, 5, 9, false, 0},
        {"cut short", sig + le32(0xABCD) + le32(5), 5, 9, false, 0},
        {"the next header", next + next, 5, 9, false, 0},
        {"empty, signed", sig + le32(0) + le32(0) + le32(0), 0, 0, true, 0},
        {"empty, unsigned: any eight zero bytes would do", le32(0) + le32(0) + le32(0), 0, 0, false,
         0},
        {"ZIP64, signed", sig + le32(0xABCD) + le32(0) + le32(1) + le32(9) + le32(1) + next,
         0x100000000ull, 0x100000009ull, true, 0xABCD},
        {"ZIP64, unsigned", le32(0xABCD) + le32(0) + le32(1) + le32(9) + le32(1) + next,
         0x100000000ull, 0x100000009ull, true, 0xABCD},
        {"ZIP64 sizes in 32-bit fields", sig + le32(0xABCD) + le32(0) + le32(9) + next,
         0x100000000ull, 0x100000009ull, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        in_open_memory(c.bytes.data(), c.bytes.size());
        uint32_t crc = 0;
        EXPECT_EQ(peek_data_descriptor(c.packed, c.size, crc), c.found);
        if (c.found) {
            EXPECT_EQ(crc, c.crc);
        }
        EXPECT_EQ(unzip_io.in.next, reinterpret_cast<const uint8_t*>(c.bytes.data()))
            << "nothing consumed";
        in_close();
    }
}

}  // namespace
