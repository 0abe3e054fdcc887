// tools_zipfile - fuzzes mksfx's ZIP reader and writer (tools/zipfile.h).
//
// The input is an archive. Reading it either succeeds or throws zipfile::Error; what the
// writer then makes of it must have the size WrittenSize promised, must read again to the
// same members, and must be written again byte for byte.
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "tools/zipfile.h"

namespace {

bool SameMember(const zipfile::Member& a, const zipfile::Member& b) {
    constexpr std::uint16_t kKept = static_cast<std::uint16_t>(~zipfile::kFlagDescriptor);
    return a.name == b.name && a.version_made_by == b.version_made_by &&
           a.version_needed == b.version_needed && (a.flags & kKept) == (b.flags & kKept) &&
           a.method == b.method && a.dos_time == b.dos_time && a.dos_date == b.dos_date &&
           a.crc32 == b.crc32 && a.packed_size == b.packed_size && a.size == b.size &&
           a.internal_attributes == b.internal_attributes &&
           a.external_attributes == b.external_attributes && a.extra == b.extra &&
           a.comment == b.comment && a.local_version_needed == b.local_version_needed &&
           (a.local_flags & kKept) == (b.local_flags & kKept) &&
           a.local_dos_time == b.local_dos_time && a.local_dos_date == b.local_dos_date &&
           a.local_extra == b.local_extra;
}

// What Write makes of the archive read from source, or nothing when it refuses.
bool Written(const zipfile::Archive& archive, zipfile::Source& source, std::string& bytes) {
    zipfile::StringSink out;
    try {
        zipfile::Write(archive, source, out);
    } catch (const zipfile::Error&) {
        return false;
    }
    bytes = std::move(out.bytes);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    zipfile::MemorySource source(data, size);
    zipfile::Archive archive;
    try {
        archive = zipfile::Read(source);
    } catch (const zipfile::Error&) {
        return 0;
    }
    std::string once;
    if (!Written(archive, source, once))
        return 0;
    if (once.size() != zipfile::WrittenSize(archive))
        __builtin_trap();

    zipfile::MemorySource again(reinterpret_cast<const uint8_t*>(once.data()), once.size());
    zipfile::Archive reread;
    try {
        reread = zipfile::Read(again);
    } catch (const zipfile::Error&) {
        __builtin_trap();
    }
    if (reread.members.size() != archive.members.size() || reread.comment != archive.comment)
        __builtin_trap();
    for (std::size_t i = 0; i < archive.members.size(); ++i) {
        if (!SameMember(archive.members[i], reread.members[i]))
            __builtin_trap();
    }
    std::string twice;
    if (!Written(reread, again, twice) || twice != once)
        __builtin_trap();
    return 0;
}
