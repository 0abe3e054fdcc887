// dostime_test.cpp - the packed DOS date and time: its bit layout, both ways.
#include "platform/dostime.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(DosDateTime, PacksTheFieldsIntoTheirBits) {
    struct Case {
        const char* what;
        TDosDateTime fields;
        std::uint32_t packed;
    } cases[] = {
        {"the earliest", {1980, 1, 1, 0, 0, 0}, 0x00210000},
        {"1997-06-15 13:45:30", {1997, 6, 15, 13, 45, 30}, 0x22CF6DAF},
        {"the latest", {2107, 12, 31, 23, 59, 58}, 0xFF9FBF7D},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto packed = static_cast<std::int32_t>(c.packed);
        EXPECT_EQ(PackDosDateTime(c.fields), packed);
        EXPECT_EQ(DosDateWord(c.fields), c.packed >> 16);
        EXPECT_EQ(DosTimeWord(c.fields), c.packed & 0xFFFF);
        EXPECT_EQ(JoinDosDateTime(DosDatePart(packed), DosTimePart(packed)), packed);
        EXPECT_TRUE(UnpackDosDateTime(packed) == c.fields);
        EXPECT_TRUE(UnpackDosDateTime(DosDatePart(packed), DosTimePart(packed)) == c.fields);
    }
}

TEST(DosDateTime, PackingKeepsWhatTheBitsCanHold) {
    struct Case {
        const char* what;
        TDosDateTime fields;
        TDosDateTime read_back;
    } cases[] = {
        {"an odd second is stored halved", {2001, 2, 3, 4, 5, 7}, {2001, 2, 3, 4, 5, 6}},
        {"a year before 1980 is the earliest time", {1979, 12, 31, 23, 59, 59}, {}},
        {"a year after 2107 is 2107", {2200, 3, 4, 5, 6, 8}, {2107, 3, 4, 5, 6, 8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(UnpackDosDateTime(PackDosDateTime(c.fields)) == c.read_back);
    }
    EXPECT_EQ(kFirstDosDateTime, PackDosDateTime({}));
}

// The fields come back as the bits hold them, impossible ones too: whether a
// date exists is for the file services and DosDateTimeToFileTime to decide.
TEST(DosDateTime, UnpacksImpossibleFieldsUnchanged) {
    const TDosDateTime t = UnpackDosDateTime(0x01A0, 0xFFFF);  // month 13, day 0
    EXPECT_EQ(t.Year, 1980u);
    EXPECT_EQ(t.Month, 13u);
    EXPECT_EQ(t.Day, 0u);
    EXPECT_EQ(t.Hour, 31u);
    EXPECT_EQ(t.Minute, 63u);
    EXPECT_EQ(t.Second, 62u);
}

}  // namespace
