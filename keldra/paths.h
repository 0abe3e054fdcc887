// paths.h - splitting paths and showing member names. Decoding names and making member
// paths is names.h's, which mksfx shares.
#pragma once

#include <cstddef>

// Splits path at its separators (backslash and slash): a leading letter and colon, the
// directory up to the last separator inclusive, the base name and the extension from the
// last dot behind it. Parts that do not fit are cut; drive holds 3 bytes, the others size.
void split_path(const char* path, char* drive, char* dir, char* base, char* ext, std::size_t size);
// How the dialog shows a member name: with the host's separator (a slash on POSIX, where
// the name keeps its backslashes only inside). out holds capacity bytes.
void make_shown_name(const char* name, char* out, std::size_t capacity);
