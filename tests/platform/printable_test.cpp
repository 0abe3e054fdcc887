// printable_test.cpp - names as a terminal may show them.
#include "platform/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Shown(const std::string& text, std::size_t capacity) {
    std::string out(capacity, 'x');
    const std::size_t n = MakePrintable(text.data(), text.size(), out.data(), capacity);
    EXPECT_LT(n, capacity);
    EXPECT_EQ(out[n], '\0');
    return out.substr(0, n);
}

std::string Shown(const std::string& text) {
    return Shown(text, kPrintableGrowth * text.size() + 1);
}

// The C1 control CSI (U+009B, the bytes C2 9B) passed where C0 controls were turned into "?",
// and it starts an escape sequence as ESC [ does.
TEST(MakePrintable, TurnsEveryControlCharacterIntoAQuestionMarkC1Included) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "docs\\read me.txt", "docs\\read me.txt"},
        {"nothing", "", ""},
        {"C0 controls and DEL", std::string("a\x1b[2J\r\n\t\x7f\0z", 11), "a?[2J?????z"},
        {"a title and a clear screen", "\x1b]0;TITLE\x07\x1b[2J", "?]0;TITLE??[2J"},
        {"CSI in UTF-8",
         "\xC2\x9B"
         "2J",
         "?2J"},
        {"the first and last C1 controls in UTF-8", "\xC2\x80|\xC2\x9F", "?|?"},
        {"the first letter after them", "\xC2\xA0\xC3\xA9", "\xC2\xA0\xC3\xA9"},
        {"valid UTF-8 of three and four bytes", "\xE6\x97\xA5\xF0\x9F\x98\x80",
         "\xE6\x97\xA5\xF0\x9F\x98\x80"},
        {"a lone CSI byte is a Windows-1252 letter", "\x9B", "\xE2\x80\xBA"},
        {"a Windows-1252 letter", "\xF8l", "\xC3\xB8l"},
        {"the bytes Windows-1252 leaves undefined", "\x81\x8D\x8F\x90\x9D", "?????"},
        {"an overlong form", "\xC0\xAF", "\xC3\x80\xC2\xAF"},
        {"a surrogate in UTF-8", "\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
        {"a cut sequence", "\xE6\x97", "\xC3\xA6\xE2\x80\x94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Shown(c.text), c.shown);
    }
}

TEST(MakePrintable, LeavesOffWhatDoesNotFitAtAWholeCharacter) {
    struct Case {
        std::string text;
        std::size_t capacity;
        std::string shown;
    } cases[] = {
        {"abcdef", 4, "abc"},
        {"ab\xC3\xA9", 4, "ab"},          // the two bytes of the letter need five
        {"ab\xC3\xA9", 5, "ab\xC3\xA9"},  // and fit in five
        {"a\xF8", 3, "a"},                // a Windows-1252 letter takes two
        {"a\x1b"
         "b",
         3, "a?"},
        {"a", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.capacity));
        EXPECT_EQ(Shown(c.text, c.capacity), c.shown);
    }
    char untouched = 'x';
    EXPECT_EQ(MakePrintable("abc", 3, &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'x');
}

}  // namespace
