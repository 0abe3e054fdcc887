// listing_test.cpp - the percentage saved, and the member and totals lines of the listing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "unzip/unzip.h"

namespace {

TEST(SavedPercent, FollowsTheTable) {
    struct Case {
        uint64_t size, packed;
        uint16_t percent;
    };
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

// A local header of the given sizes and flags; the stream holds its packed bytes.
class Listing : public ::testing::Test {
  protected:
    void SetUp() override {
        std::memset(&header_, 0, sizeof header_);
        member_count = 0;
        total_size = 0;
        total_packed = 0;
        encrypted_seen = false;
        dialog_window = nullptr;
        in_open_memory(data_, sizeof data_);
    }
    void TearDown() override { in_close(); }

    void list(const char* name, uint32_t size, uint32_t packed, uint16_t flags) {
        header_.bytes[6] = static_cast<uint8_t>(flags);
        for (int i = 0; i < 4; ++i) {
            header_.bytes[18 + i] = static_cast<uint8_t>(packed >> (8 * i));
            header_.bytes[22 + i] = static_cast<uint8_t>(size >> (8 * i));
        }
        std::strcpy(member_name, name);
        list_member(PHASE_MEMBER, header_);
    }

    MemberHeader header_;
    uint8_t data_[64] = {};
};

TEST_F(Listing, MemberLinesAlignTheSizesAndMarkEncryptedMembers) {
    list("DOCS\\READ.ME", 1234, 567, 0);
    EXPECT_STREQ(line_text, "Size:        1234 Compressed:         567 Component: DOCS/READ.ME");
    list("SECRET.TXT", 4000000000u, 7, FLAG_ENCRYPTED);
    EXPECT_STREQ(line_text,
                 "Size:  4000000000 Compressed:           7 Component:\xC3\xB8SECRET.TXT");
    EXPECT_EQ(member_count, 2);
    EXPECT_TRUE(encrypted_seen);
    EXPECT_EQ(total_packed, 574u);
}

// Regression: the totals were 32-bit and wrapped past 4 GiB.
TEST_F(Listing, TotalsGoPastFourGigabytes) {
    list("A", 4294967295u, 4000000000u, 0);
    list("B", 4294967295u, 294967295u, 0);
    EXPECT_STREQ(line_text, "Size:  4294967295 Compressed:   294967295 Component: B");
    list_member(PHASE_END, header_);
    EXPECT_STREQ(line_text,
                 "Original:8589934590         Compressed:4294967295   Ratio: 50%"
                 "                    2 Files ");
}

TEST_F(Listing, MemberLineOfALongNameIsCutToTheLineBuffer) {
    const std::string name(300, 'n');
    list(name.c_str(), 1, 1, 0);
    EXPECT_EQ(std::strlen(line_text), LINE_TEXT_CHARS);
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
    EXPECT_EQ(std::strlen(line_text), 53 + (LINE_TEXT_CHARS - 53) * 3);
    EXPECT_EQ(std::string(line_text).substr(std::strlen(line_text) - 3), "\xE6\x97\xA5");
}

TEST_F(Listing, ListingSkipsTheMembersData) {
    list("A", 10, 40, 0);
    EXPECT_EQ(in_read(data_, 64), 24u);
}

TEST_F(Listing, TotalsLineKeepsItsColumnsAndTheNote) {
    list("A", 1000, 250, 0);
    list_member(PHASE_END, header_);
    EXPECT_STREQ(line_text,
                 "Original:    1000         Compressed:     250   Ratio: 75%"
                 "                    1 Files ");
    list("B", 0, 0, FLAG_ENCRYPTED);
    list_member(PHASE_END, header_);
    EXPECT_STREQ(line_text,
                 "Original:    1000         Compressed:     250   Ratio: 75%"
                 "                    2 Files \xC3\xB8 Marks encrypted files - Not Supported");
}

TEST_F(Listing, NoMemberIsNotABoundZipFile) {
    list_member(PHASE_BEGIN, header_);
    list_member(PHASE_END, header_);
    EXPECT_STREQ(line_text, "Not A Bound Zip File");
}

}  // namespace
