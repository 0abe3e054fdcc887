// attributes.cpp - whether a member is a directory, and the attributes it is made with.
#include "keldra/attributes.h"

namespace {

// Systems of "version made by" whose external attributes carry MS-DOS attributes in their low
// byte: MS-DOS (FAT), OS/2 (HPFS), Windows (NTFS), VFAT, and Unix and macOS, whose zip tools
// fill it alike (Info-ZIP's zip, Python's zipfile for directories).
bool has_dos_attributes(uint16_t made_by) {
    switch (made_by >> 8) {
        case 0:
        case MADE_BY_UNIX:
        case 6:
        case 10:
        case 14:
        case 19:
            return true;
        default:
            return false;
    }
}

// The MS-DOS directory attribute.
constexpr uint32_t DOS_DIRECTORY = 0x10;

// The file type bits of a Unix mode, and the types of a regular file and a directory.
constexpr uint32_t TYPE_BITS = 0170000;
constexpr uint32_t TYPE_FILE = 0100000;
constexpr uint32_t TYPE_DIRECTORY = 0040000;

// The type bits of the mode of a member made on Unix, 0 for any other.
uint32_t unix_type(uint16_t made_by, uint32_t external_attributes) {
    return made_by >> 8 == MADE_BY_UNIX ? (external_attributes >> 16) & TYPE_BITS : 0;
}

}  // namespace

bool attributes_name_directory(uint16_t made_by, uint32_t external_attributes) {
    const uint32_t type = unix_type(made_by, external_attributes);
    if (type != 0) {
        return type == TYPE_DIRECTORY;
    }
    return has_dos_attributes(made_by) && (external_attributes & DOS_DIRECTORY) != 0;
}

#ifdef _WIN32

namespace {

// The MS-DOS attributes a file is made with.
constexpr uint32_t DOS_READ_ONLY = 0x01;
constexpr uint32_t DOS_HIDDEN = 0x02;
constexpr uint32_t DOS_SYSTEM = 0x04;

}  // namespace

DWORD made_attributes(uint16_t made_by, uint32_t external_attributes, bool) {
    if (!has_dos_attributes(made_by)) {
        return 0;
    }
    DWORD attributes = 0;
    if ((external_attributes & DOS_READ_ONLY) != 0) {
        attributes |= FILE_ATTRIBUTE_READONLY;
    }
    if ((external_attributes & DOS_HIDDEN) != 0) {
        attributes |= FILE_ATTRIBUTE_HIDDEN;
    }
    if ((external_attributes & DOS_SYSTEM) != 0) {
        attributes |= FILE_ATTRIBUTE_SYSTEM;
    }
    return attributes;
}

DWORD usual_attributes(bool) {
    return 0;
}

#else

namespace {

// The permission bits of a Unix mode, and those a directory's owner always keeps.
constexpr uint32_t PERMISSION_BITS = 0777;
constexpr uint32_t OWNER_ALL = 0700;

}  // namespace

DWORD made_attributes(uint16_t made_by, uint32_t external_attributes, bool directory) {
    const uint32_t mode = external_attributes >> 16;
    const uint32_t type = unix_type(made_by, external_attributes);
    if (made_by >> 8 != MADE_BY_UNIX || (mode & PERMISSION_BITS) == 0 ||
        (type != 0 && type != (directory ? TYPE_DIRECTORY : TYPE_FILE))) {
        return usual_attributes(directory);
    }
    return (mode & PERMISSION_BITS) | (directory ? OWNER_ALL : 0);
}

DWORD usual_attributes(bool directory) {
    return directory ? 0777 : 0666;
}

#endif
