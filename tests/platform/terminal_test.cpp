// terminal_test.cpp - the POSIX terminal's text out and line in.
#include "platform/posix/terminal.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// Each row is converted alone. Valid UTF-8 is kept, while bytes that form no valid sequence are
// read as Windows-1252: "\xE6\x97", two bytes of a three-byte character, comes out as a letter and
// a dash. A control character gives one question mark however it is encoded, so CR LF gives two.
// The literal after \x9B is split because the hex escape would otherwise take in the 2.
TEST(TerminalText, ShowsAnsiTextAsUtf8AndNoControlCharacters) {
    struct Case {
        const char* what;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "Target Directory: C:\\OUT", "Target Directory: C:\\OUT"},
        {"an escape sequence", "esc\x1b[2Jname", "esc?[2Jname"},
        {"line ends, tab and DEL", "a\r\nb\tc\x7f", "a??b?c?"},
        {"a Windows-1252 letter", "\xF8l", "\xC3\xB8l"},
        {"the euro sign of 0x80", "\x80", "\xE2\x82\xAC"},
        {"a byte Windows-1252 leaves undefined", "\x81", "?"},
        {"valid UTF-8 passes", "\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"a C1 control in UTF-8",
         "\xC2\x9B"
         "2J",
         "?2J"},
        {"a cut UTF-8 sequence is read as Windows-1252", "\xE6\x97", "\xC3\xA6\xE2\x80\x94"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(posix::TerminalText(c.text), c.shown);
    }
}

TEST(MessageLine, PutsCaptionAndTextOnOneLine) {
    // CR and LF each become a blank, hence two blanks after "first" and one after "second".
    EXPECT_EQ(posix::MessageLine("Setup", "first\r\nsecond\nthird"), "Setup: first  second third");
}

// Standard input from a pipe holding input, for the life of the object.
class PipedInput {
  public:
    // Standard input is duplicated before anything replaces it, so the destructor can put it back.
    // If pipe() fails, written_ stays false and Ready() reports it.
    explicit PipedInput(const std::string& input) : saved_(::dup(STDIN_FILENO)) {
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        // The whole input is written before anyone reads, so it has to fit the pipe's buffer. The
        // write end is then closed; without that a reader would wait at the end instead of seeing
        // end of input.
        written_ =
            ::write(fds[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
        ::close(fds[1]);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
    }
    ~PipedInput() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
    // A copy would restore and close saved_ a second time.
    PipedInput(const PipedInput&) = delete;
    PipedInput& operator=(const PipedInput&) = delete;
    bool Ready() const { return written_; }

  private:
    int saved_;
    bool written_ = false;
};

TEST(ReadLine, ReadsLinesWithoutTheirEndsAndTellsHowEachEnded) {
    const PipedInput input("first\r\n\nlast");
    ASSERT_TRUE(input.Ready());
    struct Step {
        posix::TLineEnd end;
        std::string line;
    } steps[] = {
        {posix::TLineEnd::kLine, "first"},
        {posix::TLineEnd::kLine, ""},
        {posix::TLineEnd::kCut, "last"},
        {posix::TLineEnd::kNone, ""},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.line);
        // The old content shows that ReadLine replaces the string, even when it reads nothing.
        std::string line = "left over";
        EXPECT_EQ(posix::ReadLine(line), step.end);
        EXPECT_EQ(line, step.line);
    }
}

TEST(ReadLine, AsksTheWaitBeforeEachByteAndStopsWhenItGivesUp) {
    const PipedInput input("abc\n");
    ASSERT_TRUE(input.Ready());
    int asked = 0;
    std::string line;
    // The wait agrees twice, letting "a" and "b" through, and its third answer ends the line as
    // cut.
    EXPECT_EQ(posix::ReadLine(line, [&] { return ++asked <= 2; }), posix::TLineEnd::kCut);
    EXPECT_EQ(line, "ab");
    EXPECT_EQ(asked, 3);
    // "c\n" can still be read because the first call took no byte beyond those it returned.
    EXPECT_EQ(posix::ReadLine(line), posix::TLineEnd::kLine) << "the rest is still there";
    EXPECT_EQ(line, "c");
}

}  // namespace
