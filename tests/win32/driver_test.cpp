// driver_test.cpp - the window driver on its own sample dialog: reading the
// prompt and the list, typing, clicking, answering boxes both ways, and the
// exit code of each way out.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/win32/driver.h"
#include "tests/win32/sample_dialog.h"

namespace {

// The sample's dialog and its message boxes are both looked up by this caption, so each search for
// a box also passes the dialog's handle to tell the two apart.
const std::string kCaption = "Driver Sample";

// The sample's command line: its quoted path beside this program.
std::string Sample() {
    std::string line = gui::ProgramDirectory() + "driver_sample.exe";
    // The quotes keep a path with spaces together as one argument of the command line.
    line.insert(line.begin(), '"');
    line.push_back('"');
    return line;
}

TEST(Driver, ReadsTheDialogTypesAndEndsItWithOk) {
    const gui::Process sample(Sample());
    ASSERT_TRUE(sample.Started());
    const HWND dialog = gui::WaitForWindow(sample.Id(), kCaption);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gui::ControlText(dialog, IDC_SAMPLE_PROMPT), "Pick a line");
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_SAMPLE_LIST),
              (std::vector<std::string>{"alpha", "beta", "gamma"}));
    gui::SetControlText(dialog, IDC_SAMPLE_EDIT, "typed");
    gui::Click(dialog, IDOK);
    const HWND box = gui::WaitForWindow(sample.Id(), kCaption, dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box), "Done: typed");
    gui::Answer(box, IDOK);
    // 99 is neither of the exit codes expected here, 0 after OK and 1 after a confirmed cancel, so
    // a code that was never filled in cannot pass.
    DWORD code = 99;
    ASSERT_TRUE(sample.WaitExit(code));
    EXPECT_EQ(code, 0u);
}

TEST(Driver, AnswersAQuestionNoThenYes) {
    const gui::Process sample(Sample());
    ASSERT_TRUE(sample.Started());
    const HWND dialog = gui::WaitForWindow(sample.Id(), kCaption);
    ASSERT_NE(dialog, nullptr);
    // No has to come first: the dialog must survive it to be clicked again, while Yes ends the
    // program.
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "no" : "yes");
        gui::Click(dialog, IDCANCEL);
        const HWND box = gui::WaitForWindow(sample.Id(), kCaption, dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(gui::MessageBoxText(box), "Really cancel?");
        gui::Answer(box, answer);
        // The next round searches by the same caption, so a box still closing could be mistaken
        // for the new one.
        EXPECT_TRUE(gui::WaitForWindowGone(box));
    }
    DWORD code = 99;
    ASSERT_TRUE(sample.WaitExit(code));
    EXPECT_EQ(code, 1u);
}

// Reads four bytes, most significant first, as PNG stores its numbers: 00 00 01 5D gives 349. The
// caller must make sure that at + 3 lies within bytes.
std::uint32_t BigEndian(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 |
                                      bytes[at + 3]);
}

// A screenshot has the window's size and shows more than one colour: a
// capture of nothing (an unpainted window, a missing display) is uniform.
TEST(Driver, ScreenshotHasTheWindowsSizeAndShowsIt) {
    const gui::Process sample(Sample());
    ASSERT_TRUE(sample.Started());
    const HWND dialog = gui::WaitForWindow(sample.Id(), kCaption);
    ASSERT_NE(dialog, nullptr);
    const std::string path = gui::ScreenshotDirectory() + "driver_sample.png";
    ASSERT_TRUE(gui::SaveScreenshot(dialog, path));
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(dialog, &rect));

    const Bytes png = test::read_bytes(path);
    // The fixed offsets below rest on this check: 8 signature bytes, then IHDR with its length at
    // 8, type at 12, 13 data bytes at 16 and CRC at 29. The next chunk has its length at 33, type
    // at 37 and data from 41.
    ASSERT_GT(png.size(), 41u);
    ASSERT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    const std::uint32_t width = BigEndian(png, 16);
    const std::uint32_t height = BigEndian(png, 20);
    EXPECT_EQ(width, static_cast<std::uint32_t>(rect.right - rect.left));
    EXPECT_EQ(height, static_cast<std::uint32_t>(rect.bottom - rect.top));
    ASSERT_EQ(std::string(png.begin() + 37, png.begin() + 41), "IDAT");
    const std::uint32_t packed = BigEndian(png, 33);
    // Each row is one filter byte plus three bytes per pixel, so a 2 by 2 image takes 2 * (1 + 6)
    // = 14 bytes.
    Bytes raw(height * (1 + 3 * width));
    // Goes in as the buffer's capacity and comes back as the number of bytes unpacked.
    uLongf raw_size = static_cast<uLongf>(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &raw_size, png.data() + 41, packed), Z_OK);
    ASSERT_EQ(raw_size, raw.size());
    std::set<std::uint32_t> colours;
    for (std::uint32_t y = 0; y < height; ++y)
        for (std::uint32_t x = 0; x < width; ++x) {
            const std::uint8_t* p = raw.data() + y * (1 + 3 * width) + 1 + 3 * x;
            colours.insert(static_cast<std::uint32_t>(p[0] << 16 | p[1] << 8 | p[2]));
        }
    // Passing takes at least three distinct values.
    EXPECT_GT(colours.size(), 2u);
}

}  // namespace
