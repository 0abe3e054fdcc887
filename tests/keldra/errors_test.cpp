// errors_test.cpp - fatal_error's messages, exit code and restored directory; alloc_zeroed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "keldra/writer.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using FatalError = test::CurrentDirTest;

// Runs fatal_error(code) in a child with stdout going to a file, from a subdirectory, and
// returns what the message box printed; the child must end with exit code 1 in the start
// directory, which it records.
std::string box_of(const std::string& dir, int16_t code) {
    const std::string out = dir + "/box.txt";
    // The statement runs in a child process, so the redirected streams, the changed globals and
    // the new working directory stay there, and box.txt carries the output back. With stdin on
    // /dev/null, a read for an answer meets end of file instead of waiting.
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            std::freopen("/dev/null", "r", stdin);
            std::strcpy(title_text, "SETUP.EXE");
            start_directory = static_cast<char*>(alloc_zeroed(MAX_PATH));
            std::strcpy(start_directory, dir.c_str());
            fs::create_directories(dir + "/deep/er");
            fs::current_path(dir + "/deep/er");
            std::atexit([] {
                // Exit handlers run after fatal_error has done its work, so this records the
                // directory in force at exit; without a restore it would be deep/er. An ending
                // that skips exit handlers would lose the cwd line and fail the comparison.
                std::fprintf(stdout, "cwd=%s\n", fs::current_path().c_str());
                std::fflush(stdout);
            });
            fatal_error(code);
        },
        ::testing::ExitedWithCode(1), "");
    return test::read_file(out);
}

TEST_F(FatalError, ShowsTheCodesTextRestoresTheStartDirectoryAndExitsWithOne) {
    struct Case {
        int16_t code;
        const char* text;
    };
    // The last three rows are codes without a text of their own, one of them negative, and expect
    // the fallback text.
    static const Case cases[] = {
        {ERR_OPEN_ARCHIVE, "Error Reading SFX File"},
        {ERR_NO_MEMORY, "Not enough memory"},
        {ERR_COMPLETED, "KELDRA completed normally"},
        {ERR_USER_STOP, "Stopped at your request"},
        {ERR_TARGET_UNAVAILABLE, "Output directory not available"},
        {ERR_MAKE_DIRECTORY, "Unable to create output directory"},
        {ERR_OPEN_OUTPUT, "Error opening output file"},
        {ERR_READ_ARCHIVE, "Error reading SFX file"},
        {ERR_WRITE_OUTPUT, "Error writing output file"},
        {ERR_DATA_INTEGRITY, "Data integrity error -- run stopped"},
        {ERR_UNSUPPORTED, "File type not supported"},
        {ERR_CRC, "CRC error -- SFX stopped"},
        {0, "Unexplained Error"},
        {13, "Unexplained Error"},
        {-1, "Unexplained Error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(box_of(dir_, c.code),
                  std::string("SETUP.EXE: ") + c.text + "\ncwd=" + dir_ + "\n");
    }
}

// Runs fatal_error(code) in a child, as box_of does, with what the run works on and the
// system's error of the failure; returns what the message box printed.
std::string detailed_box_of(const std::string& dir, int16_t code, const char* subject,
                            DWORD reason) {
    const std::string out = dir + "/box.txt";
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            std::freopen("/dev/null", "r", stdin);
            std::strcpy(title_text, "SETUP.EXE");
            std::strcpy(output_directory, "/the/target");
            set_error_subject(subject);
            failure_reason = reason;
            fatal_error(code);
        },
        ::testing::ExitedWithCode(1), "");
    return test::read_file(out);
}

// Regression: on a full disk the box said "Error writing output file" and nothing of which
// file or why; the other failures of the system were as mute.
TEST_F(FatalError, TheLineBelowTheTextNamesWhatItConcernsAndTheSystemsReason) {
    struct Case {
        int16_t code;
        const char* subject;
        DWORD reason;
        std::string box;
    };
    const std::string full = std::strerror(ENOSPC);
    const std::string denied = std::strerror(EACCES);
    const Case cases[] = {
        {ERR_WRITE_OUTPUT, "docs/big.bin", ENOSPC,
         "SETUP.EXE: Error writing output file\nSETUP.EXE: docs/big.bin: " + full + "\n"},
        {ERR_OPEN_OUTPUT, "a.txt", EACCES,
         "SETUP.EXE: Error opening output file\nSETUP.EXE: a.txt: " + denied + "\n"},
        {ERR_MAKE_DIRECTORY, "docs/sub", EACCES,
         "SETUP.EXE: Unable to create output directory\nSETUP.EXE: docs/sub: " + denied + "\n"},
        // The target is the output directory unless the run names it.
        {ERR_TARGET_UNAVAILABLE, nullptr, EACCES,
         "SETUP.EXE: Output directory not available\nSETUP.EXE: /the/target: " + denied + "\n"},
        {ERR_TARGET_UNAVAILABLE, "given", 0,
         "SETUP.EXE: Output directory not available\nSETUP.EXE: given\n"},
        // A data error names the member; the system has no reason to give.
        {ERR_CRC, "c.dat", ENOSPC, "SETUP.EXE: CRC error -- SFX stopped\nSETUP.EXE: c.dat\n"},
        // A stop of the run as a whole names nothing.
        {ERR_USER_STOP, "a.txt", EACCES, "SETUP.EXE: Stopped at your request\n"},
        {ERR_NO_MEMORY, "a.txt", ENOSPC, "SETUP.EXE: Not enough memory\n"},
        {ERR_WRITE_OUTPUT, nullptr, 0, "SETUP.EXE: Error writing output file\n"},
        // A name cannot steer the terminal.
        {ERR_DATA_INTEGRITY, "bad\x1b[2Jname", 0,
         "SETUP.EXE: Data integrity error -- run stopped\nSETUP.EXE: bad?[2Jname\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + (c.subject != nullptr ? c.subject : "-"));
        EXPECT_EQ(detailed_box_of(dir_, c.code, c.subject, c.reason), c.box);
    }
}

TEST(AllocZeroed, GivesZeroBytes) {
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{32768}}) {
        auto* p = static_cast<unsigned char*>(alloc_zeroed(size));
        ASSERT_NE(p, nullptr);
        // A size of 0 is served as 1.
        for (std::size_t i = 0; i < std::max<std::size_t>(size, 1); ++i) {
            // ASSERT leaves at the first wrong byte, where EXPECT could report up to 32768
            // failures.
            ASSERT_EQ(p[i], 0) << i;
        }
        // Releasing with free holds alloc_zeroed to memory of the malloc family; memory from new
        // would not match.
        std::free(p);
    }
}

}  // namespace
