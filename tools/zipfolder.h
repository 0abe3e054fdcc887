// zipfolder.h - a ZIP archive of a folder, written in the plain shape that keldra's walk reads.
//
// mksfx packs a folder with it. The walk is that of squeeze a (tool::ClassifyEntry): a link to
// a file is packed as that file under the link's own name, and what has no contents to pack (a
// link to a directory, which is not followed, a link to nothing, a special file) is skipped
// with a message. Every directory becomes a member too, so that empty ones are kept, with its
// time and mode.
//
// The archive is laid out by zipfile::Writer, as mksfx lays out the archives it rewrites: each
// local header carries its CRC-32 and sizes (no data descriptors), nothing lies between the
// records, and ZIP64 fields and end records stand only where an offset or the count needs
// them. Members come in the walk's order (each directory's entries sorted
// by name, a directory before what it holds). Each file is deflated, or stored when deflate
// would not make it smaller. The members keep their modification times (the DOS fields in
// local time, and the extended timestamp field 0x5455 in UTC) and, on POSIX, their Unix modes
// (made by Unix); owners and access times are not stored, so the same folder always gives
// the same bytes (in the same time zone, which the DOS fields depend on). Files are
// compressed on several threads where the host has them, a round of them at a time so that
// memory holds only that round; the output does not depend on how many threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/zipfile.h"

namespace zipfolder {

// The deflate level used when none is asked for: the smallest output of libdeflate, which the
// stub's inflate reads no slower than that of the lower levels.
constexpr int kDefaultLevel = 12;

// One member to be: a file or directory below the folder.
struct Entry {
    std::string name;            // its path below the folder, with '/'; a directory's ends in '/'
    std::filesystem::path path;  // where it is read from, below the folder as it was named
    bool directory = false;
    bool utf8 = false;            // the name is UTF-8 beyond ASCII (the ZIP flag is set)
    std::uint64_t size = 0;       // a file's size when the walk met it
    std::uint32_t unix_mode = 0;  // st_mode on POSIX, 0 where the host keeps none
    std::int64_t modified = 0;    // modification time, seconds since 1970 UTC
    std::uint16_t dos_time = 0;   // the same in local time, in the DOS fields
    std::uint16_t dos_date = 0;
    std::uint8_t dos_attributes = 0;  // read-only (0x01), directory (0x10), archive (0x20)
};

struct Folder {
    std::vector<Entry> entries;
    int skipped = 0;  // entries skipped, each said on standard error
};

// Walks dir, a directory, into the entries of its archive. Entries that are leave_out (the
// package being written, when it lies in the folder) are passed over without a word. Throws a
// tool::FileError when a directory cannot be read.
Folder Collect(const std::filesystem::path& dir, const std::filesystem::path& leave_out);

// The largest file a member may hold: a file is read and deflated whole, in memory, so files
// of 4 GiB and more are left to a ZIP archive that zip or 7z made (which mksfx binds).
constexpr std::uint64_t kMaxFileSize = zipfile::kMaxClassic;
// What is said behind a file of 4 GiB or more.
constexpr const char* kFolderLimit =
    "mksfx reads a folder's files whole and packs those below 4 GiB only; bind a ZIP "
    "archive of the folder made by zip or 7z";

struct Options {
    int level = kDefaultLevel;  // deflate.h's kMinLevel to kMaxLevel
    unsigned workers = 1;       // threads that compress at once
};

// The members that Write makes of entries, with what the walk tells of them (names, flags,
// sizes, times, attributes) but not what only their data tells (method, CRC-32, packed
// size), so that they can be checked before a file is read.
zipfile::Archive Plan(const std::vector<Entry>& entries);

// Writes the archive of entries to out and returns what it wrote: each member's fields (its
// method, sizes, CRC-32 and offset in the archive) as zipfile::Read would give them. Throws
// zipfile::Error naming the member when a file is too large (kMaxFileSize) or the Writer
// refuses, and tool::FileError when a file cannot be read; out then holds part of the
// archive.
zipfile::Archive Write(const std::vector<Entry>& entries, const Options& options,
                       zipfile::Sink& out);

}  // namespace zipfolder
