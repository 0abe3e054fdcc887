// support.h - helpers of keldra's tests: ZIP archives made byte by byte, packages made from
// the built stub, and the stub run in a time zone of the tests' own. The directories, files
// and processes come from tests/support.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/process.h"

// One member of an archive made by make_zip.
struct ZipMember {
    std::string name{};  // the stored name bytes, "/" as separator
    std::string data{};  // the uncompressed data
    // 0: stored; 8: deflated here (with zlib); any other method stores payload as given.
    uint16_t method = 0;
    uint16_t flags = 0;
    uint16_t dos_time = 12 << 11 | 34 << 5 | 28;           // 12:34:56
    uint16_t dos_date = (2003 - 1980) << 9 | 4 << 5 | 15;  // 2003-04-15
    std::optional<std::string> payload{};  // compressed bytes as stored, instead of the method's
    std::optional<uint32_t> crc32{};       // header values that differ from the data's
    std::optional<uint32_t> packed_size{};
    std::optional<uint32_t> size{};
    std::string extra{};                         // in the local and the central header
    std::optional<std::string> central_extra{};  // in the central header, when it differs
    bool descriptor = false;           // a data descriptor ("PK" 7 8, CRC, sizes) follows the data
    bool descriptor_signature = true;  // the descriptor begins with "PK" 7 8
    uint16_t made_by = 20;             // central header: version made by (system in the high byte)
    uint32_t external_attributes = 0;  // central header: for Unix, st_mode in the high 16 bits
};

// A Unicode Path extra field (0x7075, version 1) giving name for the stored name stored.
std::string unicode_path_field(const std::string& stored, const std::string& name);

// A ZIP archive of members in order, with a central directory and an end record carrying
// comment (without either when central is false).
std::string make_zip(const std::vector<ZipMember>& members, const std::string& comment = "",
                     bool central = true);
// DEFLATE (raw, as in ZIP) of data, made by zlib.
std::string deflate_raw(const std::string& data);
uint32_t crc32_of(const std::string& data);

// The built stub and mksfx.
std::string stub_path();
std::string mksfx_path();
// The directory of the real legacy ZIP archives.
std::string fixture_dir();

// Writes the stub followed by zip to path and makes it executable.
void make_package(const std::string& path, const std::string& zip);

// The time zone the programs run in: 5:30 east of UTC, no daylight saving.
constexpr const char* TEST_TZ = "KLD-5:30";
constexpr long TEST_TZ_OFFSET = 5 * 3600 + 30 * 60;

// Runs argv in cwd with input on stdin and TZ set to TEST_TZ (test::run).
test::RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                            const std::string& cwd);

// Seconds since 1970 of an MS-DOS date and time taken as local time of TEST_TZ.
long long dos_time_in_test_tz(uint16_t dos_date, uint16_t dos_time);
