// dirutil.cpp - selecting drives, entering and creating directory paths.
//
// The passes run with the output directory current, and the program ends in the directory
// it started in: these are the only routines that move the current directory on behalf of
// the rest. Paths are UTF-8 (the U calls).
#include "keldra/dirutil.h"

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

bool current_directory(char* buffer, DWORD size) {
    const DWORD n = GetCurrentDirectoryU(size, buffer);
    if (n == 0 || n >= size) {
        buffer[0] = 0;
        return false;
    }
    return true;
}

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
// missing. When it fails, the last error says why: for a name that something other than a
// directory one can enter stands under, why it could not be entered.
int8_t enter_component(const char* component) {
    if (SetCurrentDirectoryU(component)) {
        return ENTER_OK;
    }
    const DWORD not_entered = GetLastError();
    if (CreateDirectoryU(component, nullptr)) {
        return SetCurrentDirectoryU(component) ? ENTER_OK : ENTER_NO_DIRECTORY;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        SetLastError(not_entered);
    }
    return ENTER_NO_DIRECTORY;
}

// Makes remembered current again after a failure, keeping the failure's last error.
void go_back(const char* remembered) {
    const DWORD error = GetLastError();
    SetCurrentDirectoryU(remembered);
    SetLastError(error);
}

}  // namespace

int8_t enter_directory_path(const char* path) {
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
    if (p[0] != 0 && p[1] == ':') {
        if (!select_drive(p[0])) {
            go_back(remembered);
            return ENTER_NO_DRIVE;
        }
        p += 2;
    }
    if (is_separator(*p)) {
        if (!SetCurrentDirectoryU("\\")) {
            go_back(remembered);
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
            const int8_t result = enter_component(component);
            if (result != ENTER_OK) {
                go_back(remembered);
                return result;
            }
        }
        if (!last) {
            ++p;
        }
    }
    return ENTER_OK;
}
