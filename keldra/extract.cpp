// extract.cpp - the extraction driver: each member of the bound ZIP into the output directory.
//
// Files are placed by making directories current: between members the output directory is
// current, and a member inside a directory enters it (creating what is missing), creates its
// short name there and comes back. A member's path never leaves the output directory: its
// drive, leading separators and components of dots and blanks only (such as "..") are
// dropped and colons neutralised (make_member_path). Nor does a link below the output
// directory lead out of it: no directory of a member's path is entered when it is a link
// (the member is refused), and a member's file is always created new, after whatever stood
// under its name (a link among them) has been removed, so no link is written through.
//
// A member that cannot be extracted as stored is refused before anything is done on disk,
// with the question whether to go on without it: its method is not supported, its sizes
// follow its data and its local header does not give them, its name does not fit whole (a
// cut name could name another file, or a directory), or its path leads through a link or
// cannot be made. Yes leaves it out and marks the run incomplete; No stops the run.
//
// A member whose sizes follow its data (flags bit 3) and whose local header gives them all
// the same is extracted; its CRC-32 is taken from the data descriptor behind its data,
// which must give the same sizes.
#include <cstring>

#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "unzip/unzip.h"

bool members_left_out;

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
class ScopedHandle {
  public:
    explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
    ~ScopedHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    ScopedHandle(const ScopedHandle&) = delete;
    ScopedHandle& operator=(const ScopedHandle&) = delete;
    HANDLE get() const { return handle_; }
    HANDLE release() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle;
    }

  private:
    HANDLE handle_;
};

bool ends_with_backslash(const char* text) {
    const char* last = nullptr;
    for (const char* p = text; *p != 0; ++p) {
        last = p;
    }
    return last != nullptr && *last == '\\';
}

// True when the member's path can be used below the output directory. Windows resolves a
// relative path to a full one, which must stay within MAX_PATH; POSIX takes relative paths
// of any depth, so there the member path fitting its buffer is enough.
bool fits_below_output(const char* path) {
#ifdef _WIN32
    return std::strlen(output_directory) + 1 + std::strlen(path) < MAX_PATH;
#else
    (void)path;
    return true;
#endif
}

// The output sink of a member: its file, written a window block at a time.
std::size_t write_to_handle(void* context, const uint8_t* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(static_cast<HANDLE>(context), data, static_cast<DWORD>(size), &written, nullptr);
    return written;
}

// The member's line " name " in the contents list.
void show_member_line() {
    char text[FORMAT_BUFFER_SIZE];
    wsprintfA(text, " %s ", member_name);
    set_line_text(text);
    show_line();
}

// Shows the member's line (counting it, for a file member) and asks whether to go on without
// it: No stops the run; Yes passes over its data and marks the run incomplete.
void refuse_member(uint32_t packed_size, bool counted) {
    show_member_line();
    if (counted) {
        ++member_count;
    }
    if (MessageBoxA(dialog_window, " Unable To Extract The Above Component Continue? ", member_name,
                    MB_YESNO) == IDNO) {
        fatal_error(ERR_USER_STOP);
    }
    members_left_out = true;
    in_skip(packed_size);
}

// For a member whose sizes follow its data: true when its local header gives them, so that
// its data can be found. Zero sizes count only when a signed descriptor of an empty member
// follows the header; a stored member's two sizes are equal.
bool sizes_known(uint16_t method, uint32_t packed_size, uint32_t size) {
    if (packed_size == 0 && size == 0) {
        uint32_t crc = 0;
        return peek_data_descriptor(0, 0, crc) && crc == 0;
    }
    if (method == 0) {
        return packed_size == size;
    }
    return packed_size != 0 && size != 0;
}

// The final sentence. The usual ones, unless the pass may have missed members: the
// archive's end record lists another number of members than the walk found (members out of
// step with the grouping, bytes in front of the archive), or the walk found members but no
// end record (an archive cut short, or the walk out of step from some member on). Each
// sentence fits final_text.
void compose_final_text() {
    if (end_record_seen && end_record_members != members_seen) {
        members_left_out = true;
        const uint64_t listed = end_record_members < 0xFFFFFFFFu ? end_record_members : 0xFFFFFFFFu;
        wsprintfA(final_text, "Extraction Incomplete - the archive lists %lu members, %lu found",
                  static_cast<unsigned long>(listed), static_cast<unsigned long>(members_seen));
    } else if (!end_record_seen && members_seen != 0) {
        members_left_out = true;
        wsprintfA(final_text,
                  "Extraction Incomplete - end of archive not found, %d files processed",
                  static_cast<int>(member_count));
    } else if (member_count != 0) {
        wsprintfA(final_text, "Extraction Complete %d files processed",
                  static_cast<int>(member_count));
    } else {
        wsprintfA(final_text, "%s", "Nothing Extracted - Bound Zip File Not Present");
    }
}

}  // namespace

HANDLE open_member_output() {
    const bool has_dir = path_dir[0] != 0;
    if (has_dir) {
        const int8_t entered = enter_member_directory(path_dir);
        if (entered == ENTER_LINK) {
            return INVALID_HANDLE_VALUE;
        }
        if (entered != ENTER_OK) {
            fatal_error(ERR_MAKE_DIRECTORY);
        }
    }
    if (GetFileAttributesA(short_name) != INVALID_FILE_ATTRIBUTES) {
        remove_file_forced(short_name);
    }
    // A new file only: what could not be removed (a directory, a link Windows keeps) is
    // neither truncated nor followed, and the member ends in ERR_OPEN_OUTPUT.
    const HANDLE out = CreateFileA(short_name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (out == INVALID_HANDLE_VALUE) {
        fatal_error(ERR_OPEN_OUTPUT);
    }
    if (has_dir) {
        change_drive_and_directory(output_directory);
    }
    return out;
}

void finish_member(const MemberHeader& header, HANDLE out) {
    // The window was flushed by unpack_member, straight into the file.
    if (!CloseHandle(out)) {
        fatal_error(ERR_WRITE_OUTPUT);
    }
    // ZIP stores local time: convert it to the UTC that file times are kept in.
    FILETIME local{};
    FILETIME utc{};
    if (DosDateTimeToFileTime(header_dos_date(header), header_dos_time(header), &local) &&
        LocalFileTimeToFileTime(&local, &utc)) {
        const HANDLE file =
            CreateFileA(member_path, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            SetFileTime(file, &utc, &utc, &utc);
            CloseHandle(file);
        }
    }
    uint32_t crc = header_crc32(header);
    if ((header_flags(header) & FLAG_DATA_DESCRIPTOR) != 0) {
        // The CRC-32 is the descriptor's; a local one, when given, must agree with it.
        uint32_t found = 0;
        if (unzip_io.compressed_left != 0 ||
            !peek_data_descriptor(header_packed_size(header), header_size(header), found)) {
            fatal_error(ERR_DATA_INTEGRITY);
        }
        if (crc != 0 && crc != found) {
            fatal_error(ERR_CRC);
        }
        crc = found;
    }
    check_member(crc);
}

void extract_member(int16_t phase, MemberHeader& header) {
    if (phase == PHASE_BEGIN) {
        open_window();
        members_left_out = false;
        return;
    }
    if (phase == PHASE_END) {
        compose_final_text();
        return;
    }
    const uint16_t flags = header_flags(header);
    const uint16_t method = header_method(header);
    const uint32_t packed_size = header_packed_size(header);
    const uint32_t size = header_size(header);
    if ((flags & FLAG_ENCRYPTED) != 0) {
        if (MessageBoxA(dialog_window, "Encrypted File Continue?", member_name, MB_YESNO) == IDNO) {
            fatal_error(ERR_USER_STOP);
        }
        members_left_out = true;
        in_skip(packed_size);
        return;
    }
    // A cut name is a file member's: a cut just behind a separator must not make it a
    // directory.
    if (name_cut || !make_member_path(member_name, member_path, sizeof member_path) ||
        !fits_below_output(member_path)) {
        refuse_member(packed_size, true);
        return;
    }
    if (ends_with_backslash(member_name)) {
        const int8_t entered = enter_member_directory(member_path);
        change_drive_and_directory(output_directory);
        if (entered != ENTER_OK) {
            refuse_member(packed_size, false);
            return;
        }
        in_skip(packed_size);
        return;
    }
    split_path(member_path, path_drive, path_dir, path_base, path_ext, sizeof path_dir);
    lstrcpyA(short_name, member_path + std::strlen(path_dir));
    if (!method_supported(method)) {
        refuse_member(packed_size, true);
        return;
    }
    if (member_refused(method, flags)) {
        show_member_line();
        ++member_count;
        fatal_error(ERR_UNSUPPORTED);
    }
    if ((flags & FLAG_DATA_DESCRIPTOR) != 0 && !sizes_known(method, packed_size, size)) {
        refuse_member(packed_size, true);
        return;
    }
    ScopedHandle out(open_member_output());
    if (out.get() == INVALID_HANDLE_VALUE) {
        refuse_member(packed_size, true);
        return;
    }
    show_member_line();
    ++member_count;
    out_open_sink(write_to_handle, out.get());
    unpack_member(method, flags, packed_size, size);
    finish_member(header, out.release());
}
