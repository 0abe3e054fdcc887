// printable.h - text as a terminal may show it, so that no name from an archive steers it.
//
// A file or member name printed on a terminal is text from outside: an escape sequence in it
// ("ESC ] 0;title BEL", "ESC [2J", the C1 control CSI written as the bytes C2 9B) would move
// the cursor, clear the screen or set the window's title. Every name a program shows on a
// terminal, whether in a dialog, a listing or a message, goes through MakePrintable first; on
// Windows before the text is widened for the console.
//
// A plain function over byte buffers, so that the C-style stub and the tools share it.
#pragma once

#include <cstddef>

// The most bytes of output one byte of text can take (a Windows-1252 byte read as a letter
// of up to three UTF-8 bytes): an out of kPrintableGrowth * length + 1 bytes holds any text.
constexpr std::size_t kPrintableGrowth = 3;

// Writes length bytes of text to out (capacity bytes, a terminating zero included) as UTF-8
// that a terminal shows as it stands. Byte sequences that are valid UTF-8 pass unchanged;
// every other byte is read as Windows-1252, the ANSI code page of the names' origin ("\xF8"
// is the letter o with a stroke). Control characters become "?": C0 (below 0x20), DEL, the C1
// controls U+0080 to U+009F however written, and the five bytes Windows-1252 leaves undefined
// (which Windows itself reads as C1 controls). A character that does not fit is left off
// with everything behind it, so that out never ends inside a character. Returns the length
// written (out[length] is 0); 0 when capacity is 0.
std::size_t MakePrintable(const char* text, std::size_t length, char* out, std::size_t capacity);

// Writes the UTF-8 of cp, a code point below 0x10000, to out (room for three bytes); returns
// its length.
std::size_t EncodeUtf8(char32_t cp, char* out);
