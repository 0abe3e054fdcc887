// native.h - helpers shared by the POSIX backend files; not a public header.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace posix {

// Turns a program path into a host path: backslashes become slashes, and a
// leading drive letter is dropped, since every drive names the one file
// system ("C:\OUT\A.TXT" is "/OUT/A.TXT", "C:A.TXT" is "A.TXT").
std::string NativePath(const std::string& path);

// The DOS error number that stands for a host errno value.
int DosError(int err);

// Packed DOS date and time (local time) from and to host time. Times before
// 1980 pack as 1980-01-01 00:00:00.
std::int32_t PackDosTime(std::time_t t);
std::time_t UnpackDosTime(std::int32_t age);

}  // namespace posix
