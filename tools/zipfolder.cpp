// zipfolder.cpp - the walk of a folder into members, and their archive, deflated on several
// threads and written in the walk's order.
#include "tools/zipfolder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <system_error>
#include <utility>

#include "tools/deflate.h"
#include "tools/jobs.h"
#include "tools/tool_util.h"

namespace zipfolder {

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kMethodStored = 0;
constexpr std::uint16_t kMethodDeflated = 8;
// "Version made by": the ZIP version 2.0, on Unix (3) or MS-DOS (0), whose attributes are
// all a Windows host keeps.
#ifdef _WIN32
constexpr std::uint16_t kMadeBy = 20;
#else
constexpr std::uint16_t kMadeBy = 3 << 8 | 20;
#endif
// The extended timestamp field, with its modification time alone (flag bit 0).
constexpr std::uint16_t kTimestampId = 0x5455;
constexpr std::size_t kTimestampSize = 9;

// How much of the files' data a round of jobs reads at most (a larger file goes alone): the
// round holds it, and its compressed form, in memory.
constexpr std::uint64_t kRoundBytes = std::uint64_t{128} << 20;

// Whether name is UTF-8 with at least one byte beyond ASCII: such a name gets the ZIP's UTF-8
// flag; other names are stored as they are, which extractors read as code page 437.
bool Utf8BeyondAscii(const std::string& name) {
    bool beyond = false;
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t length = c < 0x80                ? 1
                                   : c >= 0xC2 && c < 0xE0 ? 2
                                   : c >= 0xE0 && c < 0xF0 ? 3
                                   : c >= 0xF0 && c < 0xF5 ? 4
                                                           : 0;
        if (length == 0 || name.size() - i < length)
            return false;
        std::uint32_t code = length == 1 ? c : c & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = code << 6 | (next & 0x3F);
        }
        // Overlong forms, surrogates and what lies beyond Unicode are no UTF-8.
        const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[length] || (code >= 0xD800 && code < 0xE000) || code > 0x10FFFF)
            return false;
        beyond = beyond || length > 1;
        i += length;
    }
    return beyond;
}

// The DOS date and time fields of t in local time, held to the years they can tell.
void SetDosTime(std::int64_t t, Entry& entry) {
    const auto seconds = static_cast<std::time_t>(t);
    std::tm local{};
#ifdef _WIN32
    const bool ok = localtime_s(&local, &seconds) == 0;
#else
    const bool ok = localtime_r(&seconds, &local) != nullptr;
#endif
    if (!ok || local.tm_year < 80) {
        entry.dos_date = 1 << 5 | 1;  // 1980-01-01 00:00:00
        entry.dos_time = 0;
        return;
    }
    if (local.tm_year > 207) {
        entry.dos_date = 127 << 9 | 12 << 5 | 31;  // 2107-12-31 23:59:58
        entry.dos_time = 23 << 11 | 59 << 5 | 29;
        return;
    }
    entry.dos_date = static_cast<std::uint16_t>((local.tm_year - 80) << 9 |
                                                (local.tm_mon + 1) << 5 | local.tm_mday);
    entry.dos_time = static_cast<std::uint16_t>(local.tm_hour << 11 | local.tm_min << 5 |
                                                std::min(local.tm_sec, 59) / 2);
}

// Fills in what the host keeps of the entry at path (through a link, its target's): its
// time, its mode and attributes. Throws a FileError when they cannot be read.
void Describe(const fs::path& path, const std::string& shown, Entry& entry) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const fs::file_time_type written =
        error ? fs::file_time_type() : fs::last_write_time(path, error);
    if (!entry.directory && !error)
        entry.size = fs::file_size(path, error);
    if (error)
        throw tool::FileError("read", shown, error);
    const auto since_1970 = std::chrono::file_clock::to_sys(written).time_since_epoch();
    entry.modified = std::chrono::floor<std::chrono::seconds>(since_1970).count();
    SetDosTime(entry.modified, entry);
    const auto permissions = static_cast<std::uint32_t>(status.permissions()) & 07777;
#ifndef _WIN32
    entry.unix_mode = (entry.directory ? 0040000 : 0100000) | permissions;
#endif
    const bool read_only = (permissions & 0200) == 0;
    entry.dos_attributes =
        static_cast<std::uint8_t>((entry.directory ? 0x10 : 0x20) | (read_only ? 0x01 : 0));
}

// The member name of path below the folder: its path there with '/', in UTF-8 on Windows.
std::string MemberName(const fs::path& relative) {
#ifdef _WIN32
    const std::u8string name = relative.generic_u8string();
    return std::string(name.begin(), name.end());
#else
    return relative.generic_string();
#endif
}

struct Walk {
    const fs::path& top;        // the folder, absolute
    const fs::path& given;      // the folder as the caller named it
    const fs::path& leave_out;  // absolute
    Folder& folder;

    // A path below the folder as the caller would name it, for messages.
    std::string Shown(const fs::path& path) const {
        return path == top ? given.string() : (given / path.lexically_relative(top)).string();
    }
};

void CollectBelow(Walk& walk, const fs::path& dir) {
    std::error_code error;
    std::vector<fs::path> paths;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        paths.push_back(it->path());
    if (error)
        throw tool::FileError("read", walk.Shown(dir), error);
    std::sort(paths.begin(), paths.end());
    for (const fs::path& path : paths) {
        const tool::TFolderEntry kind = tool::ClassifyEntry(path, false);
        if (kind.kind == tool::TEntryKind::kSkipped || kind.kind == tool::TEntryKind::kNoFile) {
            tool::Msg("skipping " + walk.Shown(path) + ": " + kind.why);
            ++walk.folder.skipped;
            continue;
        }
        if (kind.kind == tool::TEntryKind::kFile &&
            (path == walk.leave_out || fs::equivalent(path, walk.leave_out, error)))
            continue;
        Entry entry;
        entry.directory = kind.kind == tool::TEntryKind::kDirectory;
        entry.name = MemberName(path.lexically_relative(walk.top)) + (entry.directory ? "/" : "");
        entry.utf8 = Utf8BeyondAscii(entry.name);
        entry.path = walk.Shown(path);
        Describe(path, walk.Shown(path), entry);
        walk.folder.entries.push_back(std::move(entry));
        if (walk.folder.entries.back().directory)
            CollectBelow(walk, path);
    }
}

// The extended timestamp field of a member modified at t (seconds since 1970 UTC), which
// holds 32 bits of them: one that cannot be told there is left out.
std::string TimestampField(std::int64_t t) {
    if (t < INT32_MIN || t > INT32_MAX)
        return "";
    std::string field;
    zipfile::Put16(field, kTimestampId);
    zipfile::Put16(field, kTimestampSize - 4);
    field += '\x01';
    zipfile::Put32(field, static_cast<std::uint32_t>(static_cast<std::int32_t>(t)));
    return field;
}

// The member of entry, without what only its data tells (method, CRC-32, packed size).
zipfile::Member Planned(const Entry& entry) {
    zipfile::Member m;
    m.name = entry.name;
    m.version_made_by = kMadeBy;
    m.flags = entry.utf8 ? zipfile::kFlagUtf8 : 0;
    m.method = entry.directory || entry.size == 0 ? kMethodStored : kMethodDeflated;
    m.version_needed = m.method == kMethodDeflated || entry.directory ? 20 : 10;
    m.dos_time = entry.dos_time;
    m.dos_date = entry.dos_date;
    m.size = entry.size;
    m.external_attributes = entry.unix_mode << 16 | entry.dos_attributes;
    m.extra = TimestampField(entry.modified);
    m.raw_extra = m.extra;
    m.local_version_needed = m.version_needed;
    m.local_flags = m.flags;
    m.local_dos_time = m.dos_time;
    m.local_dos_date = m.dos_date;
    m.local_extra = m.extra;
    return m;
}

// The deflate option bits of the general-purpose flags (bits 1 and 2) for a level.
std::uint16_t LevelFlags(int level) {
    if (level >= 8)
        return 0x0002;               // maximum
    return level <= 2 ? 0x0004 : 0;  // fast, or normal
}

// One file's data once read and packed: deflated, or as it is.
struct Packed {
    std::vector<std::uint8_t> data;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
    bool deflated = false;
    std::exception_ptr error;
};

// Reads the file of entry whole; at most kMaxFileSize bytes, as it may have grown since the
// walk.
std::vector<std::uint8_t> ReadWhole(const Entry& entry) {
    tool::TFile in(entry.path.string(), tool::TFile::Mode::kRead);
    std::vector<std::uint8_t> data(static_cast<std::size_t>(entry.size) + 1);
    std::size_t done = 0;
    for (;;) {
        if (done == data.size()) {
            if (data.size() > kMaxFileSize)
                throw zipfile::Error(entry.name,
                                     "it has grown to 4 GiB or more; " + std::string(kFolderLimit));
            data.resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(std::uint64_t{data.size()} * 2, kMaxFileSize + 1)));
        }
        const std::int64_t n =
            in.Read(data.data() + done, static_cast<std::int64_t>(data.size() - done));
        if (n == 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    data.resize(done);
    return data;
}

void Pack(const Entry& entry, std::unique_ptr<zipdeflate::TDeflater>& deflater, int level,
          Packed& packed) {
    try {
        packed.data = ReadWhole(entry);
        packed.size = packed.data.size();
        packed.crc = zipdeflate::Crc32(0, packed.data.data(), packed.data.size());
        if (packed.data.size() < 2)
            return;
        if (!deflater)
            deflater = std::make_unique<zipdeflate::TDeflater>(level);
        // Deflated only when that makes it smaller.
        std::vector<std::uint8_t> out(packed.data.size() - 1);
        const std::size_t n =
            deflater->Compress(packed.data.data(), packed.data.size(), out.data(), out.size());
        if (n == 0)
            return;
        out.resize(n);
        packed.data = std::move(out);
        packed.deflated = true;
    } catch (const std::bad_alloc&) {
        // A file is deflated in memory, whole; a 32-bit host may not hold a large one.
        packed.error = std::make_exception_ptr(
            zipfile::Error(entry.name, "there is not memory enough to read and deflate its " +
                                           std::to_string(entry.size) + " bytes at once"));
    } catch (...) {
        packed.error = std::current_exception();
    }
}

}  // namespace

Folder Collect(const fs::path& dir, const fs::path& leave_out) {
    Folder folder;
    const fs::path top = fs::absolute(dir).lexically_normal();
    const fs::path out = fs::absolute(leave_out).lexically_normal();
    Walk walk{top, dir, out, folder};
    CollectBelow(walk, top);
    return folder;
}

zipfile::Archive Plan(const std::vector<Entry>& entries) {
    zipfile::Archive archive;
    for (const Entry& entry : entries)
        archive.members.push_back(Planned(entry));
    return archive;
}

zipfile::Archive Write(const std::vector<Entry>& entries, const Options& options,
                       zipfile::Sink& out) {
    zipfile::Writer records(out);
    std::vector<std::unique_ptr<zipdeflate::TDeflater>> deflaters(std::max(1u, options.workers));
    for (std::size_t first = 0; first < entries.size();) {
        // A round: the entries up to the budget of bytes read, packed at once, then written
        // in order.
        std::size_t last = first;
        std::uint64_t bytes = 0;
        while (last < entries.size() &&
               (last == first || bytes + entries[last].size <= kRoundBytes)) {
            if (entries[last].size > kMaxFileSize)
                throw zipfile::Error(entries[last].name,
                                     "it is 4 GiB or more; " + std::string(kFolderLimit));
            bytes += entries[last].size;
            ++last;
        }
        std::vector<Packed> packed(last - first);
        jobs::RunJobs(packed.size(), static_cast<unsigned>(deflaters.size()),
                      [&](std::size_t i, unsigned worker) {
                          if (!entries[first + i].directory)
                              Pack(entries[first + i], deflaters[worker], options.level, packed[i]);
                      });
        for (std::size_t i = 0; i < packed.size(); ++i) {
            const Entry& entry = entries[first + i];
            if (packed[i].error)
                std::rethrow_exception(packed[i].error);
            zipfile::Member m = Planned(entry);
            m.size = packed[i].size;
            m.crc32 = packed[i].crc;
            m.packed_size = packed[i].data.size();
            m.method = packed[i].deflated ? kMethodDeflated : kMethodStored;
            m.version_needed = m.local_version_needed =
                m.method == kMethodDeflated || entry.directory ? 20 : 10;
            if (packed[i].deflated)
                m.flags = m.local_flags =
                    static_cast<std::uint16_t>(m.flags | LevelFlags(options.level));
            records.Add(m);
            records.Data(packed[i].data.data(), packed[i].data.size());
            packed[i].data = {};
        }
        first = last;
    }
    zipfile::Archive archive;
    archive.members = records.Finish("");
    return archive;
}

}  // namespace zipfolder
