// listing.cpp - the contents listing: one line per member and a totals line.
//
// Sizes are unsigned: a member's 32-bit sizes are shown with %lu (wsprintfA's %ld is signed
// on Windows, where long has 32 bits), and the totals, kept in 64 bits, are turned into
// digits here, since wsprintfA has no 64-bit conversion. Lines are UTF-8, the encrypted
// mark among them, and names are shown with the host's separator (make_shown_name).
#include "keldra/listing.h"

#include <cstring>

#include "keldra/dlg32.h"
#include "keldra/keldra.h"
#include "keldra/paths.h"
#include "unzip/unzip.h"

char line_text[LINE_TEXT_SIZE];
bool encrypted_seen;

namespace {

// The largest value whose product with 1000 fits in 32 bits.
constexpr uint32_t PERCENT_SCALE_LIMIT = 4294967;

// A visible list box repaints itself, and its scroll bar, on every line added, and the
// status on every text set: for a pass over many small members that costs far more than
// the members (under Wine, about 7 ms a line). So lines go into the list with its
// redrawing off, and the list and the status (the last line) are repainted at most every
// REPAINT_INTERVAL_MS, and whenever the dialog calls show_held_lines: before a message box
// and at the end of a pass, so that what the dialog shows then is as if every line had been
// painted.
constexpr DWORD REPAINT_INTERVAL_MS = 50;
bool lines_held = false;
char held_status[LINE_TEXT_SIZE];
DWORD last_repaint = 0;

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
    SendDlgItemMessageU(dialog_window, IDC_CONTENTS_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(line_text));
    std::memcpy(held_status, line_text, std::strlen(line_text) + 1);
    if (GetTickCount() - last_repaint >= REPAINT_INTERVAL_MS) {
        show_held_lines();
    }
}

void show_held_lines() {
    if (!lines_held) {
        return;
    }
    lines_held = false;
    SendDlgItemMessageU(dialog_window, IDC_CONTENTS_LIST, WM_SETREDRAW, TRUE, 0);
    SetDlgItemTextU(dialog_window, IDC_STATUS, held_status);
    RedrawWindow(dialog_window, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    last_repaint = GetTickCount();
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

void list_member(int16_t phase, MemberHeader& header) {
    char text[FORMAT_BUFFER_SIZE];
    if (phase == PHASE_MEMBER) {
        in_skip(header_packed_size(header));
        const bool encrypted = (header_flags(header) & FLAG_ENCRYPTED) != 0;
        char shown[PATH_SIZE];
        make_shown_name(member_name, shown, sizeof shown);
        wsprintfA(text, "Size:%12lu Compressed:%12lu Component:%s%s%s",
                  static_cast<unsigned long>(header_size(header)),
                  static_cast<unsigned long>(header_packed_size(header)),
                  encrypted ? ENCRYPTED_MARK : " ", "", shown);
        set_line_text(text);
        if (encrypted) {
            encrypted_seen = true;
        }
        ++member_count;
        total_size += header_size(header);
        total_packed += header_packed_size(header);
        show_line();
    } else if (phase == PHASE_END) {
        if (member_count != 0) {
            char note[64];
            wsprintfA(note, "%s%s", encrypted_seen ? ENCRYPTED_MARK : "",
                      encrypted_seen ? " Marks encrypted files - Not Supported" : "");
            char size_digits[21];
            char packed_digits[21];
            format_u64(total_size, size_digits);
            format_u64(total_packed, packed_digits);
            wsprintfA(text, "Original:%8s%9.9sCompressed:%8s   Ratio:%3d%%%16.16s%5d Files %s",
                      size_digits, "", packed_digits,
                      static_cast<int>(saved_percent(total_size, total_packed)), "",
                      static_cast<int>(member_count), note);
        } else {
            wsprintfA(text, "%s", NOT_BOUND_TEXT);
        }
        set_line_text(text);
        show_line();
    }
}
