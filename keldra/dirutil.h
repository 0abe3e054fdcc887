// dirutil.h - selecting drives, entering and creating directory paths, and the results of
// entering a member's directory.
#pragma once

#include <cstdint>

#include "platform/win32api.h"

// Result of change_drive_and_directory.
constexpr uint16_t CHDIR_OK = 0;            // the path is current (an empty path changes nothing)
constexpr uint16_t CHDIR_NO_DRIVE = 1;      // the drive cannot be selected; nothing changed
constexpr uint16_t CHDIR_NO_DIRECTORY = 2;  // the directory cannot be entered; drive restored
// Results of enter_directory_path and open_member_directory (writer.h).
constexpr int8_t ENTER_OK = 0;             // the whole path is current (or open)
constexpr int8_t ENTER_NO_DIRECTORY = -1;  // a component can neither be entered nor created
constexpr int8_t ENTER_NO_DRIVE = -2;      // the drive cannot be selected
constexpr int8_t ENTER_LINK = -3;          // a component is a link (a reparse point)

// Selects the path's drive, if it names one, and makes the rest the current directory.
uint16_t change_drive_and_directory(const char* path);
// Makes path current, creating the components that are missing; when it fails, the directory
// current before stays current and GetLastError says why.
int8_t enter_directory_path(const char* path);
// The current directory into buffer of size bytes; false (and an empty buffer) when it does
// not fit.
bool current_directory(char* buffer, DWORD size);
