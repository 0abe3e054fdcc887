// extract.cpp - the extraction driver: each member of the bound ZIP into the output directory.
//
// A member's path never leaves the output directory: its drive, leading separators and
// components of dots and blanks only (such as "..") are dropped and colons neutralised
// (make_member_path). Nor does a link below the output directory lead out of it: every
// member's directory is reached from the output directory's handle a component at a time,
// and a component that is a link refuses the member (writer.cpp). The member is decoded into
// a temporary file there and renamed over its name once it is whole, replacing whatever file
// or link stood there without following it; a run that ends early leaves that as it was.
//
// A file member goes through three steps, the writer's part between the pass's own: the pass
// makes its directory and temporary file, shows its line and counts it; the writer decodes
// its data into the temporary and gives it its time (write_member); the pass puts it under
// its name with the attributes it keeps and checks it (commit_member). Everything the user
// sees happens in the pass's steps, in archive order.
//
// A member that cannot be extracted as stored is refused before anything is done on disk,
// with the question whether to go on without it: its method is not supported, its sizes
// follow its data and its local header does not give them, its name does not fit whole (a
// cut name could name another file, or a directory) or names what the host's file system
// cannot hold (names.h), its local header and the central directory disagree (plan.h), or
// its path leads through a link or cannot be made. Yes leaves it out and marks the run
// incomplete; No stops the run.
//
// A member whose sizes follow its data (flags bit 3) and whose local header gives them all
// the same is extracted; its CRC-32 is taken from the data descriptor behind its data when
// one gives the same sizes, else from the local header.
//
// File times: ZIP stores local time, and each member's is converted to UTC with the rule in
// force at the member's date (summer time for a July member, also when extracting in
// December). Attributes: a member whose central directory entry the index holds is made
// with the attributes it gives (attributes.h), its directories made on the way with those
// of their own members; a directory that was there keeps its own.
#include "keldra/extract.h"

#include <cstring>

#include "keldra/attributes.h"
#include "keldra/cli.h"
#include "keldra/errors.h"
#include "keldra/index.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/names.h"
#include "keldra/pass.h"
#include "keldra/paths.h"
#include "keldra/pool.h"
#include "keldra/progress.h"
#include "keldra/walk.h"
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

// The directory the last member decoded ahead went into, made by then (pool.h).
char directory_ahead[PATH_SIZE];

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

// Ends the run with code, after a writer call through slot failed: the reason is the slot's.
// On a worker's thread, fatal_error ends only its member, and the pass takes the reason.
[[noreturn]] void fail_writing(const WriterSlot& slot, int16_t code) {
    if (!pool_on_worker()) {
        failure_reason = slot.reason;
    }
    fatal_error(code);
}

// Writes a block to the slot's temporary; a short write notes the system's reason for the
// error that follows.
DWORD write_block(WriterSlot& slot, const uint8_t* data, std::size_t size) {
    DWORD written = 0;
    if (!WriteFile(slot.temporary.file, data, static_cast<DWORD>(size), &written, nullptr)) {
        slot.reason = GetLastError();
    }
    return written;
}

// The output sink of a member the pass writes itself: its slot's temporary, written a window
// block at a time, with the progress shown.
std::size_t write_to_slot(void* context, const uint8_t* data, std::size_t size) {
    const DWORD written = write_block(*static_cast<WriterSlot*>(context), data, size);
    progress_add(written);
    return written;
}

// The output sink of a member a worker writes: the progress is counted for the pass to show;
// once the workers are told to stop, nothing more is written.
std::size_t write_ahead_to_slot(void* context, const uint8_t* data, std::size_t size) {
    if (pool_stopping()) {
        return 0;
    }
    return pool_written(write_block(*static_cast<WriterSlot*>(context), data, size));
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
// marks the run incomplete and, when skip is set, passes over its data.
void refuse_member(uint64_t packed_size, bool counted, const char* reason, bool skip = true) {
    show_member_line();
    if (counted) {
        ++member_count;
    }
    if (!go_on_without(" Unable To Extract The Above Component Continue? ", shown_name, reason)) {
        fatal_error(ERR_USER_STOP);
    }
    members_left_out = true;
    if (skip) {
        in_skip(packed_size);
    }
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

// The member's own name in its directory: its member path's last component.
const char* path_base_name() {
    const char* separator = std::strrchr(member_path, '\\');
    return separator != nullptr ? separator + 1 : member_path;
}

// Why the member's name cannot be used below the output directory, or null; makes
// member_path on the way.
const char* name_refusal(const MemberHeader& member, bool directory) {
    member_path[0] = 0;
    if (member.name_cut) {
        return REASON_TOO_LONG;
    }
    const char* reason =
        member_path_refusal(member.name, directory, THIS_HOST, member_path, sizeof member_path);
    if (reason == nullptr && !fits_below_output(member_path, directory)) {
        reason = REASON_TOO_LONG;
    }
    return reason;
}

// The attributes the member's file or directory is made with.
DWORD attributes_of(const MemberHeader& member, bool directory) {
    return member.attributes_known
               ? made_attributes(member.made_by, member.external_attributes, directory)
               : usual_attributes(directory);
}

// Makes the directory of a directory member (member_path) with what is missing on its way,
// or refuses the member; passes over its data.
void make_directory_member(const MemberHeader& member) {
    // A member path may end with its separator; an empty one names the output directory
    // itself, which is there.
    std::size_t length = std::strlen(member_path);
    while (length != 0 && member_path[length - 1] == '\\') {
        member_path[--length] = 0;
    }
    if (length != 0) {
        const int8_t entered = open_member_directory(writer_slot(), member_path);
        if (entered != ENTER_OK) {
            refuse_member(member.packed_size, false,
                          entered == ENTER_LINK ? "a link stands in its path"
                                                : "the directory cannot be made");
            return;
        }
        ++directories_done;
    }
    in_skip(member.packed_size);
}

// Extracts a file member whose name and data can be used: its directory and temporary, its
// line, its data from io (which stands there; from the plan's input, the pass's unzip_io,
// when in_plan is set), its name.
void extract_file_member(const MemberHeader& member, UnzipIo& io, bool in_plan) {
    WriterSlot& slot = writer_slot();
    split_path(member_path, path_drive, path_dir, path_base, path_ext, sizeof path_dir);
    // The directory part without its last separator.
    const std::size_t dir_length = std::strlen(path_dir);
    if (dir_length != 0) {
        path_dir[dir_length - 1] = 0;
    }
    int8_t made = open_member_directory(slot, path_dir);
    const DWORD attributes = attributes_of(member, false);
    if (made == ENTER_OK) {
        made = create_temporary(slot, attributes);
    }
    if (made == ENTER_LINK) {
        refuse_member(member.packed_size, true, "a link stands in its path", in_plan);
        return;
    }
    if (made == ENTER_NO_DIRECTORY) {
        fail_writing(slot, ERR_MAKE_DIRECTORY);
    }
    if (made != ENTER_OK) {
        fail_writing(slot, ERR_OPEN_OUTPUT);
    }
    show_member_line();
    ++member_count;
    MemberResult result{};
    FILETIME time{};
    write_member(io, slot, member, member_file_time(member, time) ? &time : nullptr, result,
                 write_to_slot);
    commit_member(io, slot, result, path_base_name(), attributes);
}

// Puts a member a worker took in place, as extract_file_member would have: one the worker
// could not begin is extracted here, from the pass's own input.
void commit_ahead(WorkedMember& work) {
    if (work.outcome == AHEAD_DEFERRED) {
        lstrcpyA(member_path, work.path);
        extract_file_member(work.member, pool_input_at(work.data_offset), false);
        return;
    }
    if (work.directory) {
        ++directories_done;
        return;
    }
    show_member_line();
    ++member_count;
    if (work.failure != 0) {
        fail_writing(*work.slot, work.failure);
    }
    commit_member(unzip_io, *work.slot, work.result, work.base, work.attributes);
}

// Ends the run when the member's checks (check_member) fail.
void check_result(UnzipIo& io, const MemberResult& result) {
    if (result.check == CHECK_PENDING) {
        check_member(io, result.crc);
    } else if (result.check != 0) {
        fatal_error(result.check);
    }
}

}  // namespace

bool sizes_known(uint16_t method, uint64_t packed_size, uint64_t size) {
    if (packed_size == 0 && size == 0) {
        uint32_t crc = 0;
        return peek_data_descriptor(0, 0, crc) && crc == 0;
    }
    if (method == 0) {
        return packed_size == size;
    }
    return packed_size != 0 && size != 0;
}

uint32_t member_crc(const MemberHeader& member, int16_t& failure) {
    failure = 0;
    const uint32_t crc = member.crc32;
    if ((member.flags & FLAG_DATA_DESCRIPTOR) == 0) {
        return crc;
    }
    // The descriptor's CRC-32, when one with the header's sizes stands behind the data; a
    // local one, when given, must agree with it.
    uint32_t found = 0;
    if (unzip_io.compressed_left == 0 &&
        peek_data_descriptor(member.packed_size, member.size, found)) {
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

bool member_file_time(const MemberHeader& member, FILETIME& utc) {
    // ZIP stores local time: convert it to the UTC that file times are kept in, with the
    // offset in force at that date (LocalFileTimeToFileTime would apply today's).
    FILETIME local{};
    SYSTEMTIME local_fields{};
    SYSTEMTIME utc_fields{};
    return DosDateTimeToFileTime(member.dos_date, member.dos_time, &local) &&
           FileTimeToSystemTime(&local, &local_fields) &&
           TzSpecificLocalTimeToSystemTime(nullptr, &local_fields, &utc_fields) &&
           SystemTimeToFileTime(&utc_fields, &utc);
}

void write_member(UnzipIo& io, WriterSlot& slot, const MemberHeader& member, const FILETIME* time,
                  MemberResult& result, OutWrite write) {
    out_open_sink(io, write, &slot);
    unpack_member(io, member.method, member.flags, member.packed_size, member.size);
    // The window was flushed by unpack_member, straight into the file, so no write follows
    // that could change the time given here through the same handle.
    if (time != nullptr) {
        SetFileTime(slot.temporary.file, time, time, time);
    }
    if (!close_temporary(slot)) {
        fail_writing(slot, ERR_WRITE_OUTPUT);
    }
    // Only a member whose sizes follow its data looks at the input (the plan's), and such a
    // member is decoded from there.
    result.crc = member_crc(member, result.failure);
    result.whole = io.output_left == 0;
    result.check = CHECK_PENDING;
}

void commit_member(UnzipIo& io, WriterSlot& slot, const MemberResult& result, const char* name,
                   DWORD attributes) {
    // A member that decoded to its end but fails the checks below is kept as decoded, as it
    // always was. One that came out shorter than its size is not whole: it never takes the
    // place of what stood under its name, and check_member ends the run with what is wrong
    // (fatal_error removes the temporary).
    if (!result.whole) {
        if (result.failure != 0) {
            fatal_error(result.failure);
        }
        check_result(io, result);
    }
    if (!commit_temporary(slot, name, attributes)) {
        fail_writing(slot, ERR_OPEN_OUTPUT);
    }
    if (result.failure != 0) {
        fatal_error(result.failure);
    }
    check_result(io, result);
}

void forget_directory_ahead() {
    directory_ahead[0] = 0;
}

bool prepare_ahead(const MemberHeader& member, WorkedMember& work) {
    const bool directory = member_is_directory(member);
    if ((member.flags & FLAG_DATA_DESCRIPTOR) != 0 ||
        member_problem(member, name_refusal(member, directory)).kind != PROBLEM_NONE) {
        return false;
    }
    work.member = member;
    work.member.worked = nullptr;
    work.directory = directory;
    lstrcpyA(work.path, member_path);
    std::size_t dir_length = std::strlen(work.path);
    if (directory) {
        // A directory member's path may end with its separator.
        while (dir_length != 0 && work.path[dir_length - 1] == '\\') {
            work.path[--dir_length] = 0;
        }
    } else {
        const char* separator = std::strrchr(work.path, '\\');
        dir_length = separator != nullptr ? static_cast<std::size_t>(separator - work.path) : 0;
    }
    std::memcpy(work.dir, work.path, dir_length);
    work.dir[dir_length] = 0;
    work.base = work.path + (dir_length != 0 && !directory ? dir_length + 1 : 0);
    work.attributes = attributes_of(member, directory);
    work.timed = member_file_time(member, work.time);
    // The member's directory is made now, as the pass would make it when it comes to the
    // member, unless the member before went into it. Where that cannot be done (a link on
    // the way, a file in it), the pass meets it again in its turn.
    work.made_from = 0;
    if (dir_length == 0) {
        return !directory;
    }
    if (std::strcmp(work.dir, directory_ahead) != 0) {
        if (make_directory_ahead(work.dir, work.made_from) != ENTER_OK) {
            remove_directories_ahead(work.dir, work.made_from);
            directory_ahead[0] = 0;
            return false;
        }
        lstrcpyA(directory_ahead, work.dir);
    }
    return true;
}

void write_ahead(WorkedMember& work, UnzipIo& io, std::FILE* file, uint8_t* small) {
    WriterSlot& slot = *work.slot;
    int8_t made = open_member_directory(slot, work.dir, false);
    if (made == ENTER_OK) {
        made = create_temporary(slot, work.attributes);
    }
    if (made != ENTER_OK || !seek_file(file, work.data_offset)) {
        discard_temporary(slot);
        work.outcome = AHEAD_DEFERRED;
        return;
    }
    const uint64_t packed = work.member.packed_size;
    if (packed <= SMALL_MEMBER) {
        // Only its own bytes: a refill of the stream's buffer would read far more.
        const std::size_t got = std::fread(small, 1, static_cast<std::size_t>(packed), file);
        in_open_memory(io, small, got);
    } else {
        in_open_file(io, file);
    }
    write_member(io, slot, work.member, work.timed ? &work.time : nullptr, work.result,
                 write_ahead_to_slot);
    work.checking = true;
    work.result.check = 0;
    check_member(io, work.result.crc);
    work.outcome = AHEAD_WRITTEN;
}

void extract_member(int16_t phase, MemberHeader& member) {
    if (phase == PHASE_BEGIN) {
        open_window();
        directories_done = 0;
        return;
    }
    if (phase == PHASE_END) {
        set_error_subject(nullptr);
        close_member_directory(writer_slot());
        compose_final_text();
        return;
    }
    failure_reason = 0;
    make_shown_name(member.name, shown_name, sizeof shown_name);
    set_error_subject(shown_name);
    progress_member(shown_name);
    if (member.worked != nullptr) {
        commit_ahead(*member.worked);
        return;
    }
    const bool directory = member_is_directory(member);
    const MemberProblem problem = member_problem(member, name_refusal(member, directory));
    if (problem.kind == PROBLEM_ENCRYPTED) {
        // Nothing is shown or counted of an encrypted member.
        if (!go_on_without("Encrypted File Continue?", shown_name, problem.reason)) {
            fatal_error(ERR_USER_STOP);
        }
        members_left_out = true;
        in_skip(member.packed_size);
        return;
    }
    if (problem.kind == PROBLEM_REFUSED) {
        refuse_member(member.packed_size, !directory, problem.reason);
        return;
    }
    if (problem.kind == PROBLEM_STOP) {
        show_member_line();
        ++member_count;
        fatal_error(ERR_UNSUPPORTED);
    }
    if (directory) {
        make_directory_member(member);
        return;
    }
    extract_file_member(member, unzip_io, true);
}
