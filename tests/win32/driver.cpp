// driver.cpp - the window driver of the GUI tests over USER32.
#include "tests/win32/driver.h"

namespace gui {

namespace {

// A message to another program's control, given up when the program does not
// answer in time (it may be busy inside a long handler): the result, or -1.
LRESULT Ask(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // The answer comes back through result, because the return value of SendMessageTimeoutW tells
    // only whether the message was answered. A -1 may also be the control's own answer, as LB_ERR
    // is, so callers take any negative result as failure.
    DWORD_PTR result = 0;
    if (!SendMessageTimeoutW(window, message, wparam, lparam, SMTO_ABORTIFHUNG, kDefaultTimeoutMs,
                             &result))
        return -1;
    return static_cast<LRESULT>(result);
}

// A window's caption, read without sending it a message, so that a busy
// program cannot hold up the search.
std::wstring Caption(HWND window) {
    // A longer caption is cut to 511 characters and the terminating null. No caption and a failed
    // read both give an empty string.
    wchar_t text[512];
    const int n = GetWindowTextW(window, text, 512);
    return std::wstring(text, static_cast<std::size_t>(n > 0 ? n : 0));
}

// Carries one search through the single LPARAM that EnumWindows passes on. wanted is a reference,
// so a Search must not outlive the function it was made with.
struct Search {
    DWORD process_id;
    const std::function<bool(HWND)>& wanted;
    HWND found;
};

// TRUE tells EnumWindows to go on and FALSE to stop, so the first match ends the search. The owner
// is compared first, so wanted never runs on another process's windows.
BOOL CALLBACK Visit(HWND window, LPARAM param) {
    auto& search = *reinterpret_cast<Search*>(param);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner != search.process_id || !search.wanted(window))
        return TRUE;
    search.found = window;
    return FALSE;
}

}  // namespace

std::string Narrow(const std::wstring& wide, UINT code_page) {
    if (wide.empty())
        return std::string();
    const int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(), n,
                        nullptr, nullptr);
    return narrow;
}

// Measures and then converts, as Narrow does, with the same early return for an empty text.
std::wstring Widen(const std::string& narrow, UINT code_page) {
    if (narrow.empty())
        return std::wstring();
    const int n = MultiByteToWideChar(code_page, 0, narrow.data(), static_cast<int>(narrow.size()),
                                      nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    MultiByteToWideChar(code_page, 0, narrow.data(), static_cast<int>(narrow.size()), wide.data(),
                        n);
    return wide;
}

Process::Process(const std::string& command_line, const std::string& directory) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    std::string line = command_line;  // CreateProcessA may write to it
    // On failure info_ is cleared, which makes Started() false and turns the other methods and the
    // destructor into no-ops.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &info_))
        info_ = PROCESS_INFORMATION{};
}

Process::~Process() {
    if (!Started())
        return;
    // A wait of 0 ms only asks whether the program still runs. TerminateProcess returns before the
    // process is really gone, hence the second wait, so that a following test does not meet its
    // windows or locked files.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        TerminateProcess(info_.hProcess, 255);
        WaitForSingleObject(info_.hProcess, kDefaultTimeoutMs);
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

// On a timeout exit_code is left as it was, and the program runs on, so the call can be repeated.
bool Process::WaitExit(DWORD& exit_code, DWORD timeout_ms) const {
    if (!Started() || WaitForSingleObject(info_.hProcess, timeout_ms) != WAIT_OBJECT_0)
        return false;
    return GetExitCodeProcess(info_.hProcess, &exit_code) != 0;
}

bool Process::Suspend() const {
    // SuspendThread returns the earlier suspend count, with -1 for failure. The counts add up: two
    // calls of Suspend need two of Resume before the thread runs again.
    return Started() && SuspendThread(info_.hThread) != static_cast<DWORD>(-1);
}

void Process::Resume() const {
    if (Started())
        ResumeThread(info_.hThread);
}

std::string ProgramDirectory() {
    char path[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string directory(path, n);
    // Keeps everything up to and including the last separator: "C:\t\a.exe" has it at index 4, so
    // 5 characters remain, "C:\t\". Without a separator, npos + 1 wraps to 0 and the result is
    // empty.
    return directory.substr(0, directory.find_last_of("\\/") + 1);
}

HWND FindWindowOf(DWORD process_id, const std::function<bool(HWND)>& wanted) {
    Search search{process_id, wanted, nullptr};
    EnumWindows(Visit, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

HWND WaitForWindow(DWORD process_id, const std::string& caption, HWND other_than,
                   DWORD timeout_ms) {
    // The caption is compared after conversion to the ANSI code page. A caption with characters
    // outside that page needs WaitForWindowWide, which compares the UTF-16 text itself.
    const std::function<bool(HWND)> wanted = [&](HWND window) {
        return window != other_than && IsWindowVisible(window) &&
               Narrow(Caption(window)) == caption;
    };
    HWND found = nullptr;
    // Each poll searches afresh and stores its result in found, so after a timeout found holds the
    // nullptr of the last search.
    WaitUntil([&] { return (found = FindWindowOf(process_id, wanted)) != nullptr; }, timeout_ms);
    return found;
}

HWND WaitForWindowWide(DWORD process_id, const std::wstring& caption, HWND other_than,
                       DWORD timeout_ms) {
    const std::function<bool(HWND)> wanted = [&](HWND window) {
        return window != other_than && IsWindowVisible(window) && Caption(window) == caption;
    };
    HWND found = nullptr;
    WaitUntil([&] { return (found = FindWindowOf(process_id, wanted)) != nullptr; }, timeout_ms);
    return found;
}

bool WaitForWindowGone(HWND window, DWORD timeout_ms) {
    // A window that is merely hidden still exists and does not count as gone.
    return WaitUntil([window] { return !IsWindow(window); }, timeout_ms);
}

std::wstring WideWindowText(HWND window) {
    const LRESULT length = Ask(window, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return std::wstring();
    // WM_GETTEXTLENGTH leaves out the terminating null, while the size given to WM_GETTEXT
    // includes it. For "abc" the length is 3, the buffer 4 and copied 3, and the resize then drops
    // the null. It also trims the text when the reported length was larger than what was copied.
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT copied = Ask(window, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                               reinterpret_cast<LPARAM>(text.data()));
    text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
    return text;
}

std::string WindowText(HWND window) {
    return Narrow(WideWindowText(window));
}

std::wstring WideControlText(HWND dialog, int id) {
    const HWND control = GetDlgItem(dialog, id);
    // A missing control and an empty one both give an empty string.
    return control == nullptr ? std::wstring() : WideWindowText(control);
}

std::string ControlText(HWND dialog, int id) {
    return Narrow(WideControlText(dialog, id));
}

std::vector<std::string> ListBoxLines(HWND dialog, int id) {
    std::vector<std::string> lines;
    for (const std::wstring& line : WideListBoxLines(dialog, id))
        lines.push_back(Narrow(line));
    return lines;
}

std::vector<std::wstring> WideListBoxLines(HWND dialog, int id) {
    std::vector<std::wstring> lines;
    const HWND list = GetDlgItem(dialog, id);
    if (list == nullptr)
        return lines;
    const LRESULT count = Ask(list, LB_GETCOUNT, 0, 0);
    // A failed count is -1, so the loop does not run and the list comes back empty.
    for (LRESULT i = 0; i < count; ++i) {
        const auto index = static_cast<WPARAM>(i);
        const LRESULT length = Ask(list, LB_GETTEXTLEN, index, 0);
        if (length < 0)
            break;
        // LB_GETTEXT takes no buffer size, so the room must come from LB_GETTEXTLEN, plus one for
        // the terminating null.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        const LRESULT copied = Ask(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
        text.resize(copied < 0 ? 0 : static_cast<std::size_t>(copied));
        lines.push_back(text);
    }
    return lines;
}

bool SelectListLine(HWND dialog, int id, const std::string& line) {
    const auto same = [](const std::string& a, const std::string& b) {
        // Only a to z are folded ('a', 97, becomes 'A', 65); other bytes must match exactly.
        auto fold = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (fold(a[i]) != fold(b[i]))
                return false;
        return true;
    };
    const std::vector<std::string> lines = ListBoxLines(dialog, id);
    // The lines were read from index 0 without gaps, so i is also the list box's own index. Of
    // equal lines the first is selected.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (!same(lines[i], line))
            continue;
        const HWND list = GetDlgItem(dialog, id);
        if (Ask(list, LB_SETCURSEL, i, 0) < 0)
            return false;
        // LB_SETCURSEL does not notify the dialog, so the notification is posted by hand, after
        // the selection is set, for the handler to find the new line. It may not have run yet when
        // this returns.
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(list));
        return true;
    }
    return false;
}

std::vector<Control> Controls(HWND dialog) {
    std::vector<Control> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t class_name[64];
        const int n = GetClassNameW(child, class_name, 64);
        // The cast to short makes the id signed, so a control with id 0xFFFF is listed as -1.
        controls.push_back(
            {static_cast<int>(static_cast<short>(GetDlgCtrlID(child))),
             Narrow(std::wstring(class_name, static_cast<std::size_t>(n > 0 ? n : 0))),
             WindowText(child), static_cast<DWORD>(GetWindowLongW(child, GWL_STYLE))});
    }
    return controls;
}

// Returns before the dialog has handled the click, so a test must wait for the effect, for
// instance with WaitForWindow.
void Click(HWND dialog, int id) {
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

void SetControlText(HWND dialog, int id, const std::string& text) {
    const std::wstring wide = Widen(text);
    // The message is sent, not posted, so wide stays alive while the control copies the text.
    Ask(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

std::string MessageBoxText(HWND box) {
    // The message text of a system message box is its static control 0xFFFF.
    return ControlText(box, 0xFFFF);
}

void Answer(HWND box, int button) {
    // The box closes some time after this returns; WaitForWindowGone tells when.
    PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
}

ScreenResolution::ScreenResolution(DWORD dpi) {
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &desktop_,
                        nullptr) != ERROR_SUCCESS) {
        desktop_ = nullptr;
        return;
    }
    DWORD size = sizeof previous_;
    // The old value must be read before the new one is written. had_ records whether there was
    // one, since previous_ alone cannot tell a missing value from 0.
    had_ = RegQueryValueExA(desktop_, "LogPixels", nullptr, nullptr,
                            reinterpret_cast<BYTE*>(&previous_), &size) == ERROR_SUCCESS;
    ok_ = RegSetValueExA(desktop_, "LogPixels", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dpi),
                         sizeof dpi) == ERROR_SUCCESS;
}

ScreenResolution::~ScreenResolution() {
    if (desktop_ == nullptr)
        return;
    // A value that was not there before is deleted rather than set to 0, which leaves the key as
    // it was found.
    if (had_)
        RegSetValueExA(desktop_, "LogPixels", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&previous_), sizeof previous_);
    else
        RegDeleteValueA(desktop_, "LogPixels");
    RegCloseKey(desktop_);
}

}  // namespace gui
