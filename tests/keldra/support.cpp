// support.cpp - helpers of keldra's tests.
#include "tests/keldra/support.h"

#include <ctime>
#include <filesystem>

#include "tests/support/files.h"

namespace fs = std::filesystem;

std::string stub_path() {
    return KELDRA_STUB;
}
std::string mksfx_path() {
    return KELDRA_MKSFX;
}
std::string fixture_dir() {
    return KELDRA_FIXTURE_DIR;
}

void make_package(const std::string& path, const std::string& zip) {
    // Made beside its name and renamed over it: the package a test ran just before may still
    // be busy as a program for a moment after its exit (Linux lets the program file of a
    // process that had threads go a little later), and a busy program file cannot be
    // written, only replaced.
    const std::string made = path + ".new";
    test::write_file(made, test::read_file(stub_path()) + zip);
    fs::permissions(made, fs::perms::owner_all, fs::perm_options::add);
    fs::rename(made, path);
}

test::RunResult run_program(const std::vector<std::string>& argv, const std::string& input,
                            const std::string& cwd) {
    return test::run({.argv = argv, .input = input, .dir = cwd, .env = {{"TZ", TEST_TZ}}});
}

long long dos_time_in_test_tz(uint16_t dos_date, uint16_t dos_time) {
    std::tm tm{};
    // DOS years count from 1980 and tm years from 1900: 2003 is stored as 23 and becomes 103.
    tm.tm_year = 80 + (dos_date >> 9);
    tm.tm_mon = ((dos_date >> 5) & 15) - 1;
    tm.tm_mday = dos_date & 31;
    tm.tm_hour = dos_time >> 11;
    tm.tm_min = (dos_time >> 5) & 63;
    // DOS keeps seconds in steps of two, so 28 stands for 56.
    tm.tm_sec = (dos_time & 31) * 2;
    // timegm reads the fields as UTC; the zone lies east, so its offset is subtracted: 12:34:56
    // there is 07:04:56 UTC.
    return static_cast<long long>(timegm(&tm)) - TEST_TZ_OFFSET;
}
