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
#pragma once

#ifdef _WIN32
#include <windows.h>
#else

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

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPRECT = RECT*;

struct SECURITY_ATTRIBUTES {
    DWORD nLength;
    void* lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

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
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT BN_CLICKED = 0;
constexpr UINT LBN_SELCHANGE = 1;

// List box messages; LB_ERR is their failure result.
constexpr UINT LB_ADDSTRING = 0x0180;
constexpr UINT LB_RESETCONTENT = 0x0184;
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
constexpr DWORD BS_PUSHBUTTON = 0x0;
constexpr DWORD BS_DEFPUSHBUTTON = 0x1;
constexpr DWORD BS_GROUPBOX = 0x7;
constexpr DWORD BS_TYPEMASK = 0xF;
constexpr DWORD LBS_NOTIFY = 0x1;
constexpr DWORD ES_LEFT = 0x0;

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
BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME utc);
BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* access,
                 const FILETIME* write);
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
int DlgDirListA(HWND dialog, LPSTR path_spec, int list_id, int static_path_id, UINT file_type);
BOOL DlgDirSelectExA(HWND dialog, LPSTR buffer, int count, int list_id);
UINT GetDlgItemTextA(HWND dialog, int id, LPSTR buffer, int max_count);
BOOL SetDlgItemTextA(HWND dialog, int id, LPCSTR text);
LRESULT SendDlgItemMessageA(HWND dialog, int id, UINT message, WPARAM wparam, LPARAM lparam);
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);

#endif
