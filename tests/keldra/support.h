// support.h - helpers of keldra's tests: packages made from the built stub, and the stub run
// in a time zone of the tests' own. The directories, files, processes and ZIP archives made
// byte by byte come from tests/support.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/process.h"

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
