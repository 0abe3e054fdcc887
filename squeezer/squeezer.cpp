// squeezer.cpp - TSqueezer: header reading, the member walks, expansion and its file-system
// helpers.
#include "squeezer/squeezer.h"

#include <limits>
#include <memory>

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

// Everything up to and including the last backslash or colon.
std::string DirectoryPart(const std::string& path) {
    const auto end = path.find_last_of("\\:");
    return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

bool IsDriveSpec(const std::string& path) {
    return path.size() == 2 && path[1] == ':';
}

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
    if (source.Size() < kMinScanSize)
        return;
    TArchiveHeader header;
    std::string method_id;
    ReadArchiveHeader(source, header, method_id);
    TMemberHeader member;
    std::string name;
    while (ReadMemberHeader(source, member, name)) {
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
// that way; a header met after the total is still taken when it can only be
// such a member: ExpandedSize 0, a name, a known method code and stored data
// that lies within the stream.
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
        if (!ReadMemberHeader(source, member, name))
            return;
        const std::int64_t data_end =
            offset + kMemberHeaderSize + member.NameLength + member.StoredSize;
        if (total >= header.TotalSize) {
            const bool empty_member = member.ExpandedSize == 0 && member.NameLength > 0 &&
                                      member.MethodCode <= kMethodCustom && data_end <= stream_size;
            if (!empty_member)
                return;
        }
        if (!visit(header, method_id, member, name))
            return;
        source.SetPosition(data_end);
        total += member.ExpandedSize;
    }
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
        std::string path =
            ShortString(!name.empty() && name[0] == '\\' ? name : target_path_ + name);
        if (OnCheckFile) {
            OnCheckFile(path, cpmExpand);
            path = ShortString(path);
            if (path.empty())
                return true;
            if (path == "*")
                return false;
        }
        if (FreeSpaceFor(path) < member.ExpandedSize)
            throw EInsufficientDiskSpace(path);
        if (MakeDirectories)
            ForceDirectoryPath(DirectoryPart(path));
        std::unique_ptr<TFileStream> out;
        try {
            out = std::make_unique<TFileStream>(path, fmCreate);
        } catch (const EFCreateError&) {
            if (ExceptionOnFileError)
                throw;
            return true;
        }
        try {
            ExpandMember(*out, source, member.StoredSize, member.ExpandedSize, member.Checksum,
                         member.MethodCode, method_id, member.LockValue > 0);
        } catch (const EInvalidKey&) {
            out.reset();
            DeleteFile(path);
            throw;
        } catch (...) {
            // The damaged file stays, with the member's attributes but not its date.
            out.reset();
            FileSetAttr(path, member.FileAttr);
            throw;
        }
        // A date the host cannot represent leaves the file's own date; that is not an error.
        FileSetDate(out->Handle(), member.FileDate);
        written.Add(path);
        out.reset();
        FileSetAttr(path, member.FileAttr);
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
        case kMethodLzh:
            computed = RunCodec(dest, source, stored_size, expanded_size, method, OnShowProgress);
            break;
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

std::int64_t TSqueezer::DriveFreeBytes(int drive) {
    return DiskFree(drive);
}

std::int64_t TSqueezer::FreeSpaceFor(const std::string& path) {
    const std::string upper = UpperCase(path);
    const int drive =
        upper.size() >= 2 && upper[1] == ':' ? static_cast<unsigned char>(upper[0]) - 64 : 0;
    std::int64_t free = DriveFreeBytes(drive);
    // Unknown free space never fails the check; more than a Longint holds is plenty.
    if (free < 0 || free > kMaxLongint)
        free = kMaxLongint;
    if (free < kMaxLongint && FileExists(path)) {
        // The file that expansion replaces gives its room back.
        const THandleGuard file(FileOpen(path, fmOpenRead));
        if (file.Get() == kInvalidHandle)
            throw EInOutError(5);
        free += FileSeek(file.Get(), 0, soFromEnd);
    }
    return free;
}

// Stops at an empty path and at a drive specification such as "C:" ("C:\" and
// "\" end there once their backslash is dropped). Short first-level names of a
// relative path ("ab\c.txt") are created like any other.
void TSqueezer::ForceDirectoryPath(const std::string& path) {
    std::string dir = path;
    if (!dir.empty() && dir.back() == '\\')
        dir.pop_back();
    if (dir.empty() || IsDriveSpec(dir) || IsDirectory(dir))
        return;
    const auto slash = dir.find_last_of('\\');
    ForceDirectoryPath(slash == std::string::npos ? std::string() : dir.substr(0, slash + 1));
    if (!CreateDir(dir))
        throw EInOutError(5);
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
