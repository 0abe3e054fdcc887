// dirutil.cpp - selecting drives, entering and creating directory paths, deleting files.
//
// keldra places files by making directories current, so these are the only routines that
// move the current directory on behalf of the rest; their small results are the only error
// values in the program that travel back to a caller. Paths are UTF-8 (the U calls).
#include <cstring>

#include "keldra/keldra.h"

namespace {

bool is_separator(char c) {
    return c == '\\' || c == '/';
}

// Selects the drive of letter: the drive's own current directory becomes current.
bool select_drive(char letter) {
    const char upper =
        letter >= 'a' && letter <= 'z' ? static_cast<char>(letter - 'a' + 'A') : letter;
    const char drive[3] = {upper, ':', 0};
    return SetCurrentDirectoryU(drive) != FALSE;
}

}  // namespace

uint16_t change_drive_and_directory(const char* path) {
    if (path == nullptr || path[0] == 0) {
        return CHDIR_OK;
    }
    char current[PATH_SIZE];
    const DWORD n = GetCurrentDirectoryU(sizeof current, current);
    const bool has_drive = n > 1 && n < sizeof current && current[1] == ':';
    const char* rest = path;
    if (path[1] == ':') {
        if (!select_drive(path[0])) {
            return CHDIR_NO_DRIVE;
        }
        rest = path + 2;
    }
    if (rest[0] == 0 || SetCurrentDirectoryU(rest)) {
        return CHDIR_OK;
    }
    if (has_drive) {
        select_drive(current[0]);
    }
    return CHDIR_NO_DIRECTORY;
}

namespace {

// Enters one component of a path below the current directory, creating it when it is
// missing. With refuse_links, a component that is a link (a reparse point) is not entered:
// entering it would follow it out of the tree.
int8_t enter_component(const char* component, bool refuse_links) {
    if (!refuse_links) {
        return SetCurrentDirectoryU(component) ||
                       (CreateDirectoryU(component, nullptr) && SetCurrentDirectoryU(component))
                   ? ENTER_OK
                   : ENTER_NO_DIRECTORY;
    }
    const DWORD attributes = GetFileAttributesU(component);
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        return CreateDirectoryU(component, nullptr) && SetCurrentDirectoryU(component)
                   ? ENTER_OK
                   : ENTER_NO_DIRECTORY;
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        return ENTER_LINK;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && SetCurrentDirectoryU(component)
               ? ENTER_OK
               : ENTER_NO_DIRECTORY;
}

// Enters path's components one after the other (empty ones skipped). With members, the
// path is a member's directory below the current one: no drive, no root, no links.
int8_t enter_path(const char* path, bool member) {
    char copy[PATH_SIZE];
    char remembered[PATH_SIZE];
    if (path == nullptr || std::strlen(path) >= sizeof copy) {
        return ENTER_NO_DIRECTORY;
    }
    lstrcpyA(copy, path);
    const DWORD n = GetCurrentDirectoryU(sizeof remembered, remembered);
    if (n == 0 || n >= sizeof remembered) {
        return ENTER_NO_DIRECTORY;
    }
    char* p = copy;
    if (!member && p[0] != 0 && p[1] == ':') {
        if (!select_drive(p[0])) {
            SetCurrentDirectoryU(remembered);
            return ENTER_NO_DRIVE;
        }
        p += 2;
    }
    if (!member && is_separator(*p)) {
        if (!SetCurrentDirectoryU("\\")) {
            SetCurrentDirectoryU(remembered);
            return ENTER_NO_DIRECTORY;
        }
        ++p;
    }
    while (*p != 0) {
        char* component = p;
        while (*p != 0 && !is_separator(*p)) {
            ++p;
        }
        const bool last = *p == 0;
        *p = 0;
        if (component[0] != 0) {
            const int8_t result = enter_component(component, member);
            if (result != ENTER_OK) {
                SetCurrentDirectoryU(remembered);
                return result;
            }
        }
        if (!last) {
            ++p;
        }
    }
    return ENTER_OK;
}

}  // namespace

int8_t enter_directory_path(const char* path) {
    return enter_path(path, false);
}

int8_t enter_member_directory(const char* path) {
    return enter_path(path, true);
}

int remove_file_forced(const char* name) {
    if (DeleteFileU(name)) {
        return REMOVE_OK;
    }
    if (!SetFileAttributesU(name, FILE_ATTRIBUTE_NORMAL)) {
        return REMOVE_FAILED;
    }
    return DeleteFileU(name) ? REMOVE_OK : REMOVE_FAILED;
}
