// squeezer.h - TSqueezer, the component that lists and expands multi-file compressed archives.
//
// An archive is a 21-byte archive header followed by its members, each a
// 25-byte member header, the member's name and its stored data (format.h).
// Members are stored as is ("NON"), run-length encoded ("RLE"), LZH coded
// ("LZH") or by an application-defined method expanded through OnExpand.
// Every failure arrives as an exception; no operation returns an error code.
#pragma once

#include <cstdint>
#include <string>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "squeezer/codec.h"
#include "squeezer/format.h"

// What a name is offered to OnCheckFile for.
enum TCProcessMode : std::uint8_t {
    cpmCompress,  // adding a file to an archive; the reader never offers this mode
    cpmExpand,    // expansion: the answer is the output path, "" skips, "*" stops
    cpmTest,      // a test pass (TestArchiveStream): "" skips, "*" stops, else ignored
};

// Expands a member of method code 3 from source into dest and sets checksum to
// the checksum of what it wrote. It must read exactly Sourcesize bytes.
using TExpandEvent =
    TEvent<void(TStream& dest, TStream& source, std::int32_t Sourcesize, std::int32_t Destsize,
                const std::string& CompressID, std::int32_t& checksum)>;
// Sets recognized to accept an application-defined method ID of an archive header.
using TRecognizeEvent = TEvent<void(const std::string& CompressID, bool& recognized)>;
// May change filepath, empty it to skip the member, or set it to "*" to stop.
// filepath arrives whole, even when longer than 255 characters: expansion
// refuses a path that a short string cannot hold, as it refuses a file it
// cannot create, rather than cut it to another name.
using TFilenameCheckEvent = TEvent<void(std::string& filepath, TCProcessMode mode)>;

// One member as found by a scan; attached to a list entry and freed by ClearFileList.
class TCompressedFileInfo : public TObject {
  public:
    std::int32_t FileDate = 0;
    std::uint16_t FileAttr = 0;
    std::int32_t ExpandedSize = 0;
    std::int32_t StoredSize = 0;
    std::uint8_t MethodCode = 0;
    std::int32_t Checksum = 0;
    std::int32_t HeaderOffset = 0;  // offset of the member header in the archive stream
    bool Locked = false;
};

// The archive signature does not match.
class EInvalidHeader : public Exception {
  public:
    EInvalidHeader() : Exception("Can't recognize compressed file header") {}
};
// The archive header's type is not caMulti.
class EInvalidHeaderArchiveType : public Exception {
  public:
    EInvalidHeaderArchiveType() : Exception("Archive type must be caMulti") {}
};
// The archive header's method ID is not accepted.
class EUnrecognizedCompressionMethod : public Exception {
  public:
    EUnrecognizedCompressionMethod() : Exception("Unrecognized compression method in header") {}
};
// The output path's drive has less room than the member needs.
class EInsufficientDiskSpace : public Exception {
  public:
    explicit EInsufficientDiskSpace(const std::string& path)
        : Exception("Not enough disk space to expand " + path) {}
};
// An unlocked member's expanded data does not match its checksum.
class EBadChecksum : public Exception {
  public:
    EBadChecksum() : Exception("Bad checksum during expansion -- data may be invalid") {}
};
// A locked member met with no key, or with a key that does not unlock it.
class EInvalidKey : public Exception {
  public:
    EInvalidKey() : Exception("File locked -- valid key required") {}
};

// How the last member walk of a scan, an expansion or a test pass ended.
enum TWalkStop : std::uint8_t {
    wsEndOfArchive,  // no byte was left for another member header
    wsShortHeader,   // fewer bytes were left than a member header and its name take
    wsBadHeader,     // a header that cannot start a member: a name longer than 255
                     // characters, or a negative size
    wsTotalSize,     // the members passed reached the archive's TotalSize (expansion and
                     // test only) while bytes were left behind them
    wsStopped,       // OnCheckFile answered "*"
};
struct TWalkEnd {
    TWalkStop Stop = wsEndOfArchive;
    std::int64_t Offset = 0;      // where the walk stopped: the header it did not take
    std::int64_t StreamSize = 0;  // the size of the archive stream
    std::int32_t TotalSize = 0;   // the archive header's TotalSize
    // True when the walk ended before the archive's data did: members, or
    // bytes that look like none, were never looked at.
    bool EndedEarly() const { return Stop != wsEndOfArchive && Offset < StreamSize; }
};

class TSqueezer : public TComponent {
  public:
    explicit TSqueezer(TComponent* owner = nullptr) : TComponent(owner) {}

    // Properties. Events are empty and settings off until the application sets them.
    TExpandEvent OnExpand;
    TFilenameCheckEvent OnCheckFile;
    TRecognizeEvent OnRecognize;
    TShowProgressEvent OnShowProgress;
    const std::string& TargetPath() const { return target_path_; }
    // Stores the directory placed in front of relative member names, with a
    // backslash appended unless it is empty or ends in one.
    void SetTargetPath(const std::string& path);
    bool MakeDirectories = false;
    bool ExceptionOnFileError = false;
    std::int32_t Key = 0;  // key for locked members; 0 means none

    // Appends one entry per member to list: the stored name with a new
    // TCompressedFileInfo. A stream shorter than 46 bytes adds nothing.
    void ScanArchiveFile(const std::string& file_name, TStrings& list);
    void ScanArchiveStream(TStream& source, TStrings& list);
    // Expands every member (list null) or those whose names list holds; after a
    // normal end list holds the output paths written, in archive order.
    void ExpandArchiveFile(const std::string& file_name, TStrings* list);
    void ExpandArchiveStream(TStream& source, TStrings* list);
    // Frees the object of every entry and clears the list; null is ignored.
    void ClearFileList(TStrings* list);
    // Expands every member that expansion would reach into nothing, with the
    // same key and checksum tests, and returns how many were tested. Each
    // member's stored name is offered to OnCheckFile with cpmTest first.
    int TestArchiveFile(const std::string& file_name);
    int TestArchiveStream(TStream& source);
    // How the member walk of the last scan, expansion or test pass that
    // returned normally ended, so that a caller can tell an archive read to its
    // end from one whose walk stopped at a damaged header or at TotalSize.
    const TWalkEnd& LastWalk() const { return last_walk_; }

  protected:
    // Reads and checks the archive header; leaves the stream at offset 21. A
    // stream of 20 bytes or less gives an empty header in memory instead.
    void ReadArchiveHeader(TStream& source, TArchiveHeader& header, std::string& method_id);
    // Reads a member header and its name; false ends the member list: a short
    // header or name, a name longer than 255, or a negative size.
    bool ReadMemberHeader(TStream& source, TMemberHeader& header, std::string& name);
    // The method code (0 to 3) an archive header's method ID stands for.
    std::uint8_t RecognizeMethod(const std::string& id);
    // Expands one member from source, positioned at its stored data, into dest
    // and tests its checksum and key.
    void ExpandMember(TStream& dest, TStream& source, std::int32_t stored_size,
                      std::int32_t expanded_size, std::uint32_t checksum, std::uint8_t method,
                      const std::string& method_id, bool locked);
    // Bytes available for writing path: the free bytes where it is written (at
    // most 2147483647) plus the size of the file that writing would replace.
    std::int64_t FreeSpaceFor(const std::string& path);
    // Creates every missing directory of path, outermost first.
    void ForceDirectoryPath(const std::string& path);
    bool IsDirectory(const std::string& path);
    // Free bytes where path would be written (DiskFreeFor: on Windows its
    // drive, on POSIX the file system of its nearest existing directory), or
    // a negative value when unknown; tests replace it to set the free space of
    // the check.
    virtual std::int64_t PathFreeBytes(const std::string& path);
    // Creates the output file of a member at path for expansion, replacing a file of that
    // name: below TargetPath with its directories reached and the file made without
    // following any link (FileCreateBelow), elsewhere without following a link in the
    // file's own place (FileCreateNoFollow). Returns kInvalidHandle when it cannot; the
    // host's reason then stays where the host keeps it (errno, GetLastError()), for an
    // application that replaces this to report it.
    virtual THandle CreateOutputFile(const std::string& path);

  private:
    // True when path lies below TargetPath, and below its part there: every file and
    // directory of such a path is reached from the target path without following a link.
    bool BelowTarget(const std::string& path, std::string& below) const;
    // MakeDirectories' step for the output path: false when a link stands in the way, so
    // that the member is refused as one whose file cannot be created.
    bool ForceMemberDirectories(const std::string& path);
    void DeleteOutputFile(const std::string& path);
    void SetOutputAttr(const std::string& path, int attr);

    template <class Visit>
    void WalkMembers(TStream& source, Visit visit);
    // Records where and why a walk ended; a failed ReadMemberHeader at offset
    // is told apart by what the stream still held there.
    void EndWalk(TWalkStop stop, std::int64_t offset, std::int64_t stream_size,
                 std::int32_t total_size);
    void EndWalkAtHeader(const TMemberHeader& member, std::int64_t offset, std::int64_t stream_size,
                         std::int32_t total_size);

    std::string target_path_;
    TWalkEnd last_walk_;
};

// True when a member name placed below a target directory stays inside it: it
// is not empty, holds no control character and no colon (no drive), does not
// begin with a backslash or slash, and has no ".." component (backslash and
// slash both separate components, as they do on the hosts).
bool IsContainedMemberName(const std::string& name);

// The first existing component of path below target (target itself is not
// looked at), the last one included, that is a symbolic link or another
// reparse point, as the path up to it; empty when there is none, when target
// is empty, or when path does not begin with target. Writing such a member
// would go wherever the link points.
std::string FindLinkBelow(const std::string& target, const std::string& path);

// Where an extractor writes a member below its target directory, and whether
// it may. offered is the output path the component offers (target followed by
// the stored name, or the name alone when it begins with a backslash), target
// the component's TargetPath. With windows_names, every component of the name
// that Windows would take for a device or refuse is renamed by
// MakeWindowsComponent's rule ("aux.txt" becomes "_aux.txt", "a?b" and "a\tb"
// "a_b"), as extractors on Windows must do; without it a control character
// refuses the name.
struct TMemberPlace {
    std::string name;      // the member's name below target, as stored
    std::string path;      // where it is written: target followed by the name, renamed
    bool renamed = false;  // the name was changed for Windows
    // Why the member is not to be written; empty when it may be: an absolute
    // name or one with "..", a path longer than 255 characters, or a link on it.
    std::string refusal;
};
TMemberPlace PlaceMember(const std::string& target, const std::string& offered, bool windows_names);
