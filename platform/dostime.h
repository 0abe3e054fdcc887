// dostime.h - the packed DOS date and time: its fields to and from the date and time words.
//
// The one place that knows the bit layout. The date word holds the years since
// 1980 in bits 15-9, the month in 8-5 and the day in 4-0; the time word the
// hours in 15-11, the minutes in 10-5 and the seconds halved in 4-0. Packed
// into 32 bits (the file services, the archive format) the date word is the
// high half. The time is local time; the fields are not checked here: the
// file backends and DosDateTimeToFileTime decide what they accept.
#pragma once

#include <cstdint>

struct TDosDateTime {
    unsigned Year = 1980;  // 1980 to 2107
    unsigned Month = 1;    // 1 to 12 (the field holds 0 to 15)
    unsigned Day = 1;      // 1 to 31 (the field holds 0 to 31)
    unsigned Hour = 0;     // 0 to 23 (the field holds 0 to 31)
    unsigned Minute = 0;   // 0 to 59 (the field holds 0 to 63)
    unsigned Second = 0;   // 0 to 59; stored halved, so an odd second reads back one less

    friend bool operator==(const TDosDateTime&, const TDosDateTime&) = default;
};

// Each field is cut to the width of its bits; a year before 1980 packs as 1980.
constexpr std::uint16_t DosDateWord(const TDosDateTime& t) {
    const unsigned years = t.Year < 1980 ? 0 : (t.Year - 1980) & 0x7Fu;
    return static_cast<std::uint16_t>(years << 9 | (t.Month & 0x0Fu) << 5 | (t.Day & 0x1Fu));
}
constexpr std::uint16_t DosTimeWord(const TDosDateTime& t) {
    return static_cast<std::uint16_t>((t.Hour & 0x1Fu) << 11 | (t.Minute & 0x3Fu) << 5 |
                                      (t.Second / 2 & 0x1Fu));
}

// The 32-bit form: the date word high, the time word low.
constexpr std::int32_t JoinDosDateTime(std::uint16_t date, std::uint16_t time) {
    return static_cast<std::int32_t>(std::uint32_t{date} << 16 | time);
}
constexpr std::uint16_t DosDatePart(std::int32_t packed) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(packed) >> 16);
}
constexpr std::uint16_t DosTimePart(std::int32_t packed) {
    return static_cast<std::uint16_t>(static_cast<std::uint32_t>(packed) & 0xFFFFu);
}

constexpr TDosDateTime UnpackDosDateTime(std::uint16_t date, std::uint16_t time) {
    TDosDateTime t;
    t.Year = 1980u + (date >> 9);
    t.Month = (date >> 5) & 0x0Fu;
    t.Day = date & 0x1Fu;
    t.Hour = time >> 11;
    t.Minute = (time >> 5) & 0x3Fu;
    t.Second = (time & 0x1Fu) * 2u;
    return t;
}
constexpr TDosDateTime UnpackDosDateTime(std::int32_t packed) {
    return UnpackDosDateTime(DosDatePart(packed), DosTimePart(packed));
}

// 1980-01-01 00:00:00, the earliest time there is: what a time before 1980,
// or one that cannot be read, becomes.
constexpr std::int32_t kFirstDosDateTime = JoinDosDateTime(1 << 5 | 1, 0);

// Packs a host's broken-down local time: a year before 1980 gives
// kFirstDosDateTime, a year after 2107 packs as 2107.
constexpr std::int32_t PackDosDateTime(TDosDateTime t) {
    if (t.Year < 1980)
        return kFirstDosDateTime;
    if (t.Year > 2107)
        t.Year = 2107;
    return JoinDosDateTime(DosDateWord(t), DosTimeWord(t));
}
