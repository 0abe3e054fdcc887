// layout_test.cpp - the post-link check of primer's program file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "primer/payload.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class LayoutCheckTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        file_ = fs::path(dir_) / "program";
    }
    // Writes size filler bytes with the marker at each offset given.
    void Write(std::size_t size, std::initializer_list<std::size_t> markers) {
        std::string bytes(size, 'x');
        for (std::size_t at : markers)
            bytes.replace(at, MarkerSize, reinterpret_cast<const char*>(Marker), MarkerSize);
        test::write_file(file_.string(), bytes);
    }
    int Check() {
        return test::run({.argv = {CMAKE_PROGRAM, "-DPROGRAM=" + file_.string(),
                                   "-DSCAN_START_OFFSET=" + std::to_string(ScanStartOffset), "-P",
                                   LAYOUT_SCRIPT}})
            .exit_code;
    }
    fs::path file_;
};

}  // namespace

TEST_F(LayoutCheckTest, PadsAProgramNoLongerThanTheScanStartOffset) {
    Write(1000, {100});
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(fs::file_size(file_), static_cast<std::uintmax_t>(ScanStartOffset) + 1);
}

TEST_F(LayoutCheckTest, AcceptsMarkersBelowTheOffsetAndLeavesTheFileAlone) {
    Write(ScanStartOffset + 5000, {10, static_cast<std::size_t>(ScanStartOffset) - 1});
    EXPECT_EQ(Check(), 0);
    EXPECT_EQ(fs::file_size(file_), static_cast<std::uintmax_t>(ScanStartOffset) + 5000);
}

TEST_F(LayoutCheckTest, FailsAndRemovesAProgramWithAMarkerAtOrBeyondTheOffset) {
    for (std::size_t at : {static_cast<std::size_t>(ScanStartOffset),
                           static_cast<std::size_t>(ScanStartOffset) + 4321}) {
        SCOPED_TRACE(at);
        Write(ScanStartOffset + 5000, {at});
        EXPECT_NE(Check(), 0);
        EXPECT_FALSE(fs::exists(file_));
    }
}

TEST_F(LayoutCheckTest, SeesOnlyWholeBytes) {
    // "x56 6e 4c 5f 21" read as hexadecimal holds "566e4c5f21" shifted by a
    // digit: bytes 0x?5 0x66 0xe4 0xc5 0xf2 0x1? must not count as a marker.
    std::string bytes(ScanStartOffset + 100, 'x');
    const char shifted[] = {'\x05', '\x66', '\xe4', '\xc5', '\xf2', '\x10'};
    bytes.replace(ScanStartOffset + 10, sizeof shifted, shifted, sizeof shifted);
    test::write_file(file_.string(), bytes);
    EXPECT_EQ(Check(), 0);
}
