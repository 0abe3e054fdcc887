// driver.h - drives another program's windows from a test: start it, find its
// windows by caption, read and click their controls, answer its message boxes
// and collect its exit code.
//
// Texts are read with the wide messages and handed back in the ANSI code page,
// or as they are (the Wide functions), for texts the ANSI code page cannot
// hold: the ANSI messages sent across processes do not come back as ANSI text
// on every host. Clicks are posted, never sent, because the handler of a click
// may open a modal box, and a sent message would not return until that box is
// closed. Every wait has a time limit, so a program that never shows the
// expected window fails the test instead of hanging it.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace gui {

// How long a test waits by default for a window or for the program's end:
// generous, since a loaded host may take seconds to start a program, and a
// wait that succeeds ends as soon as it can.
constexpr DWORD kDefaultTimeoutMs = 30000;
// How often the waits look again: often against the time limits, seldom
// enough not to load the host.
constexpr DWORD kPollMs = 20;

// A started program; it is ended by force if it still runs when this goes.
class Process {
  public:
    // Starts command_line in directory (the current one when empty). Check
    // Started() before use.
    Process(const std::string& command_line, const std::string& directory = std::string());
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return info_.hProcess != nullptr; }
    DWORD Id() const { return info_.dwProcessId; }
    // Waits for the end; true with the exit code, false on timeout.
    bool WaitExit(DWORD& exit_code, DWORD timeout_ms = kDefaultTimeoutMs) const;
    // Stops and restarts the program's main thread, so that a test can look
    // at a window that the program would otherwise take away at once.
    bool Suspend() const;
    void Resume() const;

  private:
    PROCESS_INFORMATION info_{};
};

// The directory holding the running program, with a trailing backslash: the
// test programs find the programs they drive beside themselves.
std::string ProgramDirectory();

// The first top-level window of the process, shown or hidden, for which wanted holds;
// nullptr when there is none.
HWND FindWindowOf(DWORD process_id, const std::function<bool(HWND)>& wanted);

// Waits for a visible top-level window of the process whose caption is
// caption, other than other_than (so that a box with the same caption as its
// owner can be told apart from it). Returns nullptr on timeout.
HWND WaitForWindow(DWORD process_id, const std::string& caption, HWND other_than = nullptr,
                   DWORD timeout_ms = kDefaultTimeoutMs);
HWND WaitForWindowWide(DWORD process_id, const std::wstring& caption, HWND other_than = nullptr,
                       DWORD timeout_ms = kDefaultTimeoutMs);

// Polls condition until it holds; false when the time limit passes first.
template <class Condition>
bool WaitUntil(Condition condition, DWORD timeout_ms = kDefaultTimeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeout_ms;
    while (!condition()) {
        if (GetTickCount64() >= deadline)
            return false;
        Sleep(kPollMs);
    }
    return true;
}

// True when the window is gone within the time limit.
bool WaitForWindowGone(HWND window, DWORD timeout_ms = kDefaultTimeoutMs);

// The text of a window, and of the control with id id in dialog.
std::string WindowText(HWND window);
std::string ControlText(HWND dialog, int id);
std::wstring WideWindowText(HWND window);
std::wstring WideControlText(HWND dialog, int id);

// The lines of the list box with id id in dialog.
std::vector<std::string> ListBoxLines(HWND dialog, int id);
std::vector<std::wstring> WideListBoxLines(HWND dialog, int id);

// Selects the line of the list box id that equals line (letters A to Z
// compared without case) and tells the dialog, as a click on it would; false
// when the list holds no such line.
bool SelectListLine(HWND dialog, int id, const std::string& line);

// One child window of a dialog, as the dialog manager made it.
struct Control {
    int id;
    std::string class_name;
    std::string text;
    DWORD style;
};
// The dialog's controls in the order they were made (the template's order).
std::vector<Control> Controls(HWND dialog);

// Presses the push button id of dialog, as a click of the user would.
void Click(HWND dialog, int id);

// Sets the text of an edit control, as typing would.
void SetControlText(HWND dialog, int id, const std::string& text);

// A message box: its text, and the answer that closes it (IDOK, IDYES, IDNO,
// IDCANCEL).
std::string MessageBoxText(HWND box);
void Answer(HWND box, int button);

// Waits until the window has painted itself anew, then saves what the screen
// shows of it, frame included, as a PNG file; false when that fails.
bool SaveScreenshot(HWND window, const std::string& png_path);
// Saves what the screen shows of the window now, without asking its program
// anything (for a program that is suspended).
bool SaveScreenContents(HWND window, const std::string& png_path);

// The directory the GUI tests leave their screenshots in, with a trailing
// backslash: "screenshots" beside the program directory, made when missing.
std::string ScreenshotDirectory();

// The screen resolution (pixels per inch) that programs started from now on take: the
// prefix's own is set while this lives, and put back as it was when it goes. Every program
// started meanwhile takes it, so a test that uses it runs alone. Ok() is false when the
// resolution could not be set.
class ScreenResolution {
  public:
    explicit ScreenResolution(DWORD dpi);
    ~ScreenResolution();
    ScreenResolution(const ScreenResolution&) = delete;
    ScreenResolution& operator=(const ScreenResolution&) = delete;
    bool Ok() const { return ok_; }

  private:
    HKEY desktop_ = nullptr;
    bool had_ = false;
    DWORD previous_ = 0;
    bool ok_ = false;
};

// text in code_page as UTF-16, and back; in the ANSI code page unless another is named.
std::wstring Widen(const std::string& text, UINT code_page = CP_ACP);
std::string Narrow(const std::wstring& text, UINT code_page = CP_ACP);

}  // namespace gui
