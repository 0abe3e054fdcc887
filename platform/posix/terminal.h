// terminal.h - text out to and lines in from the terminal, for the POSIX dialogs and message boxes.
//
// Both renditions of the Windows user interface on POSIX (dialog.cpp for the
// Win32 calls, msgbox.cpp for the Windows 3.1 ones) talk to the user through
// these, so that no text from an archive or a file name can steer the
// terminal, and no input meant for a later reader is taken.
#pragma once

#include <functional>
#include <string>

namespace posix {

// 8-bit ANSI text as the terminal shows it, in UTF-8, by MakePrintable
// (platform/printable.h): byte sequences that are valid UTF-8 (file names) pass
// unchanged, every other byte is read as Windows-1252 (so 0xF8 is the letter o
// with a stroke). Control characters, C1 controls included, and the bytes
// Windows-1252 leaves undefined become '?'.
std::string TerminalText(const std::string& text);

// Prints text through TerminalText as one line on standard output and flushes it.
void PrintLine(const std::string& text);

// The one line that a message box prints: "caption: text", every line end in
// the text a blank.
std::string MessageLine(const std::string& caption, const std::string& text);

// How a ReadLine ended.
enum class TLineEnd {
    kLine,  // a line and its end were read
    kCut,   // input ended (or the wait gave up) after some bytes of a line
    kNone,  // input ended (or the wait gave up) before any byte
};

// Called before each byte is read: it may wait until one is there, and tells
// whether to read it (false: give up, as at the end of input).
using TInputWait = std::function<bool()>;

// Reads one line from standard input into line, without its "\n" or "\r\n".
// Byte by byte from the descriptor, so that nothing behind the line is taken
// from a reader that comes later (a started program, the next box).
TLineEnd ReadLine(std::string& line, const TInputWait& wait = {});

}  // namespace posix
