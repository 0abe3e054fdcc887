// extract.cpp - the extraction driver: each member of the bound ZIP into the output directory.
//
// A member's path never leaves the output directory: its drive, leading separators and
// components of dots and blanks only (such as "..") are dropped and colons neutralised
// (make_member_path). Nor does a link below the output directory lead out of it: every
// member's directory is opened from the output directory's handle a component at a time,
// and a component that is a link refuses the member (writer.cpp). The member is decoded into
// a temporary file there and renamed over its name once it is whole, replacing whatever file
// or link stood there without following it; a run that ends early leaves that as it was.
//
// A member that cannot be extracted as stored is refused before anything is done on disk,
// with the question whether to go on without it: its method is not supported, its sizes
// follow its data and its local header does not give them, its name does not fit whole (a
// cut name could name another file, or a directory) or names what the host's file system
// cannot hold (names.h), its local header and the central directory give it different names
// (index.h), or its path leads through a link or cannot be made. Yes leaves it out and marks
// the run incomplete; No stops the run.
//
// A member whose sizes follow its data (flags bit 3) and whose local header gives them all
// the same is extracted; its CRC-32 is taken from the data descriptor behind its data when
// one gives the same sizes, else from the local header.
//
// File times: ZIP stores local time, and each member's is converted to UTC with the rule in
// force at the member's date (summer time for a July member, also when extracting in
// December).
//
// Permission bits (POSIX): only a member's central directory header says which system made
// it and holds its attributes. When the central directory could be read before the pass
// (index.h), a file member made on Unix is created with its bits. Otherwise, and for
// directories, the pass notes the member path of every file it extracts without them and of
// every directory it makes (for a directory member, or on the way to a file), and when the
// walk meets a central header of a member made on Unix, gives what it noted under that
// header's member path the header's permission bits. Either way the bits are masked by the
// umask, never setuid, setgid or sticky, and no link is followed. A member it skipped or
// refused has no note, nor has a directory that was there before, so what was there keeps
// its bits. A directory keeps its owner's read, write and search bits, so that the tree can
// still be removed and extracted into again.
#include "keldra/extract.h"

#include <cstring>
#ifndef _WIN32
#include <algorithm>
#include <new>
#include <string>
#include <vector>
#endif

#include "keldra/cli.h"
#include "keldra/errors.h"
#include "keldra/index.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/names.h"
#include "keldra/pass.h"
#include "keldra/paths.h"
#include "keldra/writer.h"
#include "unzip/unzip.h"

namespace {

// The current member's path relative to the output directory, and its parts.
char member_path[PATH_SIZE];
char path_drive[3];
char path_dir[PATH_SIZE];
char path_base[PATH_SIZE];
char path_ext[PATH_SIZE];

// The current member's name as the dialog shows it.
char shown_name[PATH_SIZE];

// Directory members this pass made or found (an empty path, the output directory itself,
// does not count).
int32_t directories_done;

// True when the member's path can be used below the output directory. Windows resolves a
// relative path to a full one, which must stay within MAX_PATH UTF-16 units, with the member's
// name and with the name of its temporary file; POSIX takes relative paths of any depth, so
// there the member path fitting its buffer is enough.
bool fits_below_output(const char* path, bool directory) {
#ifdef _WIN32
    const int output = Utf16LengthU(output_directory);
    const int member = Utf16LengthU(path);
    if (output < 0 || member < 0 || output + 1 + member >= MAX_PATH) {
        return false;
    }
    const char* separator = std::strrchr(path, '\\');
    const int base = Utf16LengthU(separator != nullptr ? separator + 1 : path);
    return directory ||
           output + 1 + (member - base) + static_cast<int>(TEMPORARY_NAME_LENGTH) < MAX_PATH;
#else
    (void)path;
    (void)directory;
    return true;
#endif
}

// The output sink of a member: its file, written a window block at a time. A short write
// notes the system's reason for the error that follows.
std::size_t write_to_handle(void* context, const uint8_t* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(static_cast<HANDLE>(context), data, static_cast<DWORD>(size), &written,
                   nullptr)) {
        failure_reason = GetLastError();
    }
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

// The final sentence. The usual ones, unless the pass may have missed members (walk_end):
// the archive's end record lists another number of members than the walk found (members out
// of step with the grouping, bytes in front of the archive), or the walk found members but no
// end record (an archive cut short, or the walk out of step from some member on). Each
// sentence fits final_text.
void compose_final_text() {
    unsigned long listed = 0;
    const int16_t end = walk_end(listed);
    if (end == WALK_COUNT_DIFFERS) {
        wsprintfA(final_text, "Extraction Incomplete - the archive lists %lu members, %lu found",
                  listed, static_cast<unsigned long>(members_seen));
    } else if (members_seen != 0 && member_count == 0 && directories_done == 0) {
        // Members there were, but none was extracted or made: all left out, or names of
        // nothing ("/").
        members_left_out = true;
        wsprintfA(final_text, "%s", NOTHING_EXTRACTED_TEXT);
    } else if (end == WALK_END_MISSING) {
        wsprintfA(final_text,
                  "Extraction Incomplete - end of archive not found, %d files processed",
                  static_cast<int>(member_count));
    } else if (member_count != 0) {
        wsprintfA(final_text, "Extraction Complete %d files processed",
                  static_cast<int>(member_count));
    } else {
        wsprintfA(final_text, "%s", NOTHING_EXTRACTED_TEXT);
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

// Notes the directories of path (a member path) from its component existing on: opening it
// made them.
void note_made_directories(const char* path, int existing) {
    char prefix[PATH_SIZE];
    int component = 0;
    for (std::size_t i = 0;; ++i) {
        if (path[i] == '\\' || path[i] == 0) {
            if (component++ >= existing) {
                std::memcpy(prefix, path, i);
                prefix[i] = 0;
                note_made(prefix, true);
            }
            if (path[i] == 0) {
                break;
            }
        }
    }
}

// The permission bits of a member made on Unix (made_by, with its external attributes), for
// a directory or a file: 0 when they are not to be used. A mode of no permission bits (tools
// that do not keep modes leave them 0), or of another kind of file (a symbolic link, whose
// data became a file), leaves the bits as made.
DWORD unix_permissions(uint16_t made_by, uint32_t attributes, bool directory) {
    const uint32_t mode = attributes >> 16;
    const uint32_t type = mode & TYPE_BITS;
    if (made_by >> 8 != MADE_BY_UNIX || (mode & PERMISSION_BITS) == 0 ||
        (type != 0 && type != (directory ? TYPE_DIRECTORY : TYPE_FILE))) {
        return 0;
    }
    return (mode & PERMISSION_BITS) | (directory ? OWNER_ALL : 0);
}

// The permission bits a member's new file is made with: its entry's, for a member made on
// Unix whose entry the index holds (nothing is then noted for the central header), else the
// usual ones, with a note.
DWORD file_mode(const IndexEntry* entry, bool& noted) {
    constexpr DWORD USUAL = 0666;
    noted = entry == nullptr;
    if (entry == nullptr) {
        return USUAL;
    }
    const DWORD bits = unix_permissions(entry->made_by, entry->external_attributes, false);
    return bits != 0 ? bits : USUAL;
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
    const DWORD bits =
        unix_permissions(central_made_by(header), central_external_attributes(header), directory);
    if (bits != 0) {
        SetFilePermissionsA(path, bits);
    }
}

#else

void forget_made() {}
void note_made(const char*, bool) {}
void note_made_directories(const char*, int) {}
DWORD file_mode(const IndexEntry*, bool& noted) {
    noted = false;
    return 0;
}
void restore_member_mode(const MemberHeader&) {}

#endif

// The index's entry of the current member, or null.
const IndexEntry* member_entry;

// The member's own name in its directory: its member path's last component.
const char* path_base_name() {
    const char* separator = std::strrchr(member_path, '\\');
    return separator != nullptr ? separator + 1 : member_path;
}

// Why the current member's name cannot be used below the output directory, or null; makes
// member_path on the way.
const char* name_refusal(bool directory) {
    member_path[0] = 0;
    if (name_cut) {
        return REASON_TOO_LONG;
    }
    const char* reason =
        member_path_refusal(member_name, directory, THIS_HOST, member_path, sizeof member_path);
    if (reason == nullptr && !fits_below_output(member_path, directory)) {
        reason = REASON_TOO_LONG;
    }
    return reason;
}

// Makes the directory of a directory member (member_path) with what is missing on its way,
// or refuses the member; passes over its data.
void make_directory_member(uint32_t packed_size) {
    // An empty path names the output directory itself, which is there.
    if (member_path[0] != 0) {
        int existing = 0;
        const int8_t entered = open_member_directory(member_path, &existing);
        close_member_directory();
        if (entered != ENTER_OK) {
            refuse_member(packed_size, false,
                          entered == ENTER_LINK ? "a link stands in its path"
                                                : "the directory cannot be made");
            return;
        }
        note_made_directories(member_path, existing);
        ++directories_done;
    }
    in_skip(packed_size);
}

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

uint32_t member_crc(const MemberHeader& header, int16_t& failure) {
    failure = 0;
    const uint32_t crc = header_crc32(header);
    if ((header_flags(header) & FLAG_DATA_DESCRIPTOR) == 0) {
        return crc;
    }
    // The descriptor's CRC-32, when one with the header's sizes stands behind the data; a
    // local one, when given, must agree with it.
    uint32_t found = 0;
    if (unzip_io.compressed_left == 0 &&
        peek_data_descriptor(header_packed_size(header), header_size(header), found)) {
        if (crc != 0 && crc != found) {
            failure = ERR_CRC;
        }
        return found;
    }
    // No such descriptor: the local header's CRC-32, unless it left it for the descriptor.
    if (crc == 0) {
        failure = ERR_DATA_INTEGRITY;
    }
    return crc;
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
    if (!close_temporary()) {
        fatal_error(ERR_WRITE_OUTPUT);
    }
    // A member that decoded to its end but fails the checks below is kept as decoded, as it
    // always was. One that came out shorter than its size is not whole: it never takes the
    // place of what stood under its name, and check_member ends the run with what is wrong
    // (fatal_error removes the temporary).
    int16_t failure = 0;
    const uint32_t crc = member_crc(header, failure);
    if (unzip_io.output_left != 0) {
        if (failure != 0) {
            fatal_error(failure);
        }
        check_member(crc);
    }
    if (!commit_temporary(path_base_name())) {
        fatal_error(ERR_OPEN_OUTPUT);
    }
    if (failure != 0) {
        fatal_error(failure);
    }
    check_member(crc);
}

void extract_member(int16_t phase, MemberHeader& header) {
    if (phase == PHASE_BEGIN) {
        open_window();
        directories_done = 0;
        forget_made();
        return;
    }
    if (phase == PHASE_END) {
        close_member_directory();
        compose_final_text();
        return;
    }
    if (phase == PHASE_CENTRAL) {
        restore_member_mode(header);
        return;
    }
    failure_reason = 0;
    make_shown_name(member_name, shown_name, sizeof shown_name);
    const uint16_t flags = header_flags(header);
    const uint16_t method = header_method(header);
    const uint32_t packed_size = header_packed_size(header);
    const uint32_t size = header_size(header);
    const bool directory = member_is_directory();
    member_entry = member_index_entry();
    const MemberProblem problem = member_problem(header, name_refusal(directory));
    if (problem.kind == PROBLEM_ENCRYPTED) {
        // Nothing is shown or counted of an encrypted member.
        if (!go_on_without("Encrypted File Continue?", shown_name, problem.reason)) {
            fatal_error(ERR_USER_STOP);
        }
        members_left_out = true;
        in_skip(packed_size);
        return;
    }
    if (problem.kind == PROBLEM_REFUSED) {
        refuse_member(packed_size, !directory, problem.reason);
        return;
    }
    if (problem.kind == PROBLEM_STOP) {
        show_member_line();
        ++member_count;
        fatal_error(ERR_UNSUPPORTED);
    }
    if (directory) {
        make_directory_member(packed_size);
        return;
    }
    split_path(member_path, path_drive, path_dir, path_base, path_ext, sizeof path_dir);
    // The directory part without its last separator.
    const std::size_t dir_length = std::strlen(path_dir);
    if (dir_length != 0) {
        path_dir[dir_length - 1] = 0;
    }
    int existing = 0;
    const int8_t entered = open_member_directory(path_dir, &existing);
    if (entered == ENTER_LINK) {
        refuse_member(packed_size, true, "a link stands in its path");
        return;
    }
    if (entered != ENTER_OK) {
        fatal_error(ERR_MAKE_DIRECTORY);
    }
    if (dir_length != 0) {
        note_made_directories(path_dir, existing);
    }
    bool noted = false;
    const HANDLE out = create_temporary(file_mode(member_entry, noted));
    if (out == INVALID_HANDLE_VALUE) {
        fatal_error(ERR_OPEN_OUTPUT);
    }
    show_member_line();
    ++member_count;
    out_open_sink(write_to_handle, out);
    unpack_member(method, flags, packed_size, size);
    finish_member(header, out);
    if (noted) {
        note_made(member_path, false);
    }
}
