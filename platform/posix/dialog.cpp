// dialog.cpp - the user half of win32api.h over POSIX: dialogs and message boxes on a terminal.
//
// A dialog is a conversation over stdout and stdin:
//  - Output is lines. When the dialog is shown (after WM_INITDIALOG) it prints its caption,
//    its free static texts, each label with the value to its right ("Target Directory:"
//    followed by the path), its other static texts (a status line), and its list boxes line
//    by line, then a prompt. Lines added to a list box while the dialog is shown are printed
//    as they are added (buffered: flushed before every read, and at most every 50 ms by
//    UpdateWindow). After each command only what changed since it was last printed is
//    printed again.
//  - Text is 8-bit ANSI; it reaches the terminal through terminal.h, as UTF-8 and with
//    control characters printed as '?', so that no text from an archive can steer the terminal.
//    Commands are read from standard input byte by byte, through terminal.h too.
//  - Commands, one per line on stdin: an empty line or "ok" presses IDOK; "cancel" presses
//    IDCANCEL; "cd ENTRY" selects an entry of the directory list that DlgDirListA filled (as
//    listed, "[name]", or by plain name); "mkdir NAME" types NAME into the dialog's edit box
//    and presses the push button that follows it in tab order, then says whether NAME was
//    made, and if not why (it was there already, or the reason of the call that failed), and
//    shows a new directory as the directory list's selection; "help" lists the commands.
//    End of input presses IDOK.
//  - While the dialog's procedure handles a command (a pass runs in it), UpdateWindow shows a
//    static text that changed (the status) as the terminal's status line (ShowStatusLineU),
//    when standard output is a terminal; every line printed removes it first, and once the
//    command is done the dialog prints what changed as lines, as always.
//  - A message box prints "caption: text", a line for each line of its text. MB_OK waits for
//    any line or the end of input, and asks for it with "Press Enter to close." when standard
//    input and output are a terminal (a script that pipes its answers needs no prompt);
//    MB_YESNO reads y/yes or n/no, and an empty line or the end of input gives the default
//    button, Yes.
// The directory list holds "[..]" (unless the current directory is the root), "[name]" for
// each subdirectory that is not hidden (a name beginning with a dot), by name, and "[-c-]",
// the one drive that stands for the whole file system. A list's selection is printed with
// "  (selected)" behind it.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/posix/native.h"
#include "platform/posix/terminal.h"
#include "platform/win32api.h"

// A dialog or one of its controls.
struct HWND__ {
    HWND__* dialog = nullptr;  // the dialog of a control; the dialog itself for a dialog
    int id = 0;
    std::string kind;  // "dialog", "static", "button", "groupbox", "listbox", "edit"
    DWORD style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;  // dialog units, relative to the dialog
    std::string text;
    std::vector<std::string> items;  // list box lines
    int selection = -1;              // list box selection, -1 for none
    bool enabled = true;

    // Dialog only.
    std::vector<std::unique_ptr<HWND__>> controls;  // in tab order
    DLGPROC proc = nullptr;
    bool shown = false;
    bool busy = false;  // its procedure handles a command
    bool ended = false;
    INT_PTR result = 0;
    HWND__* dir_list = nullptr;  // the list box DlgDirListA filled last
    RECT rect{};
    // What was printed last for each control (indexed like controls), and the caption.
    std::vector<std::vector<std::string>> printed;
    std::string printed_caption;
};

namespace {

// Pixels per dialog unit (a unit is a quarter of the average character width and an eighth
// of its height); the screen that GetSystemMetrics reports.
constexpr int BASE_X = 6;
constexpr int BASE_Y = 13;
constexpr int SCREEN_WIDTH = 1024;
constexpr int SCREEN_HEIGHT = 768;

// Controls whose top edges differ by at most this many dialog units are on one row.
constexpr int ROW_TOLERANCE = 4;

// Behind the line of a list box's selection.
constexpr char SELECTED_MARK[] = "  (selected)";

std::set<const HWND__*> live_windows;

HWND__* window_of(HWND window) {
    return live_windows.count(window) != 0 ? window : nullptr;
}

HWND__* dialog_of(HWND window) {
    HWND__* w = window_of(window);
    return w != nullptr && w->kind == "dialog" ? w : nullptr;
}

HWND__* control_of(HWND dialog, int id) {
    HWND__* d = dialog_of(dialog);
    if (d == nullptr) {
        return nullptr;
    }
    for (auto& c : d->controls) {
        if (c->id == id) {
            return c.get();
        }
    }
    return nullptr;
}

// Output ---------------------------------------------------------------------------------------

// Lines go through standard output's buffer. It is flushed before input is read, when a
// dialog ends and, while a pass runs, by UpdateWindow at most every FLUSH_INTERVAL: a pass
// that repaints after each of thousands of lines costs a write now and then instead of one
// per line, and what it shows still arrives while it runs.
constexpr auto FLUSH_INTERVAL = std::chrono::milliseconds(50);
std::chrono::steady_clock::time_point last_flush;

void print_line(const std::string& text) {
    ShowStatusLineU("");
    const std::string line = posix::TerminalText(text);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
}

void flush_output() {
    std::fflush(stdout);
    last_flush = std::chrono::steady_clock::now();
}

// Input ----------------------------------------------------------------------------------------

bool input_ended = false;

// Reads one command line without its line end; false at the end of input (and from then on).
bool read_line(std::string& line) {
    line.clear();
    flush_output();
    if (input_ended) {
        return false;
    }
    const posix::TLineEnd end = posix::ReadLine(line);
    if (end != posix::TLineEnd::kLine) {
        input_ended = true;
    }
    return end != posix::TLineEnd::kNone;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0;
    std::size_t e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) {
        --e;
    }
    return s.substr(b, e - b);
}

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// Dialog construction and layout -------------------------------------------------------------

std::string kind_of(const DialogControlTemplate& t) {
    const std::string cls = lower(t.class_name != nullptr ? t.class_name : "");
    if (cls == "button") {
        return (t.style & BS_TYPEMASK) == BS_GROUPBOX ? "groupbox" : "button";
    }
    return cls;
}

const DialogTemplate* find_template(HINSTANCE instance, LPCSTR name) {
    if (instance == nullptr || name == nullptr || !IS_INTRESOURCE(name)) {
        return nullptr;
    }
    const auto id = static_cast<WORD>(reinterpret_cast<UINT_PTR>(name));
    for (int i = 0; i < instance->dialog_count; ++i) {
        if (instance->dialogs[i].resource_id == id) {
            return &instance->dialogs[i];
        }
    }
    return nullptr;
}

std::unique_ptr<HWND__> create_dialog(const DialogTemplate& t, DLGPROC proc) {
    auto d = std::make_unique<HWND__>();
    d->dialog = d.get();
    d->kind = "dialog";
    d->style = t.style;
    d->x = t.x;
    d->y = t.y;
    d->cx = t.cx;
    d->cy = t.cy;
    d->text = t.caption != nullptr ? t.caption : "";
    d->proc = proc;
    d->rect = RECT{t.x * BASE_X / 4, t.y * BASE_Y / 8, (t.x + t.cx) * BASE_X / 4,
                   (t.y + t.cy) * BASE_Y / 8};
    for (int i = 0; i < t.control_count; ++i) {
        const DialogControlTemplate& ct = t.controls[i];
        auto c = std::make_unique<HWND__>();
        c->dialog = d.get();
        c->id = ct.id;
        c->kind = kind_of(ct);
        c->style = ct.style;
        c->x = ct.x;
        c->y = ct.y;
        c->cx = ct.cx;
        c->cy = ct.cy;
        c->text = ct.text != nullptr ? ct.text : "";
        live_windows.insert(c.get());
        d->controls.push_back(std::move(c));
    }
    d->printed.resize(d->controls.size());
    live_windows.insert(d.get());
    return d;
}

void destroy_dialog(HWND__* d) {
    for (auto& c : d->controls) {
        live_windows.erase(c.get());
    }
    live_windows.erase(d);
}

bool is_label(const HWND__& c) {
    return c.kind == "static" && c.id == -1 && !c.text.empty() && c.text.back() == ':';
}

// The static or edit control nearest to the right of a label on its row, or -1.
int value_of_label(const HWND__& d, std::size_t label) {
    const HWND__& l = *d.controls[label];
    int best = -1;
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        const HWND__& c = *d.controls[i];
        if (i == label || (c.kind != "static" && c.kind != "edit") || is_label(c)) {
            continue;
        }
        if (std::abs(c.y - l.y) <= ROW_TOLERANCE && c.x >= l.x + l.cx / 2 &&
            (best < 0 || c.x < d.controls[static_cast<std::size_t>(best)]->x)) {
            best = static_cast<int>(i);
        }
    }
    return best;
}

// One printable part of the dialog: the control it belongs to and its lines.
struct Block {
    std::size_t control;
    std::vector<std::string> lines;
};

std::vector<Block> blocks_of(const HWND__& d) {
    std::vector<Block> free_texts, labels, others, lists;
    std::vector<bool> is_value(d.controls.size(), false);
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        if (is_label(*d.controls[i])) {
            const int v = value_of_label(d, i);
            if (v >= 0) {
                is_value[static_cast<std::size_t>(v)] = true;
            }
        }
    }
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        const HWND__& c = *d.controls[i];
        if (is_value[i]) {
            continue;
        }
        if (c.kind == "listbox") {
            std::vector<std::string> lines = c.items;
            if (c.selection >= 0 && static_cast<std::size_t>(c.selection) < lines.size()) {
                lines[static_cast<std::size_t>(c.selection)] += SELECTED_MARK;
            }
            lists.push_back(Block{i, lines});
            continue;
        }
        if (c.kind != "static" && c.kind != "groupbox" && c.kind != "edit") {
            continue;
        }
        std::string line = c.text;
        const int v = is_label(c) ? value_of_label(d, i) : -1;
        if (v >= 0) {
            const std::string& value = d.controls[static_cast<std::size_t>(v)]->text;
            if (!value.empty()) {
                line += " " + value;
            }
            labels.push_back(Block{i, {line}});
        } else if (!line.empty()) {
            (c.id == -1 && c.kind == "static" ? free_texts : others).push_back(Block{i, {line}});
        }
    }
    std::vector<Block> all;
    for (auto* part : {&free_texts, &labels, &others, &lists}) {
        all.insert(all.end(), part->begin(), part->end());
    }
    return all;
}

// Prints what changed since the last time; everything the first time.
void render(HWND__& d) {
    if (d.text != d.printed_caption || !d.shown) {
        print_line(d.text);
        d.printed_caption = d.text;
    }
    const bool first = !d.shown;
    d.shown = true;
    for (const Block& b : blocks_of(d)) {
        if (first || b.lines != d.printed[b.control]) {
            for (const std::string& line : b.lines) {
                print_line(line);
            }
            d.printed[b.control] = b.lines;
        }
    }
}

void print_help() {
    print_line("Commands:");
    print_line("  ok (or an empty line)  press OK");
    print_line("  cancel                 press Cancel");
    print_line("  cd ENTRY               select a directory-list entry: [..], [name], [-c-],");
    print_line("                         or a plain name");
    print_line("  mkdir NAME             type NAME into the new-directory box and press Make");
    print_line("  help                   show these commands");
    print_line("End of input presses OK.");
}

void press(HWND__& d, int id, UINT code, HWND control) {
    if (control != nullptr && !control->enabled) {
        print_line("That control is not available now.");
        return;
    }
    d.busy = true;
    d.proc(&d, WM_COMMAND, MAKEWPARAM(id, code), reinterpret_cast<LPARAM>(control));
    d.busy = false;
}

// While a command is handled: the last static text that changed since it was printed, as the
// status line.
void show_status(HWND__& d) {
    const std::vector<Block> blocks = blocks_of(d);
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
        const HWND__& c = *d.controls[b->control];
        if (c.kind == "static" && c.id != -1 && b->lines != d.printed[b->control]) {
            ShowStatusLineU(c.text.c_str());
            return;
        }
    }
}

// The index of a directory-list entry named by a command, or -1.
int find_entry(const HWND__& list, const std::string& wanted) {
    std::vector<std::string> forms = {wanted, "[" + wanted + "]"};
    std::string bare = wanted;
    while (bare.size() > 1 && (bare.back() == '/' || bare.back() == '\\')) {
        bare.pop_back();
    }
    forms.push_back("[" + bare + "]");
    if (bare.size() == 2 && bare[1] == ':') {
        forms.push_back(std::string("[-") + static_cast<char>(std::tolower(bare[0])) + "-]");
    }
    for (const std::string& form : forms) {
        for (std::size_t i = 0; i < list.items.size(); ++i) {
            if (list.items[i] == form) {
                return static_cast<int>(i);
            }
        }
    }
    return -1;
}

void command_cd(HWND__& d, const std::string& entry) {
    HWND__* list = d.dir_list;
    if (list == nullptr) {
        print_line("This dialog has no directory list.");
        return;
    }
    const int index = find_entry(*list, entry);
    if (index < 0) {
        print_line("No entry \"" + entry + "\" in the directory list.");
        return;
    }
    list->selection = index;
    press(d, list->id, LBN_SELCHANGE, list);
}

// What stands under name (relative to the current directory): 0 nothing, 1 a directory, 2
// something else.
int what_is_at(const std::string& name) {
    struct stat st {};
    if (::lstat(posix::NativePath(name).c_str(), &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 2;
}

// After the make-directory button was pressed for name: says what came of it (error: the
// errno of the call that failed, if one did), and selects a directory of that name in the
// directory list, when the list shows it.
void tell_what_was_made(HWND__& d, const std::string& name, int before, int error) {
    static const char* const SAID[] = {
        "Cannot make \"%s\": %s.",
        "\"%s\" exists already.",
        "\"%s\" exists already, and is no directory.",
        "Made \"%s\".",
    };
    const int now = what_is_at(name);
    const int said = before != 0 ? before : now == 1 ? 3 : 0;
    std::vector<char> text(name.size() + 128);
    std::snprintf(text.data(), text.size(), SAID[said], name.c_str(),
                  error != 0 ? std::strerror(error) : "the system gave no reason");
    print_line(text.data());
    if (now == 1 && d.dir_list != nullptr) {
        const std::vector<std::string>& items = d.dir_list->items;
        const auto entry = std::find(items.begin(), items.end(), "[" + name + "]");
        d.dir_list->selection = entry != items.end() ? static_cast<int>(entry - items.begin()) : -1;
    }
}

void command_mkdir(HWND__& d, const std::string& name) {
    for (std::size_t i = 0; i < d.controls.size(); ++i) {
        if (d.controls[i]->kind != "edit") {
            continue;
        }
        for (std::size_t k = i + 1; k < d.controls.size(); ++k) {
            HWND__& button = *d.controls[k];
            if (button.kind == "button" && button.id != IDOK && button.id != IDCANCEL) {
                if (name.empty()) {
                    print_line("mkdir needs the name of the directory to make: mkdir NAME");
                    return;
                }
                const int before = what_is_at(name);
                d.controls[i]->text = name;
                // The call that failed, if one did, leaves its reason behind: the calls that
                // follow it in the button's handler succeed and leave errno alone.
                errno = 0;
                press(d, button.id, BN_CLICKED, &button);
                tell_what_was_made(d, name, before, errno);
                return;
            }
        }
    }
    print_line("This dialog has no new-directory box.");
}

HWND button_of(HWND__& d, int id) {
    for (auto& c : d.controls) {
        if (c->id == id && c->kind == "button") {
            return c.get();
        }
    }
    return nullptr;
}

void run_command(HWND__& d, const std::string& raw) {
    const std::string line = trimmed(raw);
    const std::size_t space = line.find(' ');
    const std::string verb = lower(line.substr(0, space));
    const std::string arg = space == std::string::npos ? "" : trimmed(line.substr(space + 1));
    if (verb.empty() || verb == "ok") {
        press(d, IDOK, BN_CLICKED, button_of(d, IDOK));
    } else if (verb == "cancel") {
        press(d, IDCANCEL, BN_CLICKED, button_of(d, IDCANCEL));
    } else if (verb == "cd") {
        command_cd(d, arg);
    } else if (verb == "mkdir") {
        command_mkdir(d, arg);
    } else if (verb == "help") {
        print_help();
    } else {
        print_line("Unknown command \"" + line + "\"; type help for the commands.");
    }
}

// Directory listing ------------------------------------------------------------------------------

std::string current_directory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) {
        return std::string();
    }
    std::string s = cwd;
    std::free(cwd);
    return s;
}

std::vector<std::string> list_directory(UINT file_type) {
    std::vector<std::string> dirs;
    std::vector<std::string> files;
    if (DIR* dir = ::opendir(".")) {
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.') {
                continue;
            }
            struct stat st {};
            if (::stat(name.c_str(), &st) != 0) {
                continue;
            }
            if (S_ISDIR(st.st_mode)) {
                dirs.push_back(name);
            } else if (S_ISREG(st.st_mode)) {
                files.push_back(name);
            }
        }
        ::closedir(dir);
    }
    std::sort(dirs.begin(), dirs.end());
    std::sort(files.begin(), files.end());
    std::vector<std::string> items;
    if ((file_type & DDL_EXCLUSIVE) == 0) {
        items = files;
    }
    if ((file_type & DDL_DIRECTORY) != 0) {
        if (current_directory() != "/") {
            items.push_back("[..]");
        }
        for (const std::string& name : dirs) {
            items.push_back("[" + name + "]");
        }
    }
    if ((file_type & DDL_DRIVES) != 0) {
        items.push_back("[-c-]");
    }
    return items;
}

std::size_t copy_text(const std::string& text, char* buffer, std::size_t size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = 0;
    return n;
}

}  // namespace

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND, DLGPROC proc,
                        LPARAM param) {
    const DialogTemplate* t = find_template(instance, template_name);
    if (t == nullptr || proc == nullptr) {
        return -1;
    }
    const std::unique_ptr<HWND__> dialog = create_dialog(*t, proc);
    HWND__& d = *dialog;
    HWND focus = nullptr;
    for (auto& c : d.controls) {
        if ((c->style & WS_TABSTOP) != 0) {
            focus = c.get();
            break;
        }
    }
    d.proc(&d, WM_INITDIALOG, reinterpret_cast<WPARAM>(focus), param);
    if (!d.ended) {
        render(d);
    }
    std::string line;
    while (!d.ended) {
        print_line("Command (ok, cancel, cd ENTRY, mkdir NAME, help) [ok]:");
        if (!read_line(line)) {
            line.clear();
        }
        run_command(d, line);
        if (!d.ended) {
            render(d);
        }
    }
    destroy_dialog(&d);
    flush_output();
    return d.result;
}

BOOL EndDialog(HWND dialog, INT_PTR result) {
    HWND__* d = dialog_of(dialog);
    if (d == nullptr) {
        return FALSE;
    }
    d->ended = true;
    d->result = result;
    return TRUE;
}

BOOL SetWindowTextA(HWND window, LPCSTR text) {
    HWND__* w = window_of(window);
    if (w == nullptr) {
        return FALSE;
    }
    w->text = text != nullptr ? text : "";
    return TRUE;
}

BOOL GetWindowRect(HWND window, LPRECT rect) {
    HWND__* w = window_of(window);
    if (w == nullptr || rect == nullptr) {
        return FALSE;
    }
    if (w->kind == "dialog") {
        *rect = w->rect;
    } else {
        const RECT& d = w->dialog->rect;
        *rect = RECT{d.left + w->x * BASE_X / 4, d.top + w->y * BASE_Y / 8,
                     d.left + (w->x + w->cx) * BASE_X / 4, d.top + (w->y + w->cy) * BASE_Y / 8};
    }
    return TRUE;
}

int GetSystemMetrics(int index) {
    switch (index) {
        case SM_CXSCREEN:
            return SCREEN_WIDTH;
        case SM_CYSCREEN:
            return SCREEN_HEIGHT;
        default:
            return 0;
    }
}

BOOL SetWindowPos(HWND window, HWND, int x, int y, int cx, int cy, UINT flags) {
    HWND__* d = dialog_of(window);
    if (d == nullptr) {
        return window_of(window) != nullptr ? TRUE : FALSE;
    }
    RECT& r = d->rect;
    const LONG width = r.right - r.left;
    const LONG height = r.bottom - r.top;
    if ((flags & SWP_NOMOVE) == 0) {
        r.left = x;
        r.top = y;
    }
    r.right = r.left + ((flags & SWP_NOSIZE) == 0 ? cx : width);
    r.bottom = r.top + ((flags & SWP_NOSIZE) == 0 ? cy : height);
    return TRUE;
}

BOOL UpdateWindow(HWND window) {
    if (std::chrono::steady_clock::now() - last_flush >= FLUSH_INTERVAL) {
        flush_output();
    }
    HWND__* d = dialog_of(window);
    if (d != nullptr && d->shown && d->busy) {
        show_status(*d);
    }
    return window_of(window) != nullptr ? TRUE : FALSE;
}

BOOL RedrawWindow(HWND window, const RECT*, HRGN, UINT flags) {
    if ((flags & RDW_UPDATENOW) != 0) {
        return UpdateWindow(window);
    }
    return window_of(window) != nullptr ? TRUE : FALSE;
}

namespace {

int fill_dir_list(HWND dialog, LPSTR path_spec, int list_id, int static_path_id, UINT file_type) {
    HWND__* d = dialog_of(dialog);
    if (d == nullptr) {
        return FALSE;
    }
    HWND__* list = list_id != 0 ? control_of(dialog, list_id) : nullptr;
    HWND__* path = static_path_id != 0 ? control_of(dialog, static_path_id) : nullptr;
    if ((list_id != 0 && (list == nullptr || list->kind != "listbox")) ||
        (static_path_id != 0 && path == nullptr)) {
        return FALSE;
    }
    if (path_spec != nullptr && path_spec[0] != 0 && !SetCurrentDirectoryA(path_spec)) {
        return FALSE;
    }
    if (list != nullptr) {
        list->items = list_directory(file_type);
        list->selection = -1;
        d->dir_list = list;
    }
    if (path != nullptr) {
        path->text = current_directory();
    }
    return TRUE;
}

}  // namespace

int DlgDirListA(HWND dialog, LPSTR path_spec, int list_id, int static_path_id, UINT file_type) {
    // A list filled leaves the last error as it was: entries it cannot look at are passed
    // over, not failures.
    const int error = errno;
    const int result = fill_dir_list(dialog, path_spec, list_id, static_path_id, file_type);
    if (result != FALSE) {
        errno = error;
    }
    return result;
}

BOOL DlgDirSelectExA(HWND dialog, LPSTR buffer, int count, int list_id) {
    HWND__* list = control_of(dialog, list_id);
    const std::size_t size = count > 0 ? static_cast<std::size_t>(count) : 0;
    if (list == nullptr || list->selection < 0 ||
        static_cast<std::size_t>(list->selection) >= list->items.size()) {
        copy_text("", buffer, size);
        return FALSE;
    }
    const std::string& item = list->items[static_cast<std::size_t>(list->selection)];
    if (item.size() == 5 && item.compare(0, 2, "[-") == 0 && item.compare(3, 2, "-]") == 0) {
        copy_text(item.substr(2, 1) + ":", buffer, size);
        return TRUE;
    }
    if (item.size() >= 2 && item.front() == '[' && item.back() == ']') {
        copy_text(item.substr(1, item.size() - 2) + "/", buffer, size);
        return TRUE;
    }
    copy_text(item, buffer, size);
    return FALSE;
}

UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int max_count) {
    HWND__* c = control_of(dialog, id);
    const std::size_t size = max_count > 0 ? static_cast<std::size_t>(max_count) : 0;
    return static_cast<UINT>(copy_text(c != nullptr ? c->text : "", buffer, size));
}

BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text) {
    HWND__* c = control_of(dialog, id);
    if (c == nullptr) {
        return FALSE;
    }
    c->text = text != nullptr ? text : "";
    return TRUE;
}

LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM, LPARAM lparam) {
    HWND__* c = control_of(dialog, id);
    if (c == nullptr || c->kind != "listbox") {
        return c == nullptr ? 0 : LB_ERR;
    }
    HWND__& d = *c->dialog;
    const std::size_t index = static_cast<std::size_t>(
        std::find_if(d.controls.begin(), d.controls.end(),
                     [c](const std::unique_ptr<HWND__>& p) { return p.get() == c; }) -
        d.controls.begin());
    switch (message) {
        case LB_ADDSTRING: {
            const auto* text = reinterpret_cast<const char*>(lparam);
            c->items.emplace_back(text != nullptr ? text : "");
            if (d.shown) {
                print_line(c->items.back());
                d.printed[index].push_back(c->items.back());
            }
            return static_cast<LRESULT>(c->items.size() - 1);
        }
        case LB_RESETCONTENT:
            c->items.clear();
            c->selection = -1;
            if (d.shown) {
                d.printed[index].clear();
            }
            return 0;
        default:
            return 0;
    }
}

HWND GetDlgItem(HWND dialog, int id) {
    return control_of(dialog, id);
}

BOOL EnableWindow(HWND window, BOOL enable) {
    HWND__* w = window_of(window);
    if (w == nullptr) {
        return FALSE;
    }
    const bool was_disabled = !w->enabled;
    w->enabled = enable != FALSE;
    return was_disabled ? TRUE : FALSE;
}

BOOL PeekMessageA(MSG*, HWND, UINT, UINT, UINT) {
    return FALSE;
}

BOOL IsDialogMessageA(HWND, MSG*) {
    return FALSE;
}

BOOL TranslateMessage(const MSG*) {
    return FALSE;
}

LRESULT DispatchMessageA(const MSG*) {
    return 0;
}

LONG TextWidthU(HWND, LPCSTR text) {
    LONG characters = 0;
    for (const char* p = text; *p != 0; ++p) {
        characters += (static_cast<unsigned char>(*p) & 0xC0) != 0x80 ? 1 : 0;
    }
    return characters * BASE_X;
}

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
    const char* line = text != nullptr ? text : "";
    for (;;) {
        const char* end = std::strchr(line, '\n');
        print_line(posix::MessageLine(caption != nullptr ? caption : "Error",
                                      end != nullptr ? std::string(line, end) : line));
        if (end == nullptr) {
            break;
        }
        line = end + 1;
    }
    std::string answer;
    if ((type & MB_TYPEMASK) != MB_YESNO) {
        if (::isatty(STDIN_FILENO) != 0 && ::isatty(STDOUT_FILENO) != 0) {
            print_line("Press Enter to close.");
        }
        read_line(answer);
        return IDOK;
    }
    for (;;) {
        print_line("(yes/no) [yes]:");
        if (!read_line(answer)) {
            return IDYES;
        }
        const std::string a = lower(trimmed(answer));
        if (a.empty() || a == "y" || a == "yes") {
            return IDYES;
        }
        if (a == "n" || a == "no") {
            return IDNO;
        }
        print_line("Please answer yes or no.");
    }
}
