// progress.cpp - the progress of a pass: its status text or status line, and the dialog's
// messages handled while it runs.
//
// The pass calls in here after every block of output and every member, which is far more
// often than anything is shown: a look at the clock decides. In a dialog run each showing
// repaints the list with the lines added since (listing.h), sets the status text to the
// progress and handles the messages waiting for the dialog: a click on Cancel asks its
// question there, and Yes ends the run (errors.h). On POSIX the terminal rendition of the
// dialog shows the status text as a status line when its output is a terminal.
#include "keldra/progress.h"

#include <cstring>

#include "keldra/dlg32.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"

namespace {

bool running;
int16_t pass_kind;
PlanTotals totals;
bool status_line;
uint64_t bytes_done;
uint32_t members_done;
char member[PATH_SIZE];
DWORD last_shown;

// bytes as a size a person reads: bytes, or KiB, MiB, GiB with one decimal.
void format_amount(uint64_t bytes, char* out) {
    static const char* const UNITS[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        wsprintfA(out, "%lu bytes", static_cast<unsigned long>(bytes));
        return;
    }
    uint64_t unit = 1024;
    std::size_t k = 0;
    while (k + 1 < sizeof UNITS / sizeof UNITS[0] && bytes >= unit * 1024) {
        unit *= 1024;
        ++k;
    }
    const uint64_t whole = bytes / unit;
    const uint64_t tenth = bytes % unit * 10 / unit;
    char digits[21];
    format_u64(whole, digits);
    wsprintfA(out, "%s.%lu %s", digits, static_cast<unsigned long>(tenth), UNITS[k]);
}

// The progress as one line: the percent and what was done of the total, when the total is
// known, and the member.
void compose(char* text) {
    const bool by_bytes = pass_kind != PASS_LIST && totals.size != 0;
    const uint64_t done = by_bytes ? bytes_done : members_done;
    const uint64_t total = by_bytes ? totals.size : totals.members;
    char done_text[32];
    char total_text[32];
    if (by_bytes) {
        format_amount(done, done_text);
        format_amount(total, total_text);
    } else {
        format_u64(done, done_text);
        format_u64(total, total_text);
    }
    char amount[96];
    if (total != 0) {
        const uint64_t percent = done < total ? done * 100 / total : 100;
        wsprintfA(amount, "%lu%%  %s of %s", static_cast<unsigned long>(percent), done_text,
                  total_text);
    } else {
        wsprintfA(amount, "%s", done_text);
    }
    // The member's name goes behind, cut to what the text can hold.
    const std::size_t used = std::strlen(amount);
    std::memcpy(text, amount, used);
    text[used] = ' ';
    text[used + 1] = ' ';
    const std::size_t room = FORMAT_BUFFER_SIZE - used - 3;
    const std::size_t name = std::strlen(member);
    const std::size_t kept = name < room ? name : room;
    std::memcpy(text + used + 2, member, kept);
    text[used + 2 + kept] = 0;
}

// Handles the messages waiting for the dialog, as its own message loop would.
void handle_messages() {
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (!IsDialogMessageA(dialog_window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
}

void show() {
    last_shown = GetTickCount();
    char text[FORMAT_BUFFER_SIZE];
    compose(text);
    if (dialog_window != nullptr) {
        paint_lines(text);
        handle_messages();
    } else if (status_line) {
        ShowStatusLineU(text);
    }
}

void show_when_due() {
    if (running && GetTickCount() - last_shown >= PROGRESS_INTERVAL_MS) {
        show();
    }
}

}  // namespace

void begin_progress(int16_t kind, const PlanTotals& pass_totals, bool wanted) {
    running = true;
    pass_kind = kind;
    totals = pass_totals;
    status_line = wanted;
    bytes_done = 0;
    members_done = 0;
    member[0] = 0;
    // The first member shows the progress at once: what the pass will do is known from its
    // start.
    last_shown = GetTickCount() - PROGRESS_INTERVAL_MS;
}

void progress_member(const char* shown_name) {
    lstrcpyA(member, shown_name);
    if (pass_kind != PASS_LIST) {
        ++members_done;
    }
    show_when_due();
}

void progress_add(uint64_t bytes) {
    bytes_done += bytes;
    show_when_due();
}

void progress_listed() {
    ++members_done;
    show_when_due();
}

void end_progress() {
    if (running && status_line) {
        ShowStatusLineU("");
    }
    running = false;
}
