// listing.cpp - the contents listing: one line per member and a totals line.
#include <cstring>

#include "keldra/dlg32.h"
#include "keldra/keldra.h"
#include "unzip/unzip.h"

char line_text[LINE_TEXT_SIZE];
bool encrypted_seen;

namespace {

// Room for anything wsprintfA can produce.
constexpr std::size_t FORMAT_BUFFER_SIZE = 1024;

// The largest value whose product with 1000 fits in 32 bits.
constexpr uint32_t PERCENT_SCALE_LIMIT = 4294967;

}  // namespace

void set_line_text(const char* text) {
    std::size_t n = std::strlen(text);
    if (n > LINE_TEXT_SIZE - 1) {
        n = LINE_TEXT_SIZE - 1;
    }
    std::memcpy(line_text, text, n);
    line_text[n] = 0;
}

void show_line() {
    SendDlgItemMessageA(dialog_window, IDC_CONTENTS_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(line_text));
    SetDlgItemTextA(dialog_window, IDC_STATUS, line_text);
    UpdateWindow(dialog_window);
}

uint16_t saved_percent(uint32_t size, uint32_t packed) {
    if (size < packed || size == 0) {
        return 0;
    }
    uint32_t d = size - packed;
    while (d > PERCENT_SCALE_LIMIT) {
        d /= 10;
        size /= 10;
    }
    const uint32_t tenths = d * 1000 / size;
    return static_cast<uint16_t>((tenths + 9) / 10);
}

void list_member(int16_t phase, MemberHeader& header) {
    char text[FORMAT_BUFFER_SIZE];
    if (phase == PHASE_MEMBER) {
        in_skip(header_packed_size(header));
        const bool encrypted = (header_flags(header) & FLAG_ENCRYPTED) != 0;
        wsprintfA(text, "Size:%12ld Compressed:%12ld Component:%c%s%s",
                  static_cast<long>(header_size(header)),
                  static_cast<long>(header_packed_size(header)),
                  encrypted ? static_cast<unsigned char>(ENCRYPTED_MARK) : ' ', "", member_name);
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
            static const char ENCRYPTED_NOTE[] = {ENCRYPTED_MARK, 0};
            char note[64];
            wsprintfA(note, "%s%s", encrypted_seen ? ENCRYPTED_NOTE : "",
                      encrypted_seen ? " Marks encrypted files - Not Supported" : "");
            wsprintfA(text, "Original:%8ld%9.9sCompressed:%8ld   Ratio:%3d%%%16.16s%5d Files %s",
                      static_cast<long>(total_size), "", static_cast<long>(total_packed),
                      static_cast<int>(saved_percent(total_size, total_packed)), "",
                      static_cast<int>(member_count), note);
        } else {
            wsprintfA(text, "%s", "Not A Bound Zip File");
        }
        set_line_text(text);
        show_line();
    }
}
