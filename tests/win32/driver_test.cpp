// driver_test.cpp - the window driver on its own sample dialog: reading the
// prompt and the list, typing, clicking, answering boxes both ways, and the
// exit code of each way out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win32/driver.h"
#include "tests/win32/sample_dialog.h"

namespace {

const std::string kCaption = "Driver Sample";

// The sample's command line: its quoted path beside this program.
std::string Sample() {
    std::string line = gui::ProgramDirectory() + "driver_sample.exe";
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
    DWORD code = 99;
    ASSERT_TRUE(sample.WaitExit(code));
    EXPECT_EQ(code, 0u);
}

TEST(Driver, AnswersAQuestionNoThenYes) {
    const gui::Process sample(Sample());
    ASSERT_TRUE(sample.Started());
    const HWND dialog = gui::WaitForWindow(sample.Id(), kCaption);
    ASSERT_NE(dialog, nullptr);
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDNO ? "no" : "yes");
        gui::Click(dialog, IDCANCEL);
        const HWND box = gui::WaitForWindow(sample.Id(), kCaption, dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(gui::MessageBoxText(box), "Really cancel?");
        gui::Answer(box, answer);
        EXPECT_TRUE(gui::WaitForWindowGone(box));
    }
    DWORD code = 99;
    ASSERT_TRUE(sample.WaitExit(code));
    EXPECT_EQ(code, 1u);
}

}  // namespace
