// pe_image_test.cpp - what the reader of a program file's headers takes for a signed
// Windows program, and what it does not take for one at all.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "keldra/pe_image.h"
#include "tests/keldra/pe_head.h"

namespace {

// Feeds hand-built program heads to pe_image::Read and checks which ones it accepts. Each head
// comes from pe_head::Make, is damaged or cut where a case needs it, and goes through a helper
// that passes the string's bytes and length. Accepted heads must give back the field values they
// were built from; refused ones must yield an empty optional.
std::optional<pe_image::Layout> read(const std::string& head) {
    return pe_image::Read(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
}

TEST(PeImage, ReadsTheHeadersSizeAndTheCertificateTable) {
    struct Case {
        const char* what;
        pe_head::Fields fields;
        bool is_signed;
    };
    // The table's offset alone makes a program signed: an offset of 0x10000 with size 0 still
    // counts. Five directories are the fewest that work, since the security directory has index 4.
    const Case cases[] = {
        {"unsigned", {}, false},
        {"signed", {.certificate_offset = 0x12340, .certificate_size = 0x5A8}, true},
        {"signed, 64-bit",
         {.pe32_plus = true, .certificate_offset = 0x80000, .certificate_size = 0x1000},
         true},
        {"a table without a size", {.certificate_offset = 0x10000}, true},
        {"the PE header further on", {.pe_offset = 0x400, .headers_size = 0x600}, false},
        {"five directories",
         {.directories = 5, .certificate_offset = 8, .certificate_size = 8},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto layout = read(pe_head::Make(c.fields));
        ASSERT_TRUE(layout.has_value());
        EXPECT_EQ(layout->headers_size, c.fields.headers_size);
        EXPECT_EQ(layout->certificate_offset, c.fields.certificate_offset);
        EXPECT_EQ(layout->certificate_size, c.fields.certificate_size);
        EXPECT_EQ(layout->Signed(), c.is_signed);
    }
}

TEST(PeImage, TakesNothingButAProgramWithASecurityDirectory) {
    const std::string pe = pe_head::Make({.certificate_offset = 0x2000, .certificate_size = 16});
    std::string no_mz = pe;
    no_mz[1] = 'X';
    std::string no_pe = pe;
    no_pe[0x81] = 'X';
    std::string other_magic = pe;
    // The optional header follows the 4-byte signature and the 20-byte file header, hence 24. With
    // this low byte the magic is neither 0x10B nor 0x20B.
    other_magic[0x80 + 24] = 0x07;
    std::string far_header = pe;
    // Near the top of 32 bits, so a bounds check that added in 32 bits would wrap: 0xFFFFFFF0 + 24
    // becomes 8 and would seem to lie inside the head.
    pe_head::Put(far_header, 0x3C, 0xFFFFFFF0u, 4);
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"an ELF program", std::string("\x7F"
                                       "ELF\x02\x01\x01",
                                       7) +
                               std::string(200, '\0')},
        {"no MZ", no_mz},
        {"no PE signature", no_pe},
        {"an optional header of another kind", other_magic},
        {"a PE header beyond the head", far_header},
        {"cut inside the directories", pe.substr(0, pe.size() - 100)},
        {"four directories", pe_head::Make({.directories = 4})},
        {"the PE header beyond the bytes read",
         pe_head::Make({.pe_offset = pe_image::kHeadSize, .headers_size = 0x2000})},
    };
    for (const auto& [what, head] : cases) {
        SCOPED_TRACE(what);
        // At most kHeadSize bytes are handed over, so a PE header placed exactly at kHeadSize
        // starts just past them.
        const std::string bytes = head.substr(0, std::min(head.size(), pe_image::kHeadSize));
        EXPECT_FALSE(read(bytes).has_value());
    }
}

}  // namespace
