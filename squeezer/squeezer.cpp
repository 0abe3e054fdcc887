// squeezer.cpp - TSqueezer: header reading, the member walks, expansion and its file-system
// helpers.
#include "squeezer/squeezer.h"

#include <limits>
#include <memory>
#include <vector>

#include "platform/winnames.h"

namespace {

constexpr std::int64_t kMaxLongint = std::numeric_limits<std::int32_t>::max();

// The smallest stream a scan looks at: an archive header and one empty member header.
constexpr std::int64_t kMinScanSize = kArchiveHeaderSize + kMemberHeaderSize;

// Swallows what is written to it; the destination of a test pass.
class TNullStream : public TStream {
  public:
    std::int64_t Read(void*, std::int64_t) override { return 0; }
    std::int64_t Write(const void*, std::int64_t count) override { return count; }
    std::int64_t Seek(std::int64_t, int) override { return 0; }
    void SetSize(std::int64_t) override {}
};

// Closes a host file handle when it goes out of scope.
class THandleGuard {
  public:
    explicit THandleGuard(THandle handle) : handle_(handle) {}
    ~THandleGuard() { FileClose(handle_); }
    THandleGuard(const THandleGuard&) = delete;
    THandleGuard& operator=(const THandleGuard&) = delete;
    THandle Get() const { return handle_; }

  private:
    THandle handle_;
};

// Everything up to and including the last backslash, slash or colon: a name
// stored with slashes is a path as one with backslashes.
std::string DirectoryPart(const std::string& path) {
    const auto end = path.find_last_of("\\/:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

bool IsDriveSpec(const std::string& path) {
    return path.size() == 2 && path[1] == ':';
}

// The output file of a member: a stream over the handle CreateOutputFile gave, closed by
// Close or when it goes.
class TOutputFile : public THandleStream {
  public:
    explicit TOutputFile(THandle handle) : THandleStream(handle) {}
    ~TOutputFile() override { Close(); }
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;
    void Close() {
        FileClose(handle_);
        handle_ = kInvalidHandle;
    }
};

}  // namespace

void TSqueezer::SetTargetPath(const std::string& path) {
    target_path_ = ShortString(path);
    if (!target_path_.empty() && target_path_.back() != '\\')
        target_path_ = ShortString(target_path_ + '\\');
}

// --- Headers -----------------------------------------------------------------------

void TSqueezer::ReadArchiveHeader(TStream& source, TArchiveHeader& header, std::string& method_id) {
    method_id.assign(3, '\0');
    source.SetPosition(0);
    if (source.Size() < kArchiveHeaderSize) {
        // Too short for a header: an archive without members.
        header = TArchiveHeader{};
        header.LockFlag = Key > 0 ? 1 : 0;
        return;
    }
    TArchiveHeaderBytes bytes;
    source.ReadBuffer(bytes.data(), kArchiveHeaderSize);
    header = DecodeArchiveHeader(bytes);
    if (header.Signature != kArchiveSignature)
        throw EInvalidHeader();
    if (header.ArchiveType != caMulti)
        throw EInvalidHeaderArchiveType();
    method_id = MethodIdString(header);
    RecognizeMethod(method_id);
}

bool TSqueezer::ReadMemberHeader(TStream& source, TMemberHeader& header, std::string& name) {
    TMemberHeaderBytes bytes;
    if (source.Read(bytes.data(), kMemberHeaderSize) < kMemberHeaderSize)
        return false;
    header = DecodeMemberHeader(bytes);
    name.clear();
    // A name that a short string cannot hold, or a negative size, cannot start a
    // member: a negative StoredSize would send the walk back onto this header,
    // and a negative ExpandedSize would lower the running total below the point
    // where expansion stops before data behind the archive.
    if (header.NameLength > kMaxNameLength || header.StoredSize < 0 || header.ExpandedSize < 0)
        return false;
    name.resize(header.NameLength);
    const std::int64_t got =
        header.NameLength == 0 ? 0 : source.Read(name.data(), header.NameLength);
    return got == header.NameLength;
}

std::uint8_t TSqueezer::RecognizeMethod(const std::string& id) {
    if (id == "RLE")
        return kMethodRle;
    if (id == "LZH")
        return kMethodLzh;
    // Custom IDs are asked about before "NON", so a handler may claim "NON" too.
    if (OnExpand) {
        if (id == "CUS")
            return kMethodCustom;
        if (OnRecognize) {
            bool recognized = false;
            OnRecognize(id, recognized);
            if (recognized)
                return kMethodCustom;
        }
    }
    if (id != "NON")
        throw EUnrecognizedCompressionMethod();
    return kMethodNone;
}

// --- Listing -----------------------------------------------------------------------

void TSqueezer::ScanArchiveFile(const std::string& file_name, TStrings& list) {
    TFileStream source(file_name, fmOpenRead | fmShareExclusive);
    ScanArchiveStream(source, list);
}

void TSqueezer::ScanArchiveStream(TStream& source, TStrings& list) {
    const std::int64_t stream_size = source.Size();
    if (stream_size < kMinScanSize) {
        // Too short for a member; past an archive header, bytes are left unread.
        if (stream_size <= kArchiveHeaderSize)
            EndWalk(wsEndOfArchive, stream_size, stream_size, 0);
        else
            EndWalk(wsShortHeader, kArchiveHeaderSize, stream_size, 0);
        return;
    }
    TArchiveHeader header;
    std::string method_id;
    ReadArchiveHeader(source, header, method_id);
    TMemberHeader member;
    std::string name;
    for (;;) {
        const std::int64_t offset = source.Position();
        if (!ReadMemberHeader(source, member, name)) {
            EndWalkAtHeader(member, offset, stream_size, header.TotalSize);
            return;
        }
        auto info = std::make_unique<TCompressedFileInfo>();
        info->FileDate = member.FileDate;
        info->FileAttr = member.FileAttr;
        info->ExpandedSize = member.ExpandedSize;
        info->StoredSize = member.StoredSize;
        info->MethodCode = member.MethodCode;
        info->Checksum = static_cast<std::int32_t>(member.Checksum);
        info->HeaderOffset =
            static_cast<std::int32_t>(source.Position() - kMemberHeaderSize - member.NameLength);
        info->Locked = member.LockValue > 0;
        list.AddObject(name, info.get());
        info.release();
        source.Seek(member.StoredSize, soFromCurrent);
    }
}

void TSqueezer::ClearFileList(TStrings* list) {
    if (list == nullptr)
        return;
    for (int i = 0; i < list->Count(); ++i)
        delete list->Objects(i);
    list->Clear();
}

// --- Expansion ---------------------------------------------------------------------

// The member walk of expansion and testing. visit(archive_header, method_id,
// member, name) handles one member and returns false to stop the walk. After
// each member the source is placed at the end of its stored data, wherever the
// member's method left it, so that a method that read too little or too much
// does not make the next header come from the middle of the data.
//
// The walk stops once the running total of ExpandedSize has reached the
// archive's TotalSize, so that data behind the archive is not taken for
// members. Members of size 0 at the end of an archive would never be reached
// that way (the archive writer puts them first, but others may not); a header
// met after the total is still taken when it can only be such a member:
// ExpandedSize, StoredSize and Checksum 0, a name and a known method code.
template <class Visit>
void TSqueezer::WalkMembers(TStream& source, Visit visit) {
    TArchiveHeader header;
    std::string method_id;
    ReadArchiveHeader(source, header, method_id);
    const std::int64_t stream_size = source.Size();
    std::int64_t total = 0;
    TMemberHeader member;
    std::string name;
    for (;;) {
        const std::int64_t offset = source.Position();
        if (!ReadMemberHeader(source, member, name)) {
            EndWalkAtHeader(member, offset, stream_size, header.TotalSize);
            return;
        }
        const std::int64_t data_end =
            offset + kMemberHeaderSize + member.NameLength + member.StoredSize;
        if (total >= header.TotalSize) {
            // Only a header that holds nothing but a name: no stored data and
            // the checksum of no bytes, which data behind an archive is
            // unlikely to be.
            const bool empty_member = member.ExpandedSize == 0 && member.StoredSize == 0 &&
                                      member.Checksum == 0 && member.NameLength > 0 &&
                                      member.MethodCode <= kMethodCustom;
            if (!empty_member) {
                EndWalk(wsTotalSize, offset, stream_size, header.TotalSize);
                return;
            }
        }
        if (!visit(header, method_id, member, name)) {
            EndWalk(wsStopped, offset, stream_size, header.TotalSize);
            return;
        }
        source.SetPosition(data_end);
        total += member.ExpandedSize;
    }
}

void TSqueezer::EndWalk(TWalkStop stop, std::int64_t offset, std::int64_t stream_size,
                        std::int32_t total_size) {
    last_walk_.Stop = stop;
    last_walk_.Offset = offset;
    last_walk_.StreamSize = stream_size;
    last_walk_.TotalSize = total_size;
}

void TSqueezer::EndWalkAtHeader(const TMemberHeader& member, std::int64_t offset,
                                std::int64_t stream_size, std::int32_t total_size) {
    TWalkStop stop = wsShortHeader;
    if (offset >= stream_size)
        stop = wsEndOfArchive;
    else if (stream_size - offset >= kMemberHeaderSize &&
             (member.NameLength > kMaxNameLength || member.StoredSize < 0 ||
              member.ExpandedSize < 0))
        stop = wsBadHeader;
    EndWalk(stop, offset, stream_size, total_size);
}

void TSqueezer::ExpandArchiveFile(const std::string& file_name, TStrings* list) {
    TFileStream source(file_name, fmOpenRead | fmShareExclusive);
    ExpandArchiveStream(source, list);
}

void TSqueezer::ExpandArchiveStream(TStream& source, TStrings* list) {
    TStringList written;
    WalkMembers(source, [&](const TArchiveHeader&, const std::string& method_id,
                            const TMemberHeader& member, const std::string& name) {
        if (list != nullptr && list->IndexOf(name) < 0)
            return true;
        std::string path = !name.empty() && name[0] == '\\' ? name : target_path_ + name;
        if (OnCheckFile) {
            OnCheckFile(path, cpmExpand);
            if (path.empty())
                return true;
            if (path == "*")
                return false;
        }
        // Refused like a file that cannot be created: a path longer than a
        // short string holds (cut, it would name another file), and one that
        // leads through a link already present below the target path (the
        // member would land wherever the link points). A link that appears
        // later is not followed either: below the target path, directories and
        // file are reached without following one.
        auto refuse = [&] {
            if (ExceptionOnFileError)
                throw EFCreateError(path);
            return true;
        };
        if (path.size() > kShortStringMax || !FindLinkBelow(target_path_, path).empty())
            return refuse();
        if (FreeSpaceFor(path) < member.ExpandedSize)
            throw EInsufficientDiskSpace(path);
        if (MakeDirectories && !ForceMemberDirectories(path))
            return refuse();
        const THandle handle = CreateOutputFile(path);
        if (handle == kInvalidHandle)
            return refuse();
        TOutputFile out(handle);
        try {
            ExpandMember(out, source, member.StoredSize, member.ExpandedSize, member.Checksum,
                         member.MethodCode, method_id, member.LockValue > 0);
        } catch (const EInvalidKey&) {
            out.Close();
            DeleteOutputFile(path);
            throw;
        } catch (...) {
            // The damaged file stays, with the member's attributes but not its date.
            out.Close();
            SetOutputAttr(path, member.FileAttr);
            throw;
        }
        // A date the host cannot represent leaves the file's own date; that is not an error.
        FileSetDate(out.Handle(), member.FileDate);
        written.Add(path);
        out.Close();
        SetOutputAttr(path, member.FileAttr);
        return true;
    });
    if (list != nullptr) {
        list->Clear();
        for (int i = 0; i < written.Count(); ++i)
            list->Add(written.Strings(i));
    }
}

int TSqueezer::TestArchiveFile(const std::string& file_name) {
    TFileStream source(file_name, fmOpenRead | fmShareExclusive);
    return TestArchiveStream(source);
}

int TSqueezer::TestArchiveStream(TStream& source) {
    int tested = 0;
    WalkMembers(source, [&](const TArchiveHeader&, const std::string& method_id,
                            const TMemberHeader& member, const std::string& name) {
        if (OnCheckFile) {
            std::string offered = name;
            OnCheckFile(offered, cpmTest);
            if (offered.empty())
                return true;
            if (offered == "*")
                return false;
        }
        TNullStream sink;
        ExpandMember(sink, source, member.StoredSize, member.ExpandedSize, member.Checksum,
                     member.MethodCode, method_id, member.LockValue > 0);
        ++tested;
        return true;
    });
    return tested;
}

void TSqueezer::ExpandMember(TStream& dest, TStream& source, std::int32_t stored_size,
                             std::int32_t expanded_size, std::uint32_t checksum,
                             std::uint8_t method, const std::string& method_id, bool locked) {
    if (locked && Key == 0)
        throw EInvalidKey();
    std::uint32_t computed = 0;
    switch (method) {
        case kMethodNone:
            if (stored_size > 0)
                dest.CopyFrom(source, stored_size);
            break;
        case kMethodRle:
        case kMethodLzh: {
            // Stored data that ends before the expanded size is reached is
            // damaged, whatever the checksum of the part it gave.
            bool ran_dry = false;
            computed = RunCodec(dest, source, stored_size, expanded_size, method, OnShowProgress,
                                &ran_dry);
            if (ran_dry)
                throw EBadChecksum();
            break;
        }
        case kMethodCustom:
            if (OnExpand) {
                std::int32_t reported = 0;
                OnExpand(dest, source, stored_size, expanded_size, method_id, reported);
                computed = static_cast<std::uint32_t>(reported);
            }
            break;
        default:
            // No method of this code: nothing is written, and the checksum test decides.
            break;
    }
    if (method == kMethodNone || computed == checksum)
        return;
    if (!locked)
        throw EBadChecksum();
    if (computed + static_cast<std::uint32_t>(Key) != checksum)
        throw EInvalidKey();
}

// --- File-system helpers -------------------------------------------------------------

bool TSqueezer::BelowTarget(const std::string& path, std::string& below) const {
    std::vector<std::string> components;
    if (target_path_.empty() || path.size() <= target_path_.size() ||
        path.compare(0, target_path_.size(), target_path_) != 0)
        return false;
    below = path.substr(target_path_.size());
    return BelowComponents(below, components) && !components.empty();
}

bool TSqueezer::ForceMemberDirectories(const std::string& path) {
    std::string below;
    if (!BelowTarget(path, below)) {
        ForceDirectoryPath(DirectoryPart(path));
        return true;
    }
    // The target path is the application's and is made as it stands; what lies below it
    // is made without following a link.
    ForceDirectoryPath(target_path_);
    const int error = ForceDirectoriesBelow(target_path_, DirectoryPart(below));
    if (error == 0)
        return true;
    // A link in the way refuses the member, as one found before does; any other failure
    // to make a directory is an I/O error.
    if (!FindLinkBelow(target_path_, path).empty())
        return false;
    throw EInOutError(error);
}

THandle TSqueezer::CreateOutputFile(const std::string& path) {
    std::string below;
    return BelowTarget(path, below) ? FileCreateBelow(target_path_, below)
                                    : FileCreateNoFollow(path);
}

void TSqueezer::DeleteOutputFile(const std::string& path) {
    std::string below;
    if (BelowTarget(path, below))
        DeleteFileBelow(target_path_, below);
    else
        DeleteFile(path);
}

void TSqueezer::SetOutputAttr(const std::string& path, int attr) {
    std::string below;
    if (BelowTarget(path, below))
        FileSetAttrBelow(target_path_, below, attr);
    else
        FileSetAttr(path, attr);
}

std::int64_t TSqueezer::PathFreeBytes(const std::string& path) {
    return DiskFreeFor(path);
}

std::int64_t TSqueezer::FreeSpaceFor(const std::string& path) {
    std::int64_t free = PathFreeBytes(path);
    // Unknown free space never fails the check; more than a Longint holds is plenty.
    if (free < 0 || free > kMaxLongint)
        free = kMaxLongint;
    if (free < kMaxLongint && FileExists(path)) {
        // The file that expansion replaces gives its room back.
        const THandleGuard file(FileOpen(path, fmOpenRead));
        if (file.Get() == kInvalidHandle)
            throw EInOutError(kDosAccessDenied);
        free += FileSeek(file.Get(), 0, soFromEnd);
    }
    return free;
}

// Stops at an empty path and at a drive specification such as "C:" ("C:\" and
// "\" end there once their backslash is dropped). Short first-level names of a
// relative path ("ab\c.txt") are created like any other; a slash separates as
// a backslash does.
void TSqueezer::ForceDirectoryPath(const std::string& path) {
    std::string dir = path;
    if (!dir.empty() && (dir.back() == '\\' || dir.back() == '/'))
        dir.pop_back();
    if (dir.empty() || IsDriveSpec(dir) || IsDirectory(dir))
        return;
    const auto slash = dir.find_last_of("\\/");
    ForceDirectoryPath(slash == std::string::npos ? std::string() : dir.substr(0, slash + 1));
    if (!CreateDir(dir))
        throw EInOutError(kDosAccessDenied);
}

// Hidden and system directories count too: a search for directories alone
// would pass over them, and creating one that exists fails.
bool TSqueezer::IsDirectory(const std::string& path) {
    std::string dir = path;
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    TSearchRec rec;
    const bool found = FindFirst(dir, faDirectory | faHidden | faSysFile, rec) == 0 &&
                       (rec.Attr & faDirectory) != 0;
    FindClose(rec);
    return found;
}

// --- Names -------------------------------------------------------------------------

namespace {

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The name with every component that Windows would not take as a file name
// renamed, and every component of dots and blanks only left out with the
// separator behind it (as Windows would read ".. " as "..", and "a\.\b" is
// "a\b"); separators stay where they are. ".." itself stays, for the caller
// to refuse.
std::string WindowsName(const std::string& name, bool& renamed) {
    std::string out;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !IsSeparator(name[i]))
            continue;
        const char* component = name.data() + start;
        const std::size_t length = i - start;
        if (IsDotsAndBlanksComponent(component, length) && name.compare(start, length, "..") != 0) {
            // At the end, the separator in front of it goes too: the name stays a file's.
            if (i == name.size() && !out.empty())
                out.pop_back();
            renamed = true;
            start = i + 1;
            continue;
        }
        if (NeedsWindowsRename(component, length)) {
            char buffer[kMaxNameLength + 2];
            const std::size_t n = MakeWindowsComponent(component, length, buffer, sizeof buffer);
            out.append(buffer, n);
            renamed = true;
        } else {
            out.append(component, length);
        }
        if (i < name.size())
            out += name[i];
        start = i + 1;
    }
    return out;
}

}  // namespace

bool IsContainedMemberName(const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/')
        return false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        const char c = i < name.size() ? name[i] : '\\';
        if (static_cast<unsigned char>(c) < 0x20 || c == ':')
            return false;
        if (c == '\\' || c == '/') {
            if (name.compare(start, i - start, "..") == 0)
                return false;
            start = i + 1;
        }
    }
    return true;
}

std::string FindLinkBelow(const std::string& target, const std::string& path) {
    if (target.empty() || path.compare(0, target.size(), target) != 0)
        return std::string();
    for (std::size_t i = target.size(); i <= path.size(); ++i) {
        if (i < path.size() && !IsSeparator(path[i]))
            continue;
        if (i > target.size() && !IsSeparator(path[i - 1])) {
            const std::string prefix = path.substr(0, i);
            if (FileIsLink(prefix))
                return prefix;
        }
    }
    return std::string();
}

TMemberPlace PlaceMember(const std::string& target, const std::string& offered,
                         bool windows_names) {
    TMemberPlace place;
    // A path that does not begin with the target came from an absolute name.
    const bool below_target = offered.compare(0, target.size(), target) == 0;
    place.name = below_target ? offered.substr(target.size()) : offered;
    // Renamed first, so that on Windows a control character becomes "_" too;
    // the renaming makes no separator, dot or colon.
    const std::string written = windows_names ? WindowsName(place.name, place.renamed) : place.name;
    if (!below_target || !IsContainedMemberName(written)) {
        place.refusal =
            "an absolute name, a drive, \"..\" or a control character could lead "
            "outside the target directory";
        place.renamed = false;
        return place;
    }
    place.path = target + written;
    if (place.path.size() > kShortStringMax) {
        place.refusal = "its path would be longer than " + std::to_string(kShortStringMax) +
                        " characters (" + std::to_string(place.path.size()) + ")";
        return place;
    }
    const std::string link = FindLinkBelow(target, place.path);
    if (!link.empty())
        place.refusal =
            link + " is a symbolic link or junction, and nothing is written through one";
    return place;
}
