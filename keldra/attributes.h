// attributes.h - what a member's central directory entry says of the file it becomes: whether
// it is a directory, and the attributes it is made with on this host.
//
// Only the entry holds them (index.h). Its "version made by" names the system whose
// attributes its external attributes carry: the MS-DOS attributes (read-only, hidden, system,
// directory) in the low byte for the systems of the MS-DOS family, and for Unix and macOS,
// whose tools fill that byte too; a Unix st_mode in the high 16 bits for Unix.
//
// POSIX: a member made on Unix is made with the permission bits of its mode, never setuid,
// setgid or sticky (and masked by the umask, which the system applies as it makes it); a
// directory keeps its owner's read, write and search bits, so that the tree can be extracted
// into and removed again. A mode of another kind of file (a symbolic link, whose data became
// a file) or without permission bits (tools that keep none leave it 0) gives the usual bits,
// as every member of another system gets them. Windows: the read-only, hidden and system
// bits of the MS-DOS attributes.
#pragma once

#include <cstdint>

#include "platform/win32api.h"

// The system in the high byte of "version made by" whose external attributes hold a mode.
constexpr uint8_t MADE_BY_UNIX = 3;

// True when the external attributes of a member made by made_by name a directory: the mode's
// type for a member made on Unix that gives one, else the MS-DOS directory attribute.
bool attributes_name_directory(uint16_t made_by, uint32_t external_attributes);

// The attributes a member's file or directory is made with: on POSIX permission bits (the
// usual 0666 or 0777 unless its mode gives others), on Windows FILE_ATTRIBUTE_READONLY,
// FILE_ATTRIBUTE_HIDDEN and FILE_ATTRIBUTE_SYSTEM, or 0.
DWORD made_attributes(uint16_t made_by, uint32_t external_attributes, bool directory);

// The usual attributes of a member whose entry is not known.
DWORD usual_attributes(bool directory);
