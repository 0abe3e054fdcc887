// names.h - member names: decoded as the stub decodes them, made into member paths, and the
// rule for what the host's file system can hold.
//
// keldra decides with these routines what it writes, and mksfx, which checks an archive for a
// stub at bind time, decides with the same ones, so that a name mksfx takes is one the stub
// writes (and under the same name that mksfx compared). They are plain functions over byte
// buffers, without the stub's program-wide state, for both programs; the host they decide for
// is a parameter (the stub's own build, or the stub that mksfx binds).
#pragma once

#include <cstddef>
#include <cstdint>

// The systems a stub is built for, as its mark tells mksfx (stub_mark.h).
enum class NameHost : uint8_t {
    POSIX = 1,    // file names are bytes, components at most 255 of them
    WINDOWS = 2,  // file names are UTF-16, components at most 255 units, devices renamed
};

#ifdef _WIN32
constexpr NameHost THIS_HOST = NameHost::WINDOWS;
#else
constexpr NameHost THIS_HOST = NameHost::POSIX;
#endif

// How names that are not UTF-8 are read: the old DOS code page 437, or (on Windows only) the
// system's OEM code page, as Windows' own tools read them. mksfx reads them as code page 437
// for either stub: it cannot know the code page of the machine a package will run on, and
// code page 437 gives a UTF-16 unit for each stored byte, as most OEM code pages do.
enum class DosCodePage : uint8_t { CP437, SYSTEM_OEM };

#ifdef _WIN32
constexpr DosCodePage THIS_DOS_PAGE = DosCodePage::SYSTEM_OEM;
#else
constexpr DosCodePage THIS_DOS_PAGE = DosCodePage::CP437;
#endif

// Bits of a header's flags that decoding looks at.
constexpr uint16_t FLAG_UTF8 = 0x0800;  // the name is UTF-8

// The Unicode Path extra field: version 1, the CRC-32 of the stored name, the name in UTF-8.
constexpr uint16_t EXTRA_UNICODE_PATH = 0x7075;

// A name as a header stores it: its bytes, the header's flags, and the name of its Unicode
// Path extra field (unicode null when it has none that can be used) with the CRC-32 that
// the field gives for the stored bytes.
struct StoredName {
    const uint8_t* bytes;
    std::size_t size;
    uint16_t flags;
    const uint8_t* unicode;
    std::size_t unicode_size;
    uint32_t unicode_crc;
};

// Takes the Unicode Path field of version 1 from the size bytes of an extra field at extra
// into name (the first such field; the name then points into extra). Fields that run past
// the end, and what follows them, are not looked at.
void find_unicode_path(const uint8_t* extra, std::size_t size, StoredName& name);

// The stored name as UTF-8 text (capacity bytes with the zero), taken as the first of these
// that applies: the stored bytes when FLAG_UTF8 is set and they are valid UTF-8; the Unicode
// Path name when it is valid UTF-8 and the field's CRC-32 is the stored bytes'; the stored
// bytes when they are valid UTF-8 (zip on Linux stores UTF-8 names without the flag); else
// the stored bytes in the DOS code page page. Returns false when the name is not whole in
// out: it does not fit (out then holds what fits, cut at a whole character) or it holds a
// zero byte (out ends there).
bool decode_member_name(const StoredName& name, char* out, std::size_t capacity,
                        DosCodePage page = THIS_DOS_PAGE);

// The member path of a member name (UTF-8, either separator): relative to the output
// directory, without a leading drive and separators, without components made of dots and
// blanks only ("." and ".." among them), with colons turned into "_" (so no component can
// name a drive), joined with backslashes. For Windows every component that names a device or
// holds a character Windows refuses is renamed (platform/winnames.h: "aux.txt" becomes
// "_aux.txt", "a?b" becomes "a_b"), on the UTF-8 bytes, whose characters beyond ASCII Windows
// takes as they are. out holds capacity bytes; returns false (and an empty out) when the path
// does not fit.
bool make_member_path(const char* name, char* out, std::size_t capacity, NameHost host = THIS_HOST);

// Why host cannot hold a member of this decoded name (directory: the name ends with a
// separator), as the reason its question or mksfx gives, or null when it can. The member
// path is made into path (capacity bytes) on the way. Refused: a path that does not fit
// path; a file member with nothing left once make_member_path has taken out what it takes
// out ("..", "/"); a component longer than the host's file system takes (255 bytes on POSIX,
// 255 UTF-16 units on Windows). A directory member whose path is empty names the output
// directory itself and is not refused.
const char* member_path_refusal(const char* name, bool directory, NameHost host, char* path,
                                std::size_t capacity);

// The reason member_path_refusal gives for a path that does not fit, also given by keldra for
// names that do not fit its buffers.
extern const char* const REASON_TOO_LONG;
