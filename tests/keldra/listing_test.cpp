// listing_test.cpp - the percentage saved, and the member and totals lines of the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "unzip/unzip.h"

namespace {

// Pins the whole percentage for ordinary, tiny, empty and very large sizes. A packed size above
// the original, such as 11 for 10, gives 0 instead of a negative saving that would wrap in an
// unsigned result. A size of 0 gives 0 too, so the division needs a guard.
TEST(SavedPercent, FollowsTheTable) {
    struct Case {
        uint64_t size, packed;
        uint16_t percent;
    };
    // The rounding is neither to the nearest nor plainly upward: 3 packed to 2 saves 33.3% and
    // must give 34, while 10000 packed to 9999 saves 0.01% and must give 0. The last row has the
    // largest uint64_t, where multiplying the size by 100 in 64 bits would overflow.
    static const Case cases[] = {
        {1000, 250, 75},
        {3, 2, 34},
        {7, 1, 86},
        {100, 99, 1},
        {10000, 9999, 0},
        {1001, 1, 100},
        {10, 11, 0},
        {0, 0, 0},
        {5000000, 0, 100},
        {4294967295u, 0, 100},
        {4294967295u, 4294967295u, 0},
        {4294967295u, 2147483648u, 50},
        {10000000000ull, 2500000000ull, 75},
        {18446744073709551615ull, 0, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " " + std::to_string(c.packed));
        EXPECT_EQ(saved_percent(c.size, c.packed), c.percent);
    }
}

// A member of the given sizes and flags; the stream holds bytes the listing does not read.
class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        member_ = MemberHeader{};
        // The sums and the encrypted mark are globals that list_member updates, so without this
        // reset they would carry over from one test to the next.
        member_count = 0;
        total_size = 0;
        total_packed = 0;
        encrypted_seen = false;
        dialog_window = nullptr;
        in_open_memory(data_, sizeof data_);
    }
    void TearDown() override { in_close(); }

    // Feeds one member to list_member as a walk would; fields not set here stay zero from SetUp.
    // The copy has no bound, so a name must fit member_.name with its terminator; the longest one
    // used has 900 bytes.
    void list(const char* name, uint64_t size, uint64_t packed, uint16_t flags) {
        member_.flags = flags;
        member_.packed_size = packed;
        member_.size = size;
        std::strcpy(member_.name, name);
        list_member(PHASE_MEMBER, member_);
    }

    MemberHeader member_;
    uint8_t data_[64] = {};
};

// Both sizes are right-aligned in 12 columns. The bytes C3 B8 are one character in UTF-8 and
// replace the blank after the last label, so marked and unmarked names start in the same column.
TEST_F(Listing, MemberLinesAlignTheSizesAndMarkEncryptedMembers) {
    list("DOCS\\READ.ME", 1234, 567, 0);
    EXPECT_STREQ(line_text, "Size:        1234 Compressed:         567 Component: DOCS/READ.ME");
    list("SECRET.TXT", 4000000000u, 7, FLAG_ENCRYPTED);
    EXPECT_STREQ(line_text,
                 "Size:  4000000000 Compressed:           7 Component:\xC3\xB8SECRET.TXT");
    EXPECT_EQ(member_count, 2);
    EXPECT_TRUE(encrypted_seen);
    // 567 + 7: an encrypted member counts towards the totals like any other.
    EXPECT_EQ(total_packed, 574u);
}

// Regression: the totals were 32-bit and wrapped past 4 GiB.
TEST_F(Listing, TotalsGoPastFourGigabytes) {
    list("A", 4294967295u, 4000000000u, 0);
    list("B", 4294967295u, 294967295u, 0);
    EXPECT_STREQ(line_text, "Size:  4294967295 Compressed:   294967295 Component: B");
    // The totals come from the sums: 2 * 4294967295 = 8589934590 original, and 4000000000 +
    // 294967295 = 4294967295 packed, which is half.
    list_member(PHASE_END, member_);
    EXPECT_STREQ(line_text,
                 "Original: 8589934590         Compressed: 4294967295   Ratio: 50%"
                 "                    2 Files ");
}

TEST_F(Listing, MemberLineOfALongNameIsCutToTheLineBuffer) {
    const std::string name(300, 'n');
    list(name.c_str(), 1, 1, 0);
    EXPECT_EQ(std::strlen(line_text), LINE_TEXT_CHARS);
    // The text before the name takes 53 characters: 5 + 12 + 11 for the labels with their leading
    // blanks, 12 for each number, and 1 for the mark or blank.
    EXPECT_EQ(std::string(line_text).substr(0, 53),
              "Size:           1 Compressed:           1 Component: ");
}

// The line holds as many characters of any script, cut in front of a character.
TEST_F(Listing, MemberLineIsCutAtAWholeCharacter) {
    std::string name;
    for (int i = 0; i < 300; ++i) {
        name += "\xE6\x97\xA5";  // a three-byte character
    }
    list(name.c_str(), 1, 1, 0);
    // The limit counts characters, not bytes: 53 of one byte, then three bytes for each one left.
    // The name's 300 characters must outnumber that room, or nothing would be cut.
    EXPECT_EQ(std::strlen(line_text), 53 + (LINE_TEXT_CHARS - 53) * 3);
    EXPECT_EQ(std::string(line_text).substr(std::strlen(line_text) - 3), "\xE6\x97\xA5");
}

// The listing reads no member's data: the walk or the index passes over it (plan.h).
TEST_F(Listing, ListingLeavesTheInputAlone) {
    list("A", 10, 40, 0);
    // All 64 bytes are still there to read; passing over the member's 40 packed bytes would have
    // left 24.
    EXPECT_EQ(in_read(data_, 64), 64u);
}

// Members of 4 GiB and more show their whole sizes.
TEST_F(Listing, MemberLinesShowSizesPastFourGigabytes) {
    list("BIG.ISO", 4617089843ull, 4400000000ull, 0);
    EXPECT_STREQ(line_text, "Size:  4617089843 Compressed:  4400000000 Component: BIG.ISO");
    list("HUGE", 1234567890123ull, 5, 0);
    EXPECT_STREQ(line_text, "Size: 1234567890123 Compressed:           5 Component: HUGE");
    list_member(PHASE_END, member_);
    EXPECT_STREQ(line_text,
                 "Original: 1239184979966         Compressed: 4400000005   Ratio: 100%"
                 "                    2 Files ");
}

TEST_F(Listing, TotalsLineKeepsItsColumnsAndTheNote) {
    list("A", 1000, 250, 0);
    list_member(PHASE_END, member_);
    EXPECT_STREQ(line_text,
                 "Original:    1000         Compressed:     250   Ratio: 75%"
                 "                    1 Files ");
    // PHASE_END does not clear the sums, so this member joins the first: the count becomes 2, its
    // zero sizes leave the ratio at 75%, and its flag brings the note.
    list("B", 0, 0, FLAG_ENCRYPTED);
    list_member(PHASE_END, member_);
    EXPECT_STREQ(line_text,
                 "Original:    1000         Compressed:     250   Ratio: 75%"
                 "                    2 Files \xC3\xB8 Marks encrypted files - Not Supported");
}

// Regression: numbers of eight digits and more (nine in a package of 200 MB, three in a
// saving of 100%) ran into the labels in front of them ("Original:213256113").
TEST_F(Listing, NumbersWiderThanTheirColumnsStayApartFromTheirLabels) {
    struct Case {
        uint64_t size, packed;
        const char* totals;
    };
    // Sizes have 8 columns on this line: 9999999 keeps a blank from the padding, while 12345678
    // fills them and needs one added. The ratio likewise needs one at 100.
    static const Case cases[] = {
        {9999999, 999999,
         "Original: 9999999         Compressed:  999999   Ratio: 90%                    1 Files "},
        {12345678, 1234567,
         "Original: 12345678         Compressed: 1234567   Ratio: 90%                    1 Files "},
        {213256113, 49888831,
         "Original: 213256113         Compressed: 49888831   Ratio: 77%                    1 "
         "Files "},
        {5000, 0,
         "Original:    5000         Compressed:       0   Ratio: 100%                    1 Files "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // SetUp runs once for the test, not for each row, so the sums are cleared here to keep
        // every totals line to one member.
        member_count = 0;
        total_size = 0;
        total_packed = 0;
        list("A", c.size, c.packed, 0);
        list_member(PHASE_END, member_);
        EXPECT_STREQ(line_text, c.totals);
    }
    list("B", 123456789012ull, 1, 0);
    EXPECT_STREQ(line_text, "Size: 123456789012 Compressed:           1 Component: B");
}

// Whether a text fits a control a given number of characters wide: the test's TextFitsU.
std::size_t fits_width;
// The callback gets no context besides the window, which is ignored, so the width comes through a
// global. Counting bytes is enough because the text is ASCII.
BOOL fits(HWND, LPCSTR text) {
    return std::strlen(text) <= fits_width ? TRUE : FALSE;
}

TEST(ShortenBlankRuns, ShortensTheLongestRunFirstUntilTheTextFits) {
    const char* const totals =
        "Original: 213256113         Compressed: 49888831   Ratio: 77%"
        "                15224 Files ";
    struct Case {
        std::size_t width;
        const char* shown;
    };
    // The text is 89 characters long with blank runs of 9, 3 and 16. For 82 the run of 16 alone
    // drops to 9; for 70 the three are evened out at 3. Each run keeps one blank, so for 10 the
    // result is 64 long and still does not fit.
    static const Case cases[] = {
        {200,
         "Original: 213256113         Compressed: 49888831   Ratio: 77%                15224 "
         "Files "},
        {82,
         "Original: 213256113         Compressed: 49888831   Ratio: 77%         15224 "
         "Files "},
        {70, "Original: 213256113   Compressed: 49888831   Ratio: 77%   15224 Files "},
        {10, "Original: 213256113 Compressed: 49888831 Ratio: 77% 15224 Files "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        fits_width = c.width;
        char out[LINE_TEXT_SIZE];
        shorten_blank_runs(totals, out, nullptr, fits);
        EXPECT_STREQ(out, c.shown);
    }
}

// With no member between the two phases the count is still 0, and the end shows this text in place
// of the totals.
TEST_F(Listing, NoMemberIsNotABoundZipFile) {
    list_member(PHASE_BEGIN, member_);
    list_member(PHASE_END, member_);
    EXPECT_STREQ(line_text, "Not A Bound Zip File");
}

}  // namespace
