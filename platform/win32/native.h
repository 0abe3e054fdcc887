// native.h - helpers shared by the Win32 backend files; not a public header.
//
// This is the one place the backend includes <windows.h>. Its macros that
// would rename the class library's own functions (DeleteFile becomes
// DeleteFileA) are undone here, so that the definitions in the backend keep
// the names sysutils.h declares.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef DeleteFile

#include <cstdint>

namespace win32 {

// The DOS error number that stands for a GetLastError() value.
int DosError(DWORD err);

// Packed DOS date and time (local time) from and to a file time (UTC). Times
// before 1980 pack as 1980-01-01 00:00:00; years after 2107 as 2107. An
// impossible packed value makes UnpackDosTime return false.
std::int32_t PackDosTime(const FILETIME& utc);
bool UnpackDosTime(std::int32_t age, FILETIME& utc);

}  // namespace win32
