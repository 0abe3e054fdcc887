// win32api.h - the Win32 calls, types and constants keldra uses: Windows' own, or ours over POSIX.
//
// On Windows this is <windows.h>. Elsewhere it declares the same names with the same
// contracts, implemented in platform/posix/win32api.cpp (files, directories, times, texts)
// and platform/posix/dialog.cpp (a terminal rendition of dialogs and message boxes). Only
// what keldra calls is here; everything keeps the Win32 widths (DWORD is 32 bits, LONG is
// 32 bits) so that code written against one compiles unchanged against the other.
//
// POSIX has no drive letters. A path that begins with a letter and a colon names the one
// file system: "C:" alone is the current directory (the only drive is always the selected
// one, and its own current directory is the process's), "C:\dir" is "/dir" and "C:dir" is
// "dir". Backslash and slash are both separators. File names are passed to the host as
// they are (bytes, UTF-8 in practice); MAX_PATH is the host's path limit.
//
// keldra holds its texts, file names among them, in UTF-8 on every host, and hands them to
// the system through the U calls at the end of this file: UTF-8 forms of the text calls.
// On Windows they convert to UTF-16 and call the wide (W) functions, so that any name
// reaches the file system and the screen, whatever the ANSI code page; on POSIX, where the
// A calls already take UTF-8, they are those calls.
#pragma once

#include <cstddef>

#ifdef _WIN32
#include <windows.h>
#else

#include <cerrno>
#include <cstdint>

// Types ----------------------------------------------------------------------------------------

using BOOL = int;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using UINT = unsigned int;
using LPSTR = char*;
using LPCSTR = const char*;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using HANDLE = void*;
using HRGN = void*;

struct HWND__;  // a window: the dialog or one of its controls (defined by the dialog rendition)
using HWND = HWND__*;

// What an instance handle stands for: the program image with its linked resources.
struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;

#define WINAPI
#define CALLBACK

#define TRUE 1
#define FALSE 0

struct FILETIME {
    DWORD dwLowDateTime;   // 100-nanosecond intervals since 1601-01-01, low half
    DWORD dwHighDateTime;  // high half
};
using LPFILETIME = FILETIME*;

// A date and time by its fields (proleptic Gregorian calendar).
struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 to 12
    WORD wDayOfWeek;  // 0 (Sunday) to 6
    WORD wDay;        // 1 to 31
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using LPSYSTEMTIME = SYSTEMTIME*;

// A time zone's rules; only the null pointer (the zone the process runs in) is taken.
struct TIME_ZONE_INFORMATION;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

// A message of a window's queue, as PeekMessageA takes it.
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
};

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

// PeekMessageA takes the message it finds off the queue.
constexpr UINT PM_REMOVE = 0x0001;

#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<UINT_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(p) ((reinterpret_cast<UINT_PTR>(p) >> 16) == 0)
#define LOWORD(l) (static_cast<WORD>(static_cast<UINT_PTR>(l) & 0xFFFF))
#define HIWORD(l) (static_cast<WORD>((static_cast<UINT_PTR>(l) >> 16) & 0xFFFF))
#define MAKEWPARAM(lo, hi)                                          \
    (static_cast<WPARAM>(static_cast<DWORD>(static_cast<WORD>(lo) | \
                                            (static_cast<DWORD>(static_cast<WORD>(hi)) << 16))))

// Constants ------------------------------------------------------------------------------------

// Longest path with its terminating zero.
constexpr int MAX_PATH = 4096;

// Dialog and message box results.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Message box kinds.
constexpr UINT MB_OK = 0x0;
constexpr UINT MB_YESNO = 0x4;
constexpr UINT MB_TYPEMASK = 0xF;

// Window messages and notifications.
constexpr UINT WM_SETREDRAW = 0x000B;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT BN_CLICKED = 0;
constexpr UINT LBN_SELCHANGE = 1;

// RedrawWindow flags.
constexpr UINT RDW_INVALIDATE = 0x0001;
constexpr UINT RDW_ERASE = 0x0004;
constexpr UINT RDW_ALLCHILDREN = 0x0080;
constexpr UINT RDW_UPDATENOW = 0x0100;
constexpr UINT RDW_FRAME = 0x0400;

// List box messages; LB_ERR is their failure result.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_RESETCONTENT = 0x0184;
constexpr UINT LB_SETHORIZONTALEXTENT = 0x0194;
constexpr LRESULT LB_ERR = -1;

// Window, dialog and control styles.
constexpr DWORD WS_POPUP = 0x80000000;
constexpr DWORD WS_CHILD = 0x40000000;
constexpr DWORD WS_VISIBLE = 0x10000000;
constexpr DWORD WS_CAPTION = 0x00C00000;
constexpr DWORD WS_BORDER = 0x00800000;
constexpr DWORD WS_VSCROLL = 0x00200000;
constexpr DWORD WS_HSCROLL = 0x00100000;
constexpr DWORD WS_SYSMENU = 0x00080000;
constexpr DWORD WS_GROUP = 0x00020000;
constexpr DWORD WS_TABSTOP = 0x00010000;
constexpr DWORD DS_SETFONT = 0x40;
constexpr DWORD DS_MODALFRAME = 0x80;
constexpr DWORD SS_LEFT = 0x0;
// A static text's "&" is drawn as it is, not as the mark of an access key.
constexpr DWORD SS_NOPREFIX = 0x80;
// A static text too wide for its control is drawn with its middle left out and an ellipsis
// in its place, keeping as much as it can of what follows its last backslash.
constexpr DWORD SS_PATHELLIPSIS = 0x8000;
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD LBS_NOTIFY = 0x1;
constexpr DWORD ES_LEFT = 0x0;

// The standard handles of GetStdHandle, as WriteStdTextU takes them.
constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);

// Show commands, window placement and system metrics.
constexpr int SW_SHOWDEFAULT = 10;
constexpr UINT SWP_NOSIZE = 0x1;
constexpr UINT SWP_NOMOVE = 0x2;
constexpr UINT SWP_NOZORDER = 0x4;
constexpr int SM_CXSCREEN = 0;
constexpr int SM_CYSCREEN = 1;

// What DlgDirListA lists: files (DDL_READWRITE), directories, drives; DDL_EXCLUSIVE leaves
// the files out.
constexpr UINT DDL_READWRITE = 0x0000;
constexpr UINT DDL_DIRECTORY = 0x0010;
constexpr UINT DDL_DRIVES = 0x4000;
constexpr UINT DDL_EXCLUSIVE = 0x8000;

// File access, creation and attributes.
constexpr DWORD GENERIC_READ = 0x80000000;
constexpr DWORD GENERIC_WRITE = 0x40000000;
constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;
constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x01;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
// A link: a symbolic link (to a file or a directory) or a junction. GetFileAttributesA
// reports the link itself, without following it.
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
// CreateFileA opens a link itself instead of what it points to.
constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)))

// Resources ------------------------------------------------------------------------------------

// One control of a dialog template, as the resource script's CONTROL statement gives it.
struct DialogControlTemplate {
    const char* text;
    int id;
    const char* class_name;  // "Static", "Button", "ListBox" or "Edit"
    DWORD style;
    short x, y, cx, cy;  // dialog units
};

// One dialog template (a DIALOG statement of the resource script).
struct DialogTemplate {
    WORD resource_id;
    DWORD style;
    short x, y, cx, cy;
    const char* caption;
    WORD font_points;
    const char* font;
    const DialogControlTemplate* controls;  // in tab order
    int control_count;
};

// The resources linked into a program image; an instance handle points at them.
struct HINSTANCE__ {
    const DialogTemplate* dialogs;
    int dialog_count;
};

// The program's own image: defined by the table that its build makes from the resource
// script, and handed to WinMain by the start-up.
extern HINSTANCE__ program_image;

// Program entry, called by the start-up (platform/posix/winmain.cpp) like the run time's
// start-up calls it on Windows; its result is the exit code.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR command_line, int show);

// Kernel: files, directories, times, texts ------------------------------------------------------

DWORD GetModuleFileNameA(HMODULE module, LPSTR filename, DWORD size);
DWORD GetCurrentDirectoryA(DWORD size, LPSTR buffer);
BOOL SetCurrentDirectoryA(LPCSTR path);
BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES security);
BOOL DeleteFileA(LPCSTR name);
BOOL SetFileAttributesA(LPCSTR name, DWORD attributes);
DWORD GetFileAttributesA(LPCSTR name);
HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE template_file);
// Writes size bytes to a file opened by CreateFileA; *written holds how many were stored.
// overlapped must be null.
BOOL WriteFile(HANDLE file, const void* data, DWORD size, DWORD* written, void* overlapped);
BOOL CloseHandle(HANDLE handle);
BOOL DosDateTimeToFileTime(WORD dos_date, WORD dos_time, LPFILETIME file_time);
BOOL FileTimeToSystemTime(const FILETIME* file_time, LPSYSTEMTIME system_time);
// Refuses fields out of range (a month 13, a February 30).
BOOL SystemTimeToFileTime(const SYSTEMTIME* system_time, LPFILETIME file_time);
// Local time of the zone the process runs in (TZ) to UTC, with the offset in force at that
// local time: daylight saving time in summer, standard time in winter. zone must be null.
BOOL TzSpecificLocalTimeToSystemTime(const TIME_ZONE_INFORMATION* zone, const SYSTEMTIME* local,
                                     LPSYSTEMTIME utc);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);
// Milliseconds since some fixed moment, wrapping around at 2^32.
DWORD GetTickCount();
// The last error of a failed call of the calling thread: on POSIX the host's errno value, as
// SystemErrorTextU takes it; the ERROR_ names below stand for the values those calls give.
DWORD GetLastError();
// Sets what GetLastError gives next: errno on POSIX.
inline void SetLastError(DWORD error) {
    errno = static_cast<int>(error);
}
constexpr DWORD ERROR_FILE_EXISTS = EEXIST;
constexpr DWORD ERROR_ALREADY_EXISTS = EEXIST;
constexpr DWORD ERROR_FILE_NOT_FOUND = ENOENT;

// Console control events, and the routine that SetConsoleCtrlHandler calls for them.
constexpr DWORD CTRL_C_EVENT = 0;
constexpr DWORD CTRL_BREAK_EVENT = 1;
constexpr DWORD CTRL_CLOSE_EVENT = 2;
constexpr DWORD CTRL_LOGOFF_EVENT = 5;
constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;
using PHANDLER_ROUTINE = BOOL (*)(DWORD event);
// Adds routine (add TRUE) to the routines called, the last added first, when the process is
// asked to end: SIGINT is CTRL_C_EVENT, SIGHUP CTRL_CLOSE_EVENT and SIGTERM
// CTRL_SHUTDOWN_EVENT. A routine that returns TRUE has handled the event; when every one
// returns FALSE, the signal's default action ends the process, as ExitProcess does on
// Windows. Unlike Windows, which calls the routines on a thread of their own, POSIX calls
// them inside the signal handler, on whatever the process was doing: a routine may only do
// what a signal handler may (async-signal-safe calls). Removing a routine (add FALSE) is
// not supported.
BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE routine, BOOL add);
int lstrcmpA(LPCSTR a, LPCSTR b);
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
// printf-style formatting into dst, at most 1024 bytes with the terminating zero; the
// caller passes long for %ld and int for %d and %c, as on Windows.
int wsprintfA(LPSTR dst, LPCSTR format, ...) __attribute__((format(printf, 2, 3)));

// User: dialogs, controls, message boxes ---------------------------------------------------------

INT_PTR DialogBoxParamA(HINSTANCE instance, LPCSTR template_name, HWND owner, DLGPROC proc,
                        LPARAM param);
BOOL EndDialog(HWND dialog, INT_PTR result);
BOOL SetWindowTextA(HWND window, LPCSTR text);
BOOL GetWindowRect(HWND window, LPRECT rect);
int GetSystemMetrics(int index);
BOOL SetWindowPos(HWND window, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
BOOL UpdateWindow(HWND window);
// With RDW_UPDATENOW, what UpdateWindow does; update and flags are otherwise not used.
BOOL RedrawWindow(HWND window, const RECT* update, HRGN region, UINT flags);
int DlgDirListA(HWND dialog, LPSTR path_spec, int list_id, int static_path_id, UINT file_type);
BOOL DlgDirSelectExA(HWND dialog, LPSTR buffer, int count, int list_id);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int max_count);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
HWND GetDlgItem(HWND dialog, int id);
// A disabled control takes no input: on the terminal, no command presses it.
BOOL EnableWindow(HWND window, BOOL enable);
// The terminal rendition has no message queue: no message is ever waiting, and the dialog's
// commands are read only while its own loop waits for them. The other three are never given
// a message, then, and do nothing.
BOOL PeekMessageA(MSG* message, HWND window, UINT first, UINT last, UINT remove);
BOOL IsDialogMessageA(HWND dialog, MSG* message);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);

#endif

// UTF-8 forms of the text calls ------------------------------------------------------------------
//
// Each takes and gives UTF-8 where its A form takes and gives ANSI text, with the same
// results. On Windows a path that is not valid UTF-8, or whose UTF-16 form does not fit
// MAX_PATH, fails the call as a path that is too long does; texts that are only shown are
// converted as far as they are valid, and the A forms' buffer sizes count UTF-8 bytes.
#ifdef _WIN32

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace utf8 {

// path as UTF-16 in wide; false (with the last error set) when it is not valid UTF-8 or
// does not fit. Out of line, as WideText's conversion is.
[[gnu::noinline]] inline bool widen_path(LPCSTR path, wchar_t (&wide)[MAX_PATH]) {
    if (path == nullptr ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, MAX_PATH) == 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// A block of zeroed UTF-16 units, freed with its holder. It comes from the C run time's heap
// rather than operator new, so that keldra.exe needs no C++ run time; get() is null when no
// memory was found.
class WideBlock {
  public:
    explicit WideBlock(std::size_t units)
        : units_(static_cast<wchar_t*>(std::calloc(units != 0 ? units : 1, sizeof(wchar_t)))) {}
    ~WideBlock() { std::free(units_); }
    WideBlock(const WideBlock&) = delete;
    WideBlock& operator=(const WideBlock&) = delete;
    wchar_t* get() const { return units_; }

  private:
    wchar_t* units_;
};

// A text to be shown, as UTF-16, for the length of one call; bytes that are not UTF-8 become
// U+FFFD. A text for which no memory was found is shown empty.
class WideText {
  public:
    // Out of line: every call that shows a text makes one, and the conversion need not be
    // copied into each (the stub is held to its size).
    [[gnu::noinline]] explicit WideText(LPCSTR text) : units_(units_of(text)), block_(units_) {
        if (units_ > 1 && block_.get() != nullptr) {
            MultiByteToWideChar(CP_UTF8, 0, text, -1, block_.get(), static_cast<int>(units_));
        }
    }
    const wchar_t* c_str() const { return block_.get() != nullptr ? block_.get() : L""; }

  private:
    // The units of text with its zero; 1 for no text.
    static std::size_t units_of(LPCSTR text) {
        if (text == nullptr || text[0] == 0) {
            return 1;
        }
        const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
        return n > 0 ? static_cast<std::size_t>(n) : 1;
    }

    std::size_t units_;
    WideBlock block_;
};

// wide (zero-terminated) as UTF-8 in out of size bytes, as the A calls return a text: the
// length without the zero when it fits, else the size needed with the zero (out empty).
[[gnu::noinline]] inline DWORD narrow_into(const wchar_t* wide, LPSTR out, DWORD size) {
    const int needed = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (needed <= 0 || static_cast<DWORD>(needed) > size) {
        if (out != nullptr && size > 0) {
            out[0] = 0;
        }
        return needed > 0 ? static_cast<DWORD>(needed) : 0;
    }
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, out, needed, nullptr, nullptr);
    return static_cast<DWORD>(needed - 1);
}

}  // namespace utf8

// The UTF-16 units of text (UTF-8) without its zero, or -1 when it is not valid UTF-8: the
// length Windows' path limits count.
inline int Utf16LengthU(LPCSTR text) {
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
    return n > 0 ? n - 1 : -1;
}

// A name that does not fit is not cut: filename is emptied and size returned.
inline DWORD GetModuleFileNameU(HMODULE module, LPSTR filename, DWORD size) {
    wchar_t wide[MAX_PATH];
    const DWORD n = GetModuleFileNameW(module, wide, MAX_PATH);
    if (n == 0 || n >= MAX_PATH || utf8::narrow_into(wide, filename, size) >= size) {
        if (filename != nullptr && size > 0) {
            filename[0] = 0;
        }
        return n == 0 ? 0 : size;
    }
    return static_cast<DWORD>(std::strlen(filename));
}

[[gnu::noinline]] inline DWORD GetCurrentDirectoryU(DWORD size, LPSTR buffer) {
    wchar_t wide[MAX_PATH];
    const DWORD n = GetCurrentDirectoryW(MAX_PATH, wide);
    if (n == 0 || n >= MAX_PATH) {
        if (buffer != nullptr && size > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    return utf8::narrow_into(wide, buffer, size);
}

[[gnu::noinline]] inline BOOL SetCurrentDirectoryU(LPCSTR path) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(path, wide) && SetCurrentDirectoryW(wide);
}

inline BOOL CreateDirectoryU(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(path, wide) && CreateDirectoryW(wide, security);
}

inline BOOL DeleteFileU(LPCSTR name) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(name, wide) && DeleteFileW(wide);
}

inline BOOL SetFileAttributesU(LPCSTR name, DWORD attributes) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(name, wide) && SetFileAttributesW(wide, attributes);
}

inline DWORD GetFileAttributesU(LPCSTR name) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(name, wide) ? GetFileAttributesW(wide) : INVALID_FILE_ATTRIBUTES;
}

inline HANDLE CreateFileU(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(name, wide)
               ? CreateFileW(wide, access, share, security, disposition, flags, template_file)
               : INVALID_HANDLE_VALUE;
}

// The C run time's fopen, with a UTF-8 path.
inline std::FILE* fopenU(LPCSTR path, LPCSTR mode) {
    wchar_t wide[MAX_PATH];
    return utf8::widen_path(path, wide) ? _wfopen(wide, utf8::WideText(mode).c_str()) : nullptr;
}

inline BOOL SetWindowTextU(HWND window, LPCSTR text) {
    return SetWindowTextW(window, utf8::WideText(text).c_str());
}

// path_spec gets what the call leaves in it, as far as that fits the bytes it held (else it
// is emptied); keldra reads nothing back from it.
inline int DlgDirListU(HWND dialog, LPSTR path_spec, int list_id, int static_path_id,
                       UINT file_type) {
    wchar_t wide[MAX_PATH];
    if (!utf8::widen_path(path_spec, wide)) {
        return FALSE;
    }
    const int result = DlgDirListW(dialog, wide, list_id, static_path_id, file_type);
    utf8::narrow_into(wide, path_spec, static_cast<DWORD>(std::strlen(path_spec) + 1));
    return result;
}

inline BOOL DlgDirSelectExU(HWND dialog, LPSTR buffer, int count, int list_id) {
    wchar_t wide[MAX_PATH] = {};
    const BOOL result = DlgDirSelectExW(dialog, wide, MAX_PATH, list_id);
    if (utf8::narrow_into(wide, buffer, static_cast<DWORD>(count)) >= static_cast<DWORD>(count)) {
        return FALSE;
    }
    return result;
}

// A text that does not fit buffer is not cut: buffer is emptied and 0 returned.
inline UINT GetDlgItemTextU(HWND dialog, int id, LPSTR buffer, int max_count) {
    const int units = max_count > 0 ? max_count : 1;
    const utf8::WideBlock wide(static_cast<std::size_t>(units));
    if (wide.get() == nullptr) {
        if (buffer != nullptr && max_count > 0) {
            buffer[0] = 0;
        }
        return 0;
    }
    GetDlgItemTextW(dialog, id, wide.get(), units);
    const DWORD n = utf8::narrow_into(wide.get(), buffer, static_cast<DWORD>(max_count));
    return n < static_cast<DWORD>(max_count) ? n : 0;
}

[[gnu::noinline]] inline BOOL SetDlgItemTextU(HWND dialog, int id, LPCSTR text) {
    return SetDlgItemTextW(dialog, id, utf8::WideText(text).c_str());
}

// The text of LB_ADDSTRING is UTF-8; every other message goes as it is.
inline LRESULT SendDlgItemMessageU(HWND dialog, int id, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
    if (message == LB_ADDSTRING) {
        const utf8::WideText wide(reinterpret_cast<LPCSTR>(lparam));
        return SendDlgItemMessageW(dialog, id, message, wparam,
                                   reinterpret_cast<LPARAM>(wide.c_str()));
    }
    return SendDlgItemMessageW(dialog, id, message, wparam, lparam);
}

[[gnu::noinline]] inline int MessageBoxU(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxW(owner, utf8::WideText(text).c_str(), utf8::WideText(caption).c_str(), type);
}

// The width in pixels that text takes on one line in the window's device context. It is
// measured in the font a device context starts with (the system font), which is no narrower
// than a dialog's: it gives a list box a horizontal extent that its longest line fits.
inline LONG TextWidthU(HWND window, LPCSTR text) {
    const HDC dc = GetDC(window);
    if (dc == nullptr) {
        return 0;
    }
    RECT rect{0, 0, 0, 0};
    DrawTextW(dc, utf8::WideText(text).c_str(), -1, &rect,
              DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
    ReleaseDC(window, dc);
    return rect.right - rect.left;
}

// TRUE when text fits the control's client area across, on one line, in the control's own
// font. USER32 alone cannot select a font into a device context, so the text is laid out by
// an edit control made for the purpose, hidden, with the control's font: the distance from
// its first character to one put behind it is the text's width. TRUE when it cannot be
// measured.
inline BOOL TextFitsU(HWND control, LPCSTR text) {
    RECT client{};
    const utf8::WideText wide(text);
    const HWND probe = CreateWindowExW(0, L"EDIT", wide.c_str(), WS_CHILD, 0, 0, 30000, 100,
                                       control, nullptr, nullptr, nullptr);
    if (probe == nullptr || !GetClientRect(control, &client)) {
        return TRUE;
    }
    SendMessageW(probe, WM_SETFONT, static_cast<WPARAM>(SendMessageW(control, WM_GETFONT, 0, 0)),
                 FALSE);
    const WPARAM units = std::wcslen(wide.c_str());
    SendMessageW(probe, EM_SETSEL, units, static_cast<LPARAM>(units));
    SendMessageW(probe, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(L"x"));
    // The first character is always there: the one put behind the text, at least.
    const LRESULT first = SendMessageW(probe, EM_POSFROMCHAR, 0, 0);
    const LRESULT behind = SendMessageW(probe, EM_POSFROMCHAR, units, 0);
    DestroyWindow(probe);
    return behind == -1 || static_cast<short>(LOWORD(behind)) - static_cast<short>(LOWORD(first)) <=
                               client.right
               ? TRUE
               : FALSE;
}

#else

#include <cstdio>

inline DWORD GetModuleFileNameU(HMODULE module, LPSTR filename, DWORD size) {
    return GetModuleFileNameA(module, filename, size);
}
inline DWORD GetCurrentDirectoryU(DWORD size, LPSTR buffer) {
    return GetCurrentDirectoryA(size, buffer);
}
inline BOOL SetCurrentDirectoryU(LPCSTR path) {
    return SetCurrentDirectoryA(path);
}
inline BOOL CreateDirectoryU(LPCSTR path, LPSECURITY_ATTRIBUTES security) {
    return CreateDirectoryA(path, security);
}
inline BOOL DeleteFileU(LPCSTR name) {
    return DeleteFileA(name);
}
inline BOOL SetFileAttributesU(LPCSTR name, DWORD attributes) {
    return SetFileAttributesA(name, attributes);
}
inline DWORD GetFileAttributesU(LPCSTR name) {
    return GetFileAttributesA(name);
}
inline HANDLE CreateFileU(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                          DWORD disposition, DWORD flags, HANDLE template_file) {
    return CreateFileA(name, access, share, security, disposition, flags, template_file);
}
inline std::FILE* fopenU(LPCSTR path, LPCSTR mode) {
    return std::fopen(path, mode);
}
inline BOOL SetWindowTextU(HWND window, LPCSTR text) {
    return SetWindowTextA(window, text);
}
inline int DlgDirListU(HWND dialog, LPSTR path_spec, int list_id, int static_path_id,
                       UINT file_type) {
    return DlgDirListA(dialog, path_spec, list_id, static_path_id, file_type);
}
inline BOOL DlgDirSelectExU(HWND dialog, LPSTR buffer, int count, int list_id) {
    return DlgDirSelectExA(dialog, buffer, count, list_id);
}
inline UINT GetDlgItemTextU(HWND dialog, int id, LPSTR buffer, int max_count) {
    return GetDlgItemTextA(dialog, id, buffer, max_count);
}
inline BOOL SetDlgItemTextU(HWND dialog, int id, LPCSTR text) {
    return SetDlgItemTextA(dialog, id, text);
}
inline LRESULT SendDlgItemMessageU(HWND dialog, int id, UINT message, WPARAM wparam,
                                   LPARAM lparam) {
    return SendDlgItemMessageA(dialog, id, message, wparam, lparam);
}
inline int MessageBoxU(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
    return MessageBoxA(owner, text, caption, type);
}
// The width of text as the terminal rendition counts it: a fixed width per character.
LONG TextWidthU(HWND window, LPCSTR text);
// The terminal shows every text of a control whole, on a line of its own: TRUE.
inline BOOL TextFitsU(HWND, LPCSTR) {
    return TRUE;
}

#endif

// Directories below a directory, and the files made in them -------------------------------------
//
// A file written below a directory that others may write into is reached without any name
// on its way being taken again after it was checked, so that a directory renamed away and a
// link put in its place cannot send the file elsewhere. OpenBaseDirectoryU opens the
// directory that everything goes below (following links on its way: it is the one chosen);
// OpenDirectoryBeneathU opens a directory below it, a component at a time, making what is
// missing, and refuses a component that is a link; the files are then made, renamed and
// removed by their names in that directory. Paths and names are UTF-8, components separated
// by backslashes, none empty, "." or "..".
//
// POSIX: a BeneathDirectory holds the directory's descriptor, the components are opened from
// it with O_NOFOLLOW (posix::OpenDirectoryBeneath: a chain that exists in one openat2 call),
// and names are taken relative to it (openat, renameat, unlinkat).
// Windows: a BeneathDirectory holds the directory's full path and a handle on it and on each
// directory on its way, opened without FILE_SHARE_DELETE so that none of them can be renamed
// or removed while it is held; every component is checked for a reparse point (a symbolic
// link or a junction) by its handle and by its path. Names are then taken by full paths,
// which lead through the held directories only. A directory that is empty can still become
// a junction while held, so CreateFileBeneathU looks at it again once the file is in it.
//
// The calls' contracts are given with their POSIX declarations; on Windows they are the same.

// The results of OpenDirectoryBeneathU and CreateFileBeneathAgainU.
constexpr DWORD BENEATH_OK = 0;      // the directory is open (the file made)
constexpr DWORD BENEATH_LINK = 1;    // a component is a link (a reparse point): not entered
constexpr DWORD BENEATH_FAILED = 2;  // a component is no directory, or cannot be made or opened

// What OpenDirectoryBeneathU makes a missing directory with, asked for each directory it
// makes: the first length bytes of the path it was given name it. POSIX: its permission bits
// (0777 at most, masked by the umask). Windows: FILE_ATTRIBUTE_READONLY, _HIDDEN and _SYSTEM
// bits it gets once made, or 0.
using MadeDirectoryAttributes = DWORD (*)(LPCSTR path, std::size_t length);

#ifdef _WIN32

// The most components below the base that a path within MAX_PATH can have.
constexpr int BENEATH_DEPTH = MAX_PATH / 2 + 1;

struct BeneathDirectory {
    wchar_t path[MAX_PATH];      // the directory's full path
    int units;                   // of path, without its zero
    HANDLE held[BENEATH_DEPTH];  // the handles this one holds, outermost first
    int held_count;
    HANDLE self;  // the directory's own handle (the base's, for no component)
};

namespace utf8 {

// The directory's path, a backslash and name into out; false when it does not fit.
inline bool join_beneath(const BeneathDirectory& dir, LPCSTR name, wchar_t (&out)[MAX_PATH]) {
    int n = dir.units;
    std::memcpy(out, dir.path, sizeof(wchar_t) * static_cast<std::size_t>(n));
    if (n == 0 || out[n - 1] != L'\\') {
        out[n++] = L'\\';
    }
    if (n >= MAX_PATH ||
        MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name, -1, out + n, MAX_PATH - n) == 0) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    return true;
}

// Opens the directory at path so that it cannot be renamed or removed while the handle is
// open; flags FILE_FLAG_OPEN_REPARSE_POINT opens a link itself instead of what it leads to.
inline HANDLE hold_directory(const wchar_t* path, DWORD flags) {
    return CreateFileW(path, FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | flags, nullptr);
}

// What the object held by handle, named path, is: BENEATH_OK for a directory that is no
// reparse point, by the handle and by the path.
inline DWORD held_kind(HANDLE handle, const wchar_t* path) {
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD by_path = GetFileAttributesW(path);
    if (!GetFileInformationByHandle(handle, &info) || by_path == INVALID_FILE_ATTRIBUTES) {
        return BENEATH_FAILED;
    }
    if (((info.dwFileAttributes | by_path) & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return BENEATH_LINK;
    }
    return (info.dwFileAttributes & by_path & FILE_ATTRIBUTE_DIRECTORY) != 0 ? BENEATH_OK
                                                                             : BENEATH_FAILED;
}

}  // namespace utf8

inline void CloseDirectoryBeneathU(BeneathDirectory* dir) {
    for (int i = 0; i < dir->held_count; ++i) {
        CloseHandle(dir->held[i]);
    }
    dir->held_count = 0;
    dir->self = INVALID_HANDLE_VALUE;
}

inline BOOL OpenBaseDirectoryU(LPCSTR path, BeneathDirectory* dir) {
    dir->held_count = 0;
    dir->self = INVALID_HANDLE_VALUE;
    if (!utf8::widen_path(path, dir->path)) {
        return FALSE;
    }
    dir->units = static_cast<int>(std::wcslen(dir->path));
    const HANDLE handle = utf8::hold_directory(dir->path, 0);
    if (handle == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    dir->held[dir->held_count++] = handle;
    dir->self = handle;
    return TRUE;
}

inline DWORD OpenDirectoryBeneathU(const BeneathDirectory* base, LPCSTR path, BOOL create,
                                   MadeDirectoryAttributes made, BeneathDirectory* dir) {
    std::memcpy(dir->path, base->path, sizeof dir->path);
    dir->units = base->units;
    dir->held_count = 0;
    dir->self = base->self;
    for (const char* p = path; *p != 0;) {
        const char* end = std::strchr(p, '\\');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        char name[MAX_PATH];
        wchar_t next[MAX_PATH];
        if (length >= sizeof name) {
            CloseDirectoryBeneathU(dir);
            return BENEATH_FAILED;
        }
        std::memcpy(name, p, length);
        name[length] = 0;
        if (!utf8::join_beneath(*dir, name, next)) {
            CloseDirectoryBeneathU(dir);
            return BENEATH_FAILED;
        }
        HANDLE handle = utf8::hold_directory(next, FILE_FLAG_OPEN_REPARSE_POINT);
        const DWORD error = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (handle == INVALID_HANDLE_VALUE && create &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) {
            if (CreateDirectoryW(next, nullptr)) {
                const DWORD attributes =
                    made != nullptr ? made(path, static_cast<std::size_t>(p - path) + length) : 0;
                if (attributes != 0) {
                    SetFileAttributesW(next, attributes);
                }
            } else if (GetLastError() != ERROR_ALREADY_EXISTS) {
                CloseDirectoryBeneathU(dir);
                return BENEATH_FAILED;
            }
            handle = utf8::hold_directory(next, FILE_FLAG_OPEN_REPARSE_POINT);
        }
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD attributes = GetFileAttributesW(next);
            CloseDirectoryBeneathU(dir);
            return attributes != INVALID_FILE_ATTRIBUTES &&
                           (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                       ? BENEATH_LINK
                       : BENEATH_FAILED;
        }
        dir->held[dir->held_count++] = handle;
        dir->self = handle;
        std::memcpy(dir->path, next, sizeof next);
        dir->units = static_cast<int>(std::wcslen(dir->path));
        const DWORD kind = utf8::held_kind(handle, dir->path);
        if (kind != BENEATH_OK || dir->held_count == BENEATH_DEPTH) {
            CloseDirectoryBeneathU(dir);
            return kind != BENEATH_OK ? kind : BENEATH_FAILED;
        }
        p += length + (end != nullptr ? 1 : 0);
    }
    return BENEATH_OK;
}

inline HANDLE CreateFileBeneathU(const BeneathDirectory* dir, LPCSTR name, DWORD) {
    wchar_t path[MAX_PATH];
    if (!utf8::join_beneath(*dir, name, path)) {
        return INVALID_HANDLE_VALUE;
    }
    // Shared for deletion, so that the file can be removed while it is being written.
    const HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE && utf8::held_kind(dir->self, dir->path) != BENEATH_OK) {
        CloseHandle(file);
        DeleteFileW(path);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

inline BOOL MoveFileBeneathU(const BeneathDirectory* dir, LPCSTR from, LPCSTR to) {
    wchar_t source[MAX_PATH];
    wchar_t target[MAX_PATH];
    if (!utf8::join_beneath(*dir, from, source) || !utf8::join_beneath(*dir, to, target)) {
        return FALSE;
    }
    if (MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING)) {
        return TRUE;
    }
    // A read-only file is replaced too, once its attribute is cleared.
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(target);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0 ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        !SetFileAttributesW(target, attributes & ~FILE_ATTRIBUTE_READONLY)) {
        SetLastError(error);
        return FALSE;
    }
    return MoveFileExW(source, target, MOVEFILE_REPLACE_EXISTING);
}

inline BOOL DeleteFileBeneathU(const BeneathDirectory* dir, LPCSTR name) {
    wchar_t path[MAX_PATH];
    return utf8::join_beneath(*dir, name, path) && DeleteFileW(path);
}

inline BOOL RemoveDirectoryBeneathU(const BeneathDirectory* dir, LPCSTR name) {
    wchar_t path[MAX_PATH];
    return utf8::join_beneath(*dir, name, path) && RemoveDirectoryW(path);
}

// The directories dir holds cannot be renamed or removed while it holds them, so dir still
// lies where path leads: the file is made in it.
inline DWORD CreateFileBeneathAgainU(const BeneathDirectory*, BeneathDirectory* dir, LPCSTR,
                                     LPCSTR name, DWORD mode, HANDLE* file) {
    *file = CreateFileBeneathU(dir, name, mode);
    return *file != INVALID_HANDLE_VALUE ? BENEATH_OK : BENEATH_FAILED;
}

inline BOOL FinishFileBeneathU(const BeneathDirectory* dir, LPCSTR name, DWORD attributes) {
    wchar_t path[MAX_PATH];
    return attributes == 0 ||
           (utf8::join_beneath(*dir, name, path) && SetFileAttributesW(path, attributes));
}

// The system's text for an error code of GetLastError, without its closing period and line
// end, in out (size bytes); cut when it does not fit.
inline void SystemErrorTextU(DWORD code, LPSTR out, DWORD size) {
    wchar_t wide[256];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, wide, 256, nullptr);
    while (n > 0 && (wide[n - 1] == L'\r' || wide[n - 1] == L'\n' || wide[n - 1] == L'.' ||
                     wide[n - 1] == L' ')) {
        --n;
    }
    wide[n] = 0;
    if (n == 0 || utf8::narrow_into(wide, out, size) >= size) {
        wsprintfA(out, "error %lu", static_cast<unsigned long>(code));
    }
}

#else

struct BeneathDirectory {
    int fd;  // the directory's descriptor, or -1
};

BOOL OpenBaseDirectoryU(LPCSTR path, BeneathDirectory* dir);
// Opens path below base into dir (which must not be base), making the components that are
// missing when create is set, each with the attributes made gives it (made null: the usual
// ones). Returns one of the BENEATH_ results; dir is open only for BENEATH_OK.
DWORD OpenDirectoryBeneathU(const BeneathDirectory* base, LPCSTR path, BOOL create,
                            MadeDirectoryAttributes made, BeneathDirectory* dir);
void CloseDirectoryBeneathU(BeneathDirectory* dir);
// Makes a new regular file of name in dir, open for writing; fails (ERROR_FILE_EXISTS) when
// anything stands under the name, a link included, which is never followed. mode: the
// permission bits it gets on POSIX (0777 at most, masked by the umask); Windows makes it
// with FILE_ATTRIBUTE_NORMAL.
HANDLE CreateFileBeneathU(const BeneathDirectory* dir, LPCSTR name, DWORD mode);
// Makes a new file of name as CreateFileBeneathU does, in the directory at path below base
// that dir was opened on (OpenDirectoryBeneathU) for an earlier file: path is taken again
// from base, a component at a time and never through a link, so that a directory swapped
// for a link since is met as the link it now is (BENEATH_LINK). BENEATH_OK with the file in
// *file; BENEATH_FAILED with the error of GetLastError (ERROR_FILE_EXISTS for a name that
// is taken) otherwise. POSIX takes the path and makes the file in one call where the system
// has one (Linux's openat2); without it dir is opened anew. A directory swapped for another
// directory since dir was opened gets the file, and MoveFileBeneathU in dir then fails with
// ERROR_FILE_NOT_FOUND: dir is then to be opened anew, and the file moved there. Windows
// holds dir's directories, which cannot be swapped, and makes the file in dir.
DWORD CreateFileBeneathAgainU(const BeneathDirectory* base, BeneathDirectory* dir, LPCSTR path,
                              LPCSTR name, DWORD mode, HANDLE* file);
// Gives the file name in dir, once it is whole and has its name, the attributes it keeps:
// Windows' FILE_ATTRIBUTE_READONLY, _HIDDEN and _SYSTEM bits (0: none). POSIX keeps no such
// attributes (the permission bits are given when the file is made): nothing is done.
BOOL FinishFileBeneathU(const BeneathDirectory* dir, LPCSTR name, DWORD attributes);
// Renames from to to in dir, replacing a file or a link of that name (a read-only file too);
// a directory of that name is not replaced.
BOOL MoveFileBeneathU(const BeneathDirectory* dir, LPCSTR from, LPCSTR to);
// Removes the file (or link) name in dir. Async-signal-safe on POSIX: it may be called from
// a console control routine (SetConsoleCtrlHandler).
BOOL DeleteFileBeneathU(const BeneathDirectory* dir, LPCSTR name);
// Removes the empty directory name in dir; fails for anything else (a link is never
// followed).
BOOL RemoveDirectoryBeneathU(const BeneathDirectory* dir, LPCSTR name);
// The system's text for an error code of GetLastError in out (size bytes, cut to fit).
void SystemErrorTextU(DWORD code, LPSTR out, DWORD size);

#endif

// The command line and the standard output ----------------------------------------------------
//
// GetCommandArgumentsU gives the program's arguments behind its name, in UTF-8, and their
// count in *count; the array ends with a null pointer. On Windows they are the C run time's
// reading of the wide command line (its rules for blanks, quotes and backslashes, no
// wildcards expanded), since the ANSI one loses what the ANSI code page cannot hold; on POSIX
// they are what the start-up was given (SetCommandArgumentsA). Null with *count -1 when no
// memory is left to convert them.
//
// WriteStdTextU writes text (UTF-8) to the program's standard output (STD_OUTPUT_HANDLE) or
// standard error (STD_ERROR_HANDLE); FALSE when it could not be written whole. A Windows GUI
// program has those handles only when it was started with them (redirected to a file or a
// pipe). Without them it attaches, once, to the console of the process that started it, when
// there is one, and writes there in UTF-16; with neither, nothing is written. On POSIX,
// standard error is written after what standard output still holds, so that the two keep
// their order in one file.
//
// ShowStatusLineU (POSIX) shows text (UTF-8) as the status line of a terminal: one line at the
// end of standard output, replaced by the next text (an empty text removes it), cut to the
// width of the terminal, its control characters shown as "?". Text that WriteStdTextU or a
// dialog writes afterwards first removes it. FALSE, and nothing shown, when standard output
// is no terminal. Windows has none: a GUI program that writes to the console of the shell
// that started it shares that console with the prompt, which the shell gives back at once.
#ifdef _WIN32

namespace utf8 {

// What the C run time takes as the last argument of __wgetmainargs.
struct StartupInfo {
    int new_mode;
};

// The converted arguments, made on the first call of GetCommandArgumentsU.
inline const char** argument_values = nullptr;
inline int argument_count = 0;

// The console of the parent process, once looked for.
inline bool console_looked_for = false;
inline HANDLE parent_console = INVALID_HANDLE_VALUE;

// Where text for the standard handle which goes.
inline HANDLE std_handle(DWORD which) {
    const HANDLE given = GetStdHandle(which);
    if (given != nullptr && given != INVALID_HANDLE_VALUE &&
        GetFileType(given) != FILE_TYPE_UNKNOWN) {
        return given;
    }
    if (!console_looked_for) {
        console_looked_for = true;
        // Fails when the parent has no console, and when this process has one already (as
        // Wine gives its programs); the console's screen buffer is then opened all the same.
        AttachConsole(ATTACH_PARENT_PROCESS);
        parent_console =
            CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    return parent_console;
}

}  // namespace utf8

// The C run time's (msvcrt's) split of the wide command line.
extern "C" int __cdecl __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int wildcards,
                                      utf8::StartupInfo* info);

inline const char* const* GetCommandArgumentsU(int* count) {
    if (utf8::argument_values == nullptr) {
        int argc = 0;
        wchar_t** argv = nullptr;
        wchar_t** env = nullptr;
        utf8::StartupInfo info{0};
        // Its result is not looked at: older run times return nothing.
        __wgetmainargs(&argc, &argv, &env, 0, &info);
        if (argv == nullptr || argc < 1) {
            argc = 1;
        }
        std::size_t bytes = 0;
        for (int i = 1; i < argc; ++i) {
            bytes += static_cast<std::size_t>(
                WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, nullptr, 0, nullptr, nullptr));
        }
        const std::size_t pointers = static_cast<std::size_t>(argc) * sizeof(char*);
        auto* block = static_cast<char*>(std::malloc(pointers + bytes));
        if (block == nullptr) {
            *count = -1;
            return nullptr;
        }
        auto** values = reinterpret_cast<const char**>(block);
        char* text = block + pointers;
        for (int i = 1; i < argc; ++i) {
            const int n = WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, text,
                                              static_cast<int>(bytes), nullptr, nullptr);
            values[i - 1] = text;
            text += n;
            bytes -= static_cast<std::size_t>(n);
        }
        values[argc - 1] = nullptr;
        utf8::argument_values = values;
        utf8::argument_count = argc - 1;
    }
    *count = utf8::argument_count;
    return utf8::argument_values;
}

inline BOOL ShowStatusLineU(LPCSTR) {
    return FALSE;
}

inline BOOL WriteStdTextU(DWORD which, LPCSTR text) {
    const HANDLE out = utf8::std_handle(which);
    if (out == INVALID_HANDLE_VALUE) {
        return FALSE;
    }
    DWORD mode = 0;
    DWORD written = 0;
    if (GetConsoleMode(out, &mode)) {
        const utf8::WideText wide(text);
        const auto size = static_cast<DWORD>(std::wcslen(wide.c_str()));
        return WriteConsoleW(out, wide.c_str(), size, &written, nullptr) && written == size;
    }
    const auto size = static_cast<DWORD>(std::strlen(text));
    return WriteFile(out, text, size, &written, nullptr) && written == size;
}

#else

// The arguments the start-up was given, for GetCommandArgumentsU.
namespace command_arguments {
inline int count = 0;
inline const char* const* values = nullptr;
}  // namespace command_arguments

// Called by the start-up before WinMain: count arguments behind the program's name, the
// array ending with a null pointer.
inline void SetCommandArgumentsA(int count, const char* const* values) {
    command_arguments::count = count;
    command_arguments::values = values;
}

inline const char* const* GetCommandArgumentsU(int* count) {
    static const char* const none[] = {nullptr};
    *count = command_arguments::values != nullptr ? command_arguments::count : 0;
    return command_arguments::values != nullptr ? command_arguments::values : none;
}

BOOL ShowStatusLineU(LPCSTR text);
BOOL WriteStdTextU(DWORD which, LPCSTR text);

#endif
