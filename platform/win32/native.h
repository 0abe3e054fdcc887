// native.h - helpers shared by the Win32 backend files; not a public header.
//
// This is the one place the backend includes <windows.h>. Its macros that
// would rename the platform's own functions (DeleteFile becomes DeleteFileA,
// MessageBox MessageBoxA, and so on for the Windows 3.1 services of win16.h)
// are undone here, so that the definitions in the backend keep the names the
// platform's headers declare; a file that took <windows.h> directly would
// call the system's DeleteFileA where it means the platform's DeleteFile,
// without a word from the compiler. <windows.h> also defines as macros names
// that win16.h declares as constants (TRUE, WM_QUIT, MB_OK, ...), so win16.h
// no longer compiles behind it: include this last, after the platform's own
// headers and in an include block of its own (clang-format sorts the lines of
// a block), and use the system's names below it.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef DeleteFile
#undef DispatchMessage
#undef GetMessage
#undef GetModuleFileName
#undef GetPrivateProfileString
#undef GetTempFileName
#undef MessageBox
#undef PeekMessage
#undef PostMessage
#undef WritePrivateProfileString

#include <cstdint>

namespace win32 {

// The DOS error number that stands for a GetLastError() value.
int DosError(DWORD err);

// Packed DOS date and time (local time) from and to a file time (UTC). Times
// before 1980 pack as 1980-01-01 00:00:00; years after 2107 as 2107. An
// impossible packed value makes UnpackDosTime return false.
std::int32_t PackDosTime(const FILETIME& utc);
bool UnpackDosTime(std::int32_t age, FILETIME& utc);

// Waits until a message arrives for this thread, a program started by
// WinExec ends, or timeout_ms pass; returns at once when no started program
// runs.
void WaitForStartedPrograms(DWORD timeout_ms);

}  // namespace win32
