// winnames_test.cpp - which components Windows refuses, and what they become.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/winnames.h"

namespace {

// Builds the result from the returned length, so a wrong count shows up in the comparison as well
// as wrong text. The 64 bytes hold each name in the table below.
std::string Renamed(const std::string& component) {
    char out[64];
    const std::size_t n = MakeWindowsComponent(component.data(), component.size(), out, sizeof out);
    return std::string(out, n);
}

TEST(WindowsNames, DeviceNamesAndRefusedCharactersAreRenamed) {
    struct Case {
        const char* component;
        const char* becomes;
    };
    // A device name is recognized in either case by what stands before the first dot, blanks at
    // its end aside, and gets one underscore in front. COM0 and COM10 are no devices. In "nul?"
    // the replaced character already makes it "nul_", so no underscore is added in front.
    const Case cases[] = {
        {"readme.txt", "readme.txt"},
        {"nul", "_nul"},
        {"NUL", "_NUL"},
        {"aux.txt", "_aux.txt"},
        {"Con.tar.gz", "_Con.tar.gz"},
        {"con .txt", "_con .txt"},  // Windows drops the blank before the dot
        {"prn.log", "_prn.log"},
        {"COM1", "_COM1"},
        {"lpt9.doc", "_lpt9.doc"},
        {"CONIN$", "_CONIN$"},
        {"conout$.x", "_conout$.x"},
        {"COM0", "COM0"},
        {"COM10", "COM10"},
        {"console", "console"},
        {"nul_", "nul_"},
        {".nul", ".nul"},
        {"a<b>c", "a_b_c"},
        {"what?*.txt", "what__.txt"},
        {"say \"hi\" | more", "say _hi_ _ more"},
        {"tab\there", "tab_here"},
        {"nul?", "nul_"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes above 127 are name characters
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        EXPECT_EQ(Renamed(c.component), c.becomes);
        // The check must agree with the renaming: it says yes exactly when the result differs from
        // the name given.
        EXPECT_EQ(NeedsWindowsRename(c.component, std::strlen(c.component)),
                  std::strcmp(c.component, c.becomes) != 0);
    }
}

TEST(WindowsNames, AResultThatDoesNotFitIsEmpty) {
    // Room for four characters and the terminator: "abcd" just fits, while "nul." grows to five
    // characters and would need six bytes. The result is then length 0 and an empty string, never
    // a shortened name.
    char out[5];
    EXPECT_EQ(MakeWindowsComponent("abcd", 4, out, sizeof out), 4u);
    EXPECT_STREQ(out, "abcd");
    EXPECT_EQ(MakeWindowsComponent("nul.", 4, out, sizeof out), 0u);
    EXPECT_STREQ(out, "");
}

// squeeze x and wizrun took ".. " and "..." as names on Windows, which keldra leaves out:
// extractors leave out every component of dots and blanks only.
TEST(WindowsNames, ComponentsOfDotsAndBlanksOnlyAreToldApart) {
    struct Case {
        const char* component;
        bool dots_and_blanks;
    };
    // The empty component holds neither dot nor blank and is not counted, and a tab is no blank
    // here.
    const Case cases[] = {
        {".", true},     {"..", true},     {"...", true},  {".. ", true}, {" ..", true},
        {". .", true},   {" ", true},      {"", false},    {".a", false}, {"a.", false},
        {"..\t", false}, {"... x", false}, {".._", false},
    };
    for (const Case& c : cases) {
        // The quotes make blanks at either end visible in a failure message.
        SCOPED_TRACE(std::string("\"") + c.component + "\"");
        EXPECT_EQ(IsDotsAndBlanksComponent(c.component, std::strlen(c.component)),
                  c.dots_and_blanks);
    }
}

}  // namespace
