// listing.h - the contents listing: a line per member and the totals, in the dialog's list.
#pragma once

#include <cstddef>
#include <cstdint>

#include "keldra/member.h"
#include "platform/win32api.h"

// The letter o with a stroke (U+00F8), in front of an encrypted member's name and the note.
constexpr char ENCRYPTED_MARK[] = "\xC3\xB8";
// The listing's one line, and the test's summary, when the program file has nothing bound.
constexpr char NOT_BOUND_TEXT[] = "Not A Bound Zip File";
// A line holds up to LINE_TEXT_CHARS characters, up to four UTF-8 bytes each.
constexpr std::size_t LINE_TEXT_CHARS = 254;
constexpr std::size_t LINE_TEXT_SIZE = 4 * LINE_TEXT_CHARS + 1;

extern char line_text[LINE_TEXT_SIZE];
extern bool encrypted_seen;

void list_member(int16_t phase, MemberHeader& member);
// Adds line_text to the contents list and makes it the status; both are repainted when the
// pass shows its progress (paint_lines) and by show_held_lines.
void show_line();
// Repaints the list with the lines show_line added since the last repaint, and the status
// with the last of them: the dialog calls it at the end of a pass and before each box.
void show_held_lines();
// Repaints the list with the lines show_line added since the last repaint, and the status
// with status: the pass's progress (progress.h).
void paint_lines(const char* status);
// Whole percent of space saved, 0 to 100; a tenth above a whole percent counts as the next.
uint16_t saved_percent(uint64_t size, uint64_t packed);
// text (at most LINE_TEXT_SIZE bytes) in out, with its runs of blanks made shorter, the
// longest first and a blank at a time, until it fits control (fits, as TextFitsU tells it) or
// no run is longer than one blank.
void shorten_blank_runs(const char* text, char* out, HWND control,
                        BOOL (*fits)(HWND control, LPCSTR text));
// Copies text into line_text, cut after LINE_TEXT_CHARS characters.
void set_line_text(const char* text);
// The decimal digits of value in out (at least 21 bytes): wsprintfA has no 64-bit conversion.
void format_u64(uint64_t value, char* out);
