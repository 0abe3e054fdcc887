// winnames.h - the file names Windows will not take, and the names extractors use instead.
//
// In every directory Windows opens the devices CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
// CONIN$ and CONOUT$ under those names, whatever the extension and the letter case ("nul.txt",
// "Com1.log", "dir\aux"), and it refuses the characters < > " | ? * and the control characters
// in a name. A member stored under such a name would be written to a device, or not at all.
// Extractors running on Windows therefore rename the component: a device name gets a leading
// "_" ("nul.txt" becomes "_nul.txt") and every refused character becomes "_"; a component of
// dots and blanks only is left out. Separators and the colon are the caller's: they decide
// the path's shape, not a component's.
//
// Plain functions over byte buffers, so that the C-style stub and the tools can share them.
#pragma once

#include <cstddef>

// True when the component of length bytes (no separators in it) names a Windows device: its
// part before the first dot, without trailing blanks, is one of the names above in any case.
bool IsReservedDeviceName(const char* component, std::size_t length);

// True for a byte a Windows file name cannot hold, separators and colon aside.
bool IsRefusedNameChar(unsigned char c);

// True when the component of length bytes is made of dots and blanks only ("." and ".." among
// them, and ".. ", "..." or ". ."): Windows drops the dots and blanks that end a component, so
// that such a component names the directory it stands in or the one above, or a file that
// Windows' own programs cannot open. Extractors leave these components out of a member's path.
bool IsDotsAndBlanksComponent(const char* component, std::size_t length);

// True when the component needs MakeWindowsComponent's renaming.
bool NeedsWindowsRename(const char* component, std::size_t length);

// Writes the component of length bytes to out (capacity bytes, a terminating zero included)
// as Windows can take it: refused characters turned into "_", and a "_" in front of a device
// name. Returns the length written, or 0 when the result does not fit (out is then empty).
std::size_t MakeWindowsComponent(const char* component, std::size_t length, char* out,
                                 std::size_t capacity);
