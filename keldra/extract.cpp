// extract.cpp - the extraction driver: each member of the bound ZIP into the output directory.
//
// Files are placed by making directories current: between members the output directory is
// current, and a member inside a directory enters it (creating what is missing), opens its
// short name there and comes back. A member's path never leaves the output directory: its
// drive, leading separators and components of dots and blanks only (such as "..") are
// dropped and colons neutralised (make_member_path).
//
// A member whose method cannot be decoded is refused before anything is done on disk, so
// that answering Yes to go on leaves an existing file of its name as it was.
#include <cstdio>
#include <cstring>
#include <memory>

#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "unzip/unzip.h"

namespace {

// Room for anything wsprintfA can produce.
constexpr std::size_t FORMAT_BUFFER_SIZE = 1024;

// The current member's path relative to the output directory, and its parts.
char member_path[MAX_PATH];
char path_drive[3];
char path_dir[MAX_PATH];
char path_base[MAX_PATH];
char path_ext[MAX_PATH];
char short_name[MAX_PATH];

// Closes a member's file on the ways out that do not end the process.
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool ends_with_backslash(const char* text) {
    const char* last = nullptr;
    for (const char* p = text; *p != 0; ++p) {
        last = p;
    }
    return last != nullptr && *last == '\\';
}

// The member's line " name " in the contents list.
void show_member_line() {
    char text[FORMAT_BUFFER_SIZE];
    wsprintfA(text, " %s ", member_name);
    set_line_text(text);
    show_line();
}

}  // namespace

std::FILE* open_member_output() {
    const bool has_dir = path_dir[0] != 0;
    if (has_dir && change_drive_and_directory(path_dir) != CHDIR_OK &&
        enter_directory_path(path_dir) != ENTER_OK) {
        fatal_error(ERR_MAKE_DIRECTORY);
    }
    if (GetFileAttributesA(short_name) != INVALID_FILE_ATTRIBUTES) {
        remove_file_forced(short_name);
    }
    std::FILE* out = std::fopen(short_name, "wb");
    if (out == nullptr) {
        fatal_error(ERR_OPEN_OUTPUT);
    }
    if (has_dir) {
        change_drive_and_directory(output_directory);
    }
    return out;
}

void finish_member(const MemberHeader& header, std::FILE* out) {
    // The window was flushed by unpack_member; what stdio still holds must reach the file.
    const bool flushed = std::fflush(out) == 0;
    if (std::fclose(out) != 0 || !flushed) {
        fatal_error(ERR_WRITE_OUTPUT);
    }
    // ZIP stores local time: convert it to the UTC that file times are kept in.
    FILETIME local{};
    FILETIME utc{};
    if (DosDateTimeToFileTime(header_dos_date(header), header_dos_time(header), &local) &&
        LocalFileTimeToFileTime(&local, &utc)) {
        const HANDLE file = CreateFileA(member_path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SetFileTime(file, &utc, &utc, &utc);
            CloseHandle(file);
        }
    }
    check_member(header_crc32(header));
}

void extract_member(int16_t phase, MemberHeader& header) {
    if (phase == PHASE_BEGIN) {
        open_window();
        return;
    }
    if (phase == PHASE_END) {
        if (member_count != 0) {
            wsprintfA(final_text, "Extraction Complete %d files processed",
                      static_cast<int>(member_count));
        } else {
            wsprintfA(final_text, "%s", "Nothing Extracted - Bound Zip File Not Present");
        }
        return;
    }
    const uint16_t flags = header_flags(header);
    const uint16_t method = header_method(header);
    const uint32_t packed_size = header_packed_size(header);
    if ((flags & FLAG_ENCRYPTED) != 0) {
        if (MessageBoxA(dialog_window, "Encrypted File Continue?", member_name, MB_YESNO) == IDNO) {
            fatal_error(ERR_USER_STOP);
        }
        in_skip(packed_size);
        return;
    }
    make_member_path(member_name, member_path, sizeof member_path);
    if (ends_with_backslash(member_name)) {
        enter_directory_path(member_path);
        change_drive_and_directory(output_directory);
        in_skip(packed_size);
        return;
    }
    split_path(member_path, path_drive, path_dir, path_base, path_ext, sizeof path_dir);
    lstrcpyA(short_name, member_path + std::strlen(path_dir));
    if (!method_supported(method)) {
        show_member_line();
        ++member_count;
        if (MessageBoxA(dialog_window, " Unable To Extract The Above Component Continue? ",
                        member_name, MB_YESNO) == IDNO) {
            fatal_error(ERR_USER_STOP);
        }
        in_skip(packed_size);
        return;
    }
    if (member_refused(method, flags)) {
        show_member_line();
        ++member_count;
        fatal_error(ERR_UNSUPPORTED);
    }
    std::unique_ptr<std::FILE, CloseFile> out(open_member_output());
    show_member_line();
    ++member_count;
    out_open_file(out.get());
    unpack_member(method, flags, packed_size, header_size(header));
    finish_member(header, out.release());
}
