// listing.cpp - the contents listing: one line per member and a totals line.
//
// Sizes are 64 bits wide, a member's as the totals, and are turned into digits here, since
// wsprintfA has no 64-bit conversion (and its %ld is signed, of 32 bits on Windows). Lines are
// UTF-8, the encrypted mark among them, and names are shown with the host's separator
// (make_shown_name). A number wider than its column keeps a blank between it and its label.
// The list gets a horizontal extent wide enough for its longest line, so that a long name can
// be scrolled to; the status shows the totals line whole, its blanks shortened where the
// control is too narrow for it.
#include "keldra/listing.h"

#include <cstring>

#include "keldra/dlg32.h"
#include "keldra/keldra.h"
#include "keldra/paths.h"
#include "keldra/progress.h"

char line_text[LINE_TEXT_SIZE];
bool encrypted_seen;

namespace {

// The largest value whose product with 1000 fits in 32 bits.
constexpr uint32_t PERCENT_SCALE_LIMIT = 4294967;

// A visible list box repaints itself, and its scroll bar, on every line added, and the
// status on every text set: for a pass over many small members that costs far more than
// the members (under Wine, about 7 ms a line). So lines go into the list with its
// redrawing off, and the list and the status are repainted when the pass shows its progress
// (at most every PROGRESS_INTERVAL_MS), and whenever the dialog calls show_held_lines:
// before a message box and at the end of a pass, so that what the dialog shows then is as if
// every line had been painted.
bool lines_held = false;
char held_status[LINE_TEXT_SIZE];

// The characters of the longest line added since the list was emptied, and the width in
// pixels the list was given for it.
std::size_t widest_line = 0;
LONG list_extent = 0;

// The characters of text (UTF-8): its bytes that begin one.
std::size_t characters_of(const char* text) {
    std::size_t n = 0;
    for (const char* p = text; *p != 0; ++p) {
        n += (static_cast<unsigned char>(*p) & 0xC0) != 0x80 ? 1 : 0;
    }
    return n;
}

// Widens the list's horizontal extent for a line longer than those before, as measured in
// the list's device context.
void widen_for(const char* text) {
    const std::size_t characters = characters_of(text);
    if (characters <= widest_line) {
        return;
    }
    widest_line = characters;
    const LONG width = TextWidthU(GetDlgItem(dialog_window, IDC_CONTENTS_LIST), text);
    if (width > list_extent) {
        list_extent = width;
        SendDlgItemMessageU(dialog_window, IDC_CONTENTS_LIST, LB_SETHORIZONTALEXTENT,
                            static_cast<WPARAM>(width), 0);
    }
}

// A blank in front of digits that fill their field of width columns (or more), so that they
// stay apart from the label in front of them instead of running into it.
const char* room(const char* digits, std::size_t width) {
    return std::strlen(digits) >= width ? " " : "";
}

// Repaints the list and sets the status to status.
void repaint(const char* status) {
    lines_held = false;
    SendDlgItemMessageU(dialog_window, IDC_CONTENTS_LIST, WM_SETREDRAW, TRUE, 0);
    SetDlgItemTextU(dialog_window, IDC_STATUS, status);
    RedrawWindow(dialog_window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

}  // namespace

void format_u64(uint64_t value, char* out) {
    char digits[20];
    std::size_t n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    out[n] = 0;
}

void set_line_text(const char* text) {
    // A text of no more bytes than a line has characters fits whole.
    const std::size_t length = std::strlen(text);
    if (length <= LINE_TEXT_CHARS) {
        std::memcpy(line_text, text, length + 1);
        return;
    }
    // Characters are counted by their first bytes; a cut falls in front of one.
    std::size_t n = 0;
    std::size_t characters = 0;
    for (; text[n] != 0 && n < LINE_TEXT_SIZE - 1; ++n) {
        if ((static_cast<unsigned char>(text[n]) & 0xC0) != 0x80 &&
            ++characters > LINE_TEXT_CHARS) {
            break;
        }
    }
    while (n > 0 && text[n] != 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) {
        --n;
    }
    std::memcpy(line_text, text, n);
    line_text[n] = 0;
}

void show_line() {
    // A run without a dialog (cli.h) shows no lines.
    if (dialog_window == nullptr) {
        return;
    }
    if (!lines_held) {
        SendDlgItemMessageU(dialog_window, IDC_CONTENTS_LIST, WM_SETREDRAW, FALSE, 0);
        lines_held = true;
    }
    const LRESULT index = SendDlgItemMessageU(dialog_window, IDC_CONTENTS_LIST, LB_ADDSTRING, 0,
                                              reinterpret_cast<LPARAM>(line_text));
    if (index == 0) {
        widest_line = 0;
        list_extent = 0;
    }
    widen_for(line_text);
    std::memcpy(held_status, line_text, std::strlen(line_text) + 1);
}

void shorten_blank_runs(const char* text, char* out, HWND control,
                        BOOL (*fits)(HWND control, LPCSTR text)) {
    std::memmove(out, text, std::strlen(text) + 1);
    while (fits(control, out) == FALSE) {
        std::size_t longest_at = 0;
        std::size_t longest = 0;
        for (std::size_t i = 0; out[i] != 0;) {
            std::size_t run = 0;
            while (out[i + run] == ' ') {
                ++run;
            }
            if (run > longest) {
                longest = run;
                longest_at = i;
            }
            i += run != 0 ? run : 1;
        }
        if (longest <= 1) {
            return;
        }
        std::memmove(out + longest_at, out + longest_at + 1, std::strlen(out + longest_at));
    }
}

void show_held_lines() {
    if (lines_held) {
        repaint(held_status);
    }
}

void paint_lines(const char* status) {
    repaint(status);
}

uint16_t saved_percent(uint64_t size, uint64_t packed) {
    if (size < packed || size == 0) {
        return 0;
    }
    uint64_t d = size - packed;
    while (d > PERCENT_SCALE_LIMIT) {
        d /= 10;
        size /= 10;
    }
    const uint64_t tenths = d * 1000 / size;
    return static_cast<uint16_t>((tenths + 9) / 10);
}

void list_member(int16_t phase, MemberHeader& member) {
    char text[FORMAT_BUFFER_SIZE];
    if (phase == PHASE_MEMBER) {
        const bool encrypted = (member.flags & FLAG_ENCRYPTED) != 0;
        char shown[PATH_SIZE];
        make_shown_name(member.name, shown, sizeof shown);
        char size_digits[21];
        char packed_digits[21];
        format_u64(member.size, size_digits);
        format_u64(member.packed_size, packed_digits);
        wsprintfA(text, "Size:%s%12s Compressed:%s%12s Component:%s%s", room(size_digits, 12),
                  size_digits, room(packed_digits, 12), packed_digits,
                  encrypted ? ENCRYPTED_MARK : " ", "");
        // The name may be longer than wsprintfA's output: it goes behind the formatted part.
        const std::size_t used = std::strlen(text);
        const std::size_t name = std::strlen(shown);
        const std::size_t kept = name < sizeof text - 1 - used ? name : sizeof text - 1 - used;
        std::memcpy(text + used, shown, kept);
        text[used + kept] = 0;
        set_line_text(text);
        if (encrypted) {
            encrypted_seen = true;
        }
        ++member_count;
        total_size += member.size;
        total_packed += member.packed_size;
        show_line();
        progress_member(shown);
        progress_listed();
    } else if (phase == PHASE_END) {
        if (member_count != 0) {
            char note[64];
            wsprintfA(note, "%s%s", encrypted_seen ? ENCRYPTED_MARK : "",
                      encrypted_seen ? " Marks encrypted files - Not Supported" : "");
            char size_digits[21];
            char packed_digits[21];
            format_u64(total_size, size_digits);
            format_u64(total_packed, packed_digits);
            const int percent = saved_percent(total_size, total_packed);
            wsprintfA(text,
                      "Original:%s%8s%9.9sCompressed:%s%8s   Ratio:%s%3d%%%16.16s%5d Files %s",
                      room(size_digits, 8), size_digits, "", room(packed_digits, 8), packed_digits,
                      percent == 100 ? " " : "", percent, "", static_cast<int>(member_count), note);
        } else {
            wsprintfA(text, "%s", NOT_BOUND_TEXT);
        }
        set_line_text(text);
        show_line();
        if (dialog_window != nullptr) {
            // The status shows the totals whole: where its control is too narrow for them, the
            // blanks between them give way (the list keeps the line as it is).
            shorten_blank_runs(line_text, held_status, GetDlgItem(dialog_window, IDC_STATUS),
                               TextFitsU);
        }
    }
}
