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
//
// File times: ZIP stores local time, and each member's is converted to UTC with the rule in
// force at the member's date (summer time for a July member, also when extracting in
// December).
//
// Permission bits (POSIX): only a member's central directory header says which system made
// it and holds its attributes, and the walk meets the central directory after every local
// header. So the pass notes the member path of every file it extracts and of every
// directory it makes (for a directory member, or on the way to a file), and when it meets
// a central header of a member made on Unix, gives what it noted under that header's
// member path the header's permission bits (masked by the umask; never setuid, setgid or
// sticky; no link followed). A member it skipped or refused has no note, nor has a
// directory that was there before, so what was there keeps its bits. A directory keeps its
// owner's read, write and search bits, so that the tree can still be removed and extracted
// into again.
#include <cstring>
#ifndef _WIN32
#include <algorithm>
#include <new>
#include <string>
#include <vector>
#endif

#include "keldra/cli.h"
#include "keldra/errors.h"
#include "keldra/keldra.h"
#include "unzip/unzip.h"

bool members_left_out;

namespace {

// Room for anything wsprintfA can produce.
constexpr std::size_t FORMAT_BUFFER_SIZE = 1024;

// The current member's path relative to the output directory, and its parts.
char member_path[PATH_SIZE];
char path_drive[3];
char path_dir[PATH_SIZE];
char path_base[PATH_SIZE];
char path_ext[PATH_SIZE];

// The current member's name as the dialog shows it.
char shown_name[PATH_SIZE];

// The directory part (with its trailing backslash) of the last member whose directories this
// pass entered or made: they are directories, no links, and nothing the pass does removes
// or replaces one. A member below it, or in one of the directories on its way, is created by
// its path from the output directory without entering them again.
char checked_dir[PATH_SIZE];

bool directory_checked(const char* dir) {
    return std::strncmp(checked_dir, dir, std::strlen(dir)) == 0;
}

// The length of the longest leading part of path, up to and with a backslash, that
// checked_dir begins with: the directories on path's way that are known.
std::size_t checked_length(const char* path) {
    std::size_t length = 0;
    for (std::size_t i = 0; path[i] != 0 && path[i] == checked_dir[i]; ++i) {
        if (path[i] == '\\') {
            length = i + 1;
        }
    }
    return length;
}

// enter_member_directory(path), with the output directory current, from the deepest of its
// directories that is known on: those are entered in one step.
int8_t enter_past_checked(const char* path, std::size_t checked) {
    if (checked != 0) {
        char known[PATH_SIZE];
        std::memcpy(known, path, checked - 1);
        known[checked - 1] = 0;
        if (SetCurrentDirectoryU(known)) {
            return enter_member_directory(path + checked);
        }
    }
    return enter_member_directory(path);
}

// Notes path, a directory below the output directory (with or without its trailing
// backslash), as checked_dir.
void note_checked_directory(const char* path) {
    std::size_t length = std::strlen(path);
    if (length != 0 && path[length - 1] == '\\') {
        --length;
    }
    if (length != 0 && length + 2 <= sizeof checked_dir) {
        std::memcpy(checked_dir, path, length);
        checked_dir[length] = '\\';
        checked_dir[length + 1] = 0;
    }
}

// Creates the member's file, relative to the output directory; fails when anything stands
// under its name.
HANDLE create_member_file() {
    return CreateFileU(member_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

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
// relative path to a full one, which must stay within MAX_PATH UTF-16 units; POSIX takes
// relative paths of any depth, so there the member path fitting its buffer is enough.
bool fits_below_output(const char* path) {
#ifdef _WIN32
    const int directory = Utf16LengthU(output_directory);
    const int member = Utf16LengthU(path);
    return directory >= 0 && member >= 0 && directory + 1 + member < MAX_PATH;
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
    wsprintfA(text, " %s ", shown_name);
    set_line_text(text);
    show_line();
}

// Shows the member's line (counting it, for a file member) and asks whether to go on without
// it (reason says why it cannot be extracted, where no one is asked): No stops the run; Yes
// passes over its data and marks the run incomplete.
void refuse_member(uint32_t packed_size, bool counted, const char* reason) {
    show_member_line();
    if (counted) {
        ++member_count;
    }
    if (!go_on_without(" Unable To Extract The Above Component Continue? ", shown_name, reason)) {
        fatal_error(ERR_USER_STOP);
    }
    members_left_out = true;
    in_skip(packed_size);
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

// What the pass made, for the permission bits of members made on Unix (POSIX only: Windows
// keeps no such bits, and there nothing is noted).
#ifndef _WIN32

// What this pass made, by member path: a directory or a file. The paths lie one after
// another in one arena and are found through an open-addressing index of their hashes, so
// that a note costs no allocation of its own.
class MadePaths {
  public:
    void clear() {
        arena_.clear();
        notes_.clear();
        std::fill(slots_.begin(), slots_.end(), 0u);
    }

    // Notes path as made; a path noted before takes the new kind.
    void note(const char* path, bool directory) {
        if (2 * (notes_.size() + 1) > slots_.size()) {
            grow();
        }
        const std::size_t length = std::strlen(path);
        const uint32_t hash = hash_of(path, length);
        uint32_t& slot = slot_of(path, length, hash);
        if (slot != 0) {
            Note& made = notes_[slot - 1];
            made.directory = directory;
            made.taken = false;
            return;
        }
        notes_.push_back(Note{arena_.size(), length, hash, directory, false});
        arena_.append(path, length);
        slot = static_cast<uint32_t>(notes_.size());
    }

    // True when path was noted (and not taken since), with its kind in directory; the note
    // is then taken.
    bool take(const char* path, bool& directory) {
        if (slots_.empty()) {
            return false;
        }
        const std::size_t length = std::strlen(path);
        const uint32_t slot = slot_of(path, length, hash_of(path, length));
        if (slot == 0 || notes_[slot - 1].taken) {
            return false;
        }
        Note& made = notes_[slot - 1];
        made.taken = true;
        directory = made.directory;
        return true;
    }

  private:
    struct Note {
        std::size_t offset;  // of the path in the arena
        std::size_t length;
        uint32_t hash;
        bool directory;
        bool taken;
    };

    // FNV-1a.
    static uint32_t hash_of(const char* path, std::size_t length) {
        uint32_t hash = 2166136261u;
        for (std::size_t i = 0; i < length; ++i) {
            hash = (hash ^ static_cast<unsigned char>(path[i])) * 16777619u;
        }
        return hash;
    }

    // The slot of path's note, or the empty slot where it goes (the index is never more than
    // half full, so there is one).
    uint32_t& slot_of(const char* path, std::size_t length, uint32_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            uint32_t& slot = slots_[i];
            if (slot == 0) {
                return slot;
            }
            const Note& made = notes_[slot - 1];
            if (made.hash == hash && made.length == length &&
                std::memcmp(arena_.data() + made.offset, path, length) == 0) {
                return slot;
            }
        }
    }

    // Doubles the index and places every note in it again.
    void grow() {
        std::vector<uint32_t> slots(slots_.empty() ? 1024 : 2 * slots_.size(), 0u);
        slots_.swap(slots);
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t k = 0; k < notes_.size(); ++k) {
            std::size_t i = notes_[k].hash & mask;
            while (slots_[i] != 0) {
                i = (i + 1) & mask;
            }
            slots_[i] = static_cast<uint32_t>(k + 1);
        }
    }

    std::string arena_;
    std::vector<Note> notes_;
    std::vector<uint32_t> slots_;  // 1 + a note's index, or 0; a power of two long
};

MadePaths made_paths;

// The owner's bits a directory keeps, and the permission bits of a Unix mode.
constexpr DWORD OWNER_ALL = 0700;
constexpr uint32_t PERMISSION_BITS = 0777;
// The file type bits of a Unix mode, and the types of a regular file and a directory.
constexpr uint32_t TYPE_BITS = 0170000;
constexpr uint32_t TYPE_FILE = 0100000;
constexpr uint32_t TYPE_DIRECTORY = 0040000;

void forget_made() {
    made_paths.clear();
}

// Notes what this pass made at path (a member path).
void note_made(const char* path, bool directory) {
    try {
        made_paths.note(path, directory);
    } catch (const std::bad_alloc&) {
        fatal_error(ERR_NO_MEMORY);
    }
}

// For a directory part (ending with a backslash) below the current directory whose first
// known bytes are directories that exist: the length of its first part that does not exist
// yet, up to its separator, or 0 when it exists whole.
std::size_t first_missing_directory(const char* dir, std::size_t known) {
    if (GetFileAttributesU(dir) != INVALID_FILE_ATTRIBUTES) {
        return 0;
    }
    char prefix[PATH_SIZE];
    for (std::size_t i = known + 1; dir[i] != 0; ++i) {
        if (dir[i] == '\\') {
            std::memcpy(prefix, dir, i);
            prefix[i] = 0;
            if (GetFileAttributesU(prefix) == INVALID_FILE_ATTRIBUTES) {
                return i;
            }
        }
    }
    return 0;
}

// Notes the directories of dir from the one that ends at missing on: entering dir made them.
void note_made_directories(const char* dir, std::size_t missing) {
    char prefix[PATH_SIZE];
    for (std::size_t i = missing; missing != 0 && dir[i] != 0; ++i) {
        if (dir[i] == '\\') {
            std::memcpy(prefix, dir, i);
            prefix[i] = 0;
            note_made(prefix, true);
        }
    }
}

// For a central directory header of a member made on Unix: gives what the pass made at the
// member path of the header's name the permission bits of its mode.
void restore_member_mode(const MemberHeader& header) {
    char path[PATH_SIZE];
    if (central_made_by(header) >> 8 != MADE_BY_UNIX || central_name_cut ||
        !make_member_path(central_name, path, sizeof path)) {
        return;
    }
    bool directory = false;
    if (!made_paths.take(path, directory)) {
        return;
    }
    const uint32_t mode = central_external_attributes(header) >> 16;
    const uint32_t type = mode & TYPE_BITS;
    // No permission bits stored (tools that do not keep modes leave them 0), or the mode of
    // another kind of file (a symbolic link, whose data became a file): the bits stay as
    // made.
    if ((mode & PERMISSION_BITS) == 0 ||
        (type != 0 && type != (directory ? TYPE_DIRECTORY : TYPE_FILE))) {
        return;
    }
    SetFilePermissionsA(path, (mode & PERMISSION_BITS) | (directory ? OWNER_ALL : 0));
}

#else

void forget_made() {}
void note_made(const char*, bool) {}
std::size_t first_missing_directory(const char*, std::size_t) {
    return 0;
}
void note_made_directories(const char*, std::size_t) {}
void restore_member_mode(const MemberHeader&) {}

#endif

}  // namespace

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

uint32_t member_crc(const MemberHeader& header) {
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
    return crc;
}

HANDLE open_member_output() {
    if (path_dir[0] != 0 && !directory_checked(path_dir)) {
        const std::size_t checked = checked_length(path_dir);
        const std::size_t missing = first_missing_directory(path_dir, checked);
        const int8_t entered = enter_past_checked(path_dir, checked);
        if (entered == ENTER_LINK) {
            return INVALID_HANDLE_VALUE;
        }
        if (entered != ENTER_OK) {
            fatal_error(ERR_MAKE_DIRECTORY);
        }
        note_made_directories(path_dir, missing);
        change_drive_and_directory(output_directory);
        note_checked_directory(path_dir);
    }
    // A new file only: whatever stands under the name (an older file, read-only or not, or a
    // link) is removed first; what cannot be removed (a directory, a link Windows keeps) is
    // neither truncated nor followed, and the member ends in ERR_OPEN_OUTPUT. The new file is
    // tried first, so that the usual case, a name not yet taken, costs one call.
    HANDLE out = create_member_file();
    if (out == INVALID_HANDLE_VALUE && remove_file_forced(member_path) == REMOVE_OK) {
        out = create_member_file();
    }
    if (out == INVALID_HANDLE_VALUE) {
        fatal_error(ERR_OPEN_OUTPUT);
    }
    return out;
}

void finish_member(const MemberHeader& header, HANDLE out) {
    // The window was flushed by unpack_member, straight into the file, so no write follows
    // that could change the time given here through the same handle.
    // ZIP stores local time: convert it to the UTC that file times are kept in, with the
    // offset in force at that date (LocalFileTimeToFileTime would apply today's).
    FILETIME local{};
    SYSTEMTIME local_fields{};
    SYSTEMTIME utc_fields{};
    FILETIME utc{};
    if (DosDateTimeToFileTime(header_dos_date(header), header_dos_time(header), &local) &&
        FileTimeToSystemTime(&local, &local_fields) &&
        TzSpecificLocalTimeToSystemTime(nullptr, &local_fields, &utc_fields) &&
        SystemTimeToFileTime(&utc_fields, &utc)) {
        SetFileTime(out, &utc, &utc, &utc);
    }
    if (!CloseHandle(out)) {
        fatal_error(ERR_WRITE_OUTPUT);
    }
    check_member(member_crc(header));
    note_made(member_path, false);
}

void extract_member(int16_t phase, MemberHeader& header) {
    if (phase == PHASE_BEGIN) {
        open_window();
        members_left_out = false;
        checked_dir[0] = 0;
        forget_made();
        return;
    }
    if (phase == PHASE_END) {
        compose_final_text();
        return;
    }
    if (phase == PHASE_CENTRAL) {
        restore_member_mode(header);
        return;
    }
    make_shown_name(member_name, shown_name, sizeof shown_name);
    const uint16_t flags = header_flags(header);
    const uint16_t method = header_method(header);
    const uint32_t packed_size = header_packed_size(header);
    const uint32_t size = header_size(header);
    if ((flags & FLAG_ENCRYPTED) != 0) {
        if (!go_on_without("Encrypted File Continue?", shown_name, "encrypted")) {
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
        refuse_member(packed_size, true, "its name or path is too long");
        return;
    }
    if (ends_with_backslash(member_name)) {
        const bool existed = GetFileAttributesU(member_path) != INVALID_FILE_ATTRIBUTES;
        const int8_t entered = enter_past_checked(member_path, checked_length(member_path));
        change_drive_and_directory(output_directory);
        if (entered != ENTER_OK) {
            refuse_member(packed_size, false,
                          entered == ENTER_LINK ? "a link stands in its path"
                                                : "the directory cannot be made");
            return;
        }
        if (!existed) {
            note_made(member_path, true);
        }
        note_checked_directory(member_path);
        in_skip(packed_size);
        return;
    }
    split_path(member_path, path_drive, path_dir, path_base, path_ext, sizeof path_dir);
    if (!method_supported(method)) {
        refuse_member(packed_size, true, "its compression method is not supported");
        return;
    }
    if (member_refused(method, flags)) {
        show_member_line();
        ++member_count;
        fatal_error(ERR_UNSUPPORTED);
    }
    if ((flags & FLAG_DATA_DESCRIPTOR) != 0 && !sizes_known(method, packed_size, size)) {
        refuse_member(packed_size, true, "its sizes are not in its local header");
        return;
    }
    ScopedHandle out(open_member_output());
    if (out.get() == INVALID_HANDLE_VALUE) {
        refuse_member(packed_size, true, "a link stands in its path");
        return;
    }
    show_member_line();
    ++member_count;
    out_open_sink(write_to_handle, out.get());
    unpack_member(method, flags, packed_size, size);
    finish_member(header, out.release());
}
