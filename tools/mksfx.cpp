// mksfx - makes a self-extracting package: the keldra stub with a ZIP archive behind it.
//
//   mksfx STUB ZIP OUT
//
// STUB must be a keldra stub of this project, a regular file: it carries the stub's mark
// (keldra/stub_mark.h), which also says the system it runs on, its size is a multiple of 4 and none
// of its 4-aligned groups of four bytes begins with a ZIP record signature, since the stub finds
// the archive by reading itself in such groups. A Windows stub must not be signed yet
// (keldra/pe_image.h): a package is signed once it is made, so that its certificate table lies
// behind the archive. ZIP, a regular file or a pipe, is read through its end record and central
// directory (tools/zipfile.h), wherever it begins and whatever lies behind its end record, and
// checked against what the stub extracts: its methods, the length of its names, names the
// stub's system can hold (keldra/names.h, the stub's own rule). It is then written behind the
// stub in the plain shape the stub's walk reads, each local header with the CRC-32 and sizes
// of the directory, ZIP64 fields only where a size or offset needs them, and nothing between
// the records. OUT is written
// under a temporary name beside it and renamed when complete, and made executable; it may be
// neither STUB nor ZIP. Same input, same output, byte for byte.
//
// Exit code 0 on success, 1 when a check fails or a file cannot be read or written, 2 on
// wrong usage.
#include <fcntl.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "keldra/names.h"
#include "keldra/pe_image.h"
#include "keldra/stub_mark.h"
#include "tools/tool_util.h"
#include "tools/zipfile.h"

namespace {

namespace fs = std::filesystem;

void ShowUsage(std::FILE* out) {
    std::fputs(
        "usage: mksfx STUB ZIP OUT\n"
        "Writes OUT: the keldra stub STUB with the ZIP archive ZIP behind it, checked and laid\n"
        "out the way the stub reads it.\n",
        out);
}

// A check failed or a file could not be read or written.
int Fail(const std::string& message) {
    tool::Msg(message);
    return tool::kExitFailure;
}

// A stored name as it may be shown on a terminal, in quotes, as every tool shows a name
// (tool::Printable: control characters, C1 controls included, become "?").
std::string Shown(const std::string& name) {
    std::string quoted = "\"";
    quoted += tool::Printable(name);
    quoted += '"';
    return quoted;
}

// n with a comma between each group of three digits.
std::string Grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string Counted(std::uint64_t n, const char* one, const char* many) {
    return Grouped(n) + " " + (n == 1 ? one : many);
}

// The most bytes read of a stub: a keldra stub is some hundred KiB (a few MiB built with
// the sanitizers); anything larger is refused without being read whole.
constexpr std::uint64_t kMaxStubSize = std::uint64_t{64} << 20;
// The most bytes read of an archive from a pipe, which is held in memory whole: a larger
// archive is given as a file, whose records are read where they lie.
constexpr std::uint64_t kMaxPipedArchive = (std::uint64_t{17} << 28);  // 4.25 GiB

// Reads f to its end into data, at most limit bytes; false with errno set when it cannot be
// read, and with errno EFBIG when it holds more.
bool ReadAll(std::FILE* f, std::uint64_t limit, std::vector<uint8_t>& data) {
    data.clear();
    uint8_t buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        if (data.size() + n > limit) {
            errno = EFBIG;
            return false;
        }
        data.insert(data.end(), buffer, buffer + n);
    }
    return std::ferror(f) == 0;
}

// What kind of file an input is.
enum class InputKind { kRegular, kPipe, kOther };

InputKind KindOf(const fs::file_status& status) {
    if (fs::is_regular_file(status))
        return InputKind::kRegular;
    return fs::is_fifo(status) ? InputKind::kPipe : InputKind::kOther;
}

// Opens path for reading when it is of one of the kinds wanted (a regular file always; a
// pipe when pipe_too); null with a message, naming the file, otherwise. What path is is
// looked at before it is opened, so that a device or a FIFO that is not wanted is never
// read or waited on, and a regular file is checked again once open, in case it was replaced
// meanwhile. *pipe says which kind was opened.
std::FILE* OpenInput(const std::string& path, bool pipe_too, bool* pipe) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    const InputKind kind = error ? InputKind::kOther : KindOf(status);
    if (error) {
        tool::MsgError("cannot read " + path, error);
        return nullptr;
    }
    if (kind == InputKind::kOther || (kind == InputKind::kPipe && !pipe_too)) {
        tool::Msg("cannot read " + path + ": " +
                  (fs::is_directory(status)
                       ? std::string("it is a directory")
                       : std::string("it is not a regular file") + (pipe_too ? " or a pipe" : "")));
        return nullptr;
    }
    *pipe = kind == InputKind::kPipe;
#ifdef _WIN32
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        tool::MsgErrno("cannot read " + path);
    return f;
#else
    // A pipe is waited on as a pipe is; a regular file is opened without waiting, and must
    // still be one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | (*pipe ? 0 : O_NONBLOCK));
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        tool::MsgErrno("cannot read " + path);
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    if (!*pipe && !S_ISREG(st.st_mode)) {
        ::close(fd);
        tool::Msg("cannot read " + path + ": it is not a regular file");
        return nullptr;
    }
    if (!*pipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::FILE* f = ::fdopen(fd, "rb");
    if (f == nullptr) {
        tool::MsgErrno("cannot read " + path);
        ::close(fd);
    }
    return f;
#endif
}

// Closes a file of open_input when it goes.
struct CloseFile {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using InputFile = std::unique_ptr<std::FILE, CloseFile>;

// Moves f to offset from its start.
bool SeekTo(std::FILE* f, std::uint64_t offset) {
#ifdef _WIN32
    return _fseeki64(f, static_cast<__int64>(offset), SEEK_SET) == 0;
#else
    return ::fseeko(f, static_cast<off_t>(offset), SEEK_SET) == 0;
#endif
}

// The size of the open file f, or nullopt when it cannot be told.
std::optional<std::uint64_t> SizeOf(std::FILE* f) {
#ifdef _WIN32
    const bool at_end = _fseeki64(f, 0, SEEK_END) == 0;
    const __int64 size = at_end ? _ftelli64(f) : -1;
#else
    const bool at_end = ::fseeko(f, 0, SEEK_END) == 0;
    const off_t size = at_end ? ::ftello(f) : -1;
#endif
    if (size < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(size);
}

// The archive read from a regular file, at any offset.
class FileSource : public zipfile::Source {
  public:
    FileSource(std::FILE* file, std::uint64_t size) : file_(file), size_(size) {}
    std::uint64_t Size() const override { return size_; }
    void Read(std::uint64_t offset, void* out, std::size_t size) override {
        errno = 0;
        if (!SeekTo(file_, offset) || std::fread(out, 1, size, file_) != size) {
            const int err = std::ferror(file_) != 0 ? errno : 0;
            throw zipfile::Error("", err != 0 ? std::string("cannot read it: ") + std::strerror(err)
                                              : std::string("the file ended early"));
        }
    }

  private:
    std::FILE* file_;
    std::uint64_t size_;
};

// The package's bytes as zipfile writes them, into its output file.
class PackageSink : public zipfile::Sink {
  public:
    explicit PackageSink(tool::TFile& file) : file_(file) {}
    void Write(const void* data, std::size_t size) override {
        file_.WriteBuffer(data, static_cast<std::int64_t>(size));
    }

  private:
    tool::TFile& file_;
};

// The mark of the stub's bytes, or nullopt when it carries none.
std::optional<stub_mark::Info> FindMark(const std::vector<uint8_t>& stub) {
    const std::size_t size = stub_mark::kFormat1Size;
    auto at = stub.begin();
    while (stub.end() - at >= static_cast<std::ptrdiff_t>(size)) {
        at = std::search(at, stub.end() - static_cast<std::ptrdiff_t>(size - stub_mark::kMagicSize),
                         stub_mark::kMagic.begin(), stub_mark::kMagic.end());
        if (stub.end() - at < static_cast<std::ptrdiff_t>(size))
            break;
        if (const auto info = stub_mark::Decode(&*at, static_cast<std::size_t>(stub.end() - at)))
            return info;
        ++at;
    }
    return std::nullopt;
}

// The system a stub runs on: its mark's, or for a mark of format 1 (which names none) that
// of its image: a Windows program is keldra.exe, anything else the native stub.
NameHost HostOf(const stub_mark::Info& mark, const std::vector<uint8_t>& stub) {
    if (mark.system == stub_mark::kSystemWindows)
        return NameHost::WINDOWS;
    if (mark.system == stub_mark::kSystemPosix)
        return NameHost::POSIX;
    const auto layout =
        pe_image::Read(stub.data(), std::min<std::size_t>(stub.size(), pe_image::kHeadSize));
    return layout ? NameHost::WINDOWS : NameHost::POSIX;
}

bool IsSignature(const std::vector<uint8_t>& d, std::size_t at, uint8_t third, uint8_t fourth) {
    return at + 4 <= d.size() && d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == third &&
           d[at + 3] == fourth;
}

// The first 4-aligned offset holding a record signature, or -1.
long long AlignedSignature(const std::vector<uint8_t>& d) {
    for (std::size_t at = 0; at + 4 <= d.size(); at += 4) {
        if (IsSignature(d, at, 3, 4) || IsSignature(d, at, 1, 2) || IsSignature(d, at, 5, 6))
            return static_cast<long long>(at);
    }
    return -1;
}

// The stub's mark, having said what is wrong when STUB is no keldra stub it can bind to.
std::optional<stub_mark::Info> CheckStub(const std::string& path,
                                         const std::vector<uint8_t>& stub) {
    const std::optional<stub_mark::Info> mark = FindMark(stub);
    if (!mark) {
        tool::Msg(path +
                  ": not a keldra stub of this project (it carries no stub mark); give the "
                  "keldra program of this build");
        return std::nullopt;
    }
    if (mark->format_version > stub_mark::kFormatVersion) {
        tool::Msg(path + ": its stub mark has format " + std::to_string(mark->format_version) +
                  ", newer than this mksfx knows (" + std::to_string(stub_mark::kFormatVersion) +
                  "); use the mksfx built with that stub");
        return std::nullopt;
    }
    const auto layout =
        pe_image::Read(stub.data(), std::min<std::size_t>(stub.size(), pe_image::kHeadSize));
    if (layout && layout->Signed()) {
        tool::Msg(path +
                  ": the stub is signed already (it carries a certificate table); bind the "
                  "unsigned stub and sign the finished package instead");
        return std::nullopt;
    }
    if (const long long at = AlignedSignature(stub); at >= 0) {
        tool::Msg(path + ": ZIP record signature at offset " + std::to_string(at) +
                  "; the stub would take its own bytes for the archive (is it a package? give "
                  "the stub without an archive)");
        return std::nullopt;
    }
    if (stub.size() % 4 != 0) {
        tool::Msg(path + ": size " + std::to_string(stub.size()) +
                  " is not a multiple of 4; give the stub as it was built");
        return std::nullopt;
    }
    return mark;
}

// What the stub does with each method: the name of the method, and whether it extracts it.
struct Method {
    const char* name;
    bool extracted;
};

Method MethodOf(uint16_t method) {
    static const std::map<uint16_t, Method> methods = {
        {0, {"stored", true}},    {1, {"shrunk", true}},         {2, {"reduced", true}},
        {3, {"reduced", true}},   {4, {"reduced", true}},        {5, {"reduced", true}},
        {6, {"imploded", true}},  {7, {"tokenized", false}},     {8, {"deflated", true}},
        {9, {"deflate64", true}}, {10, {"DCL imploded", false}}, {12, {"bzip2", false}},
        {14, {"LZMA", false}},    {16, {"CMPSC", false}},        {18, {"TERSE", false}},
        {19, {"LZ77", false}},    {20, {"Zstandard", false}},    {93, {"Zstandard", false}},
        {94, {"MP3", false}},     {95, {"xz", false}},           {96, {"JPEG", false}},
        {97, {"WavPack", false}}, {98, {"PPMd", false}},         {99, {"AES encrypted", false}},
    };
    const auto found = methods.find(method);
    return found != methods.end() ? found->second : Method{"unknown", false};
}

// The length of the name the stub will use for m: the stored name, or the UTF-8 name of a
// Unicode Path extra field (0x7075) whose CRC-32 matches the stored name, when longer.
std::size_t NameLength(const zipfile::Member& m) {
    std::size_t length = m.name.size();
    for (const std::string* extra : {&m.extra, &m.local_extra}) {
        StoredName stored{
            reinterpret_cast<const uint8_t*>(m.name.data()), m.name.size(), m.flags, nullptr, 0, 0};
        find_unicode_path(reinterpret_cast<const uint8_t*>(extra->data()), extra->size(), stored);
        if (stored.unicode != nullptr &&
            stored.unicode_crc == stub_mark::Crc32(stored.bytes, stored.size))
            length = std::max(length, stored.unicode_size);
    }
    return length;
}

// The name the stub gives m (the stored name, or its Unicode Path name), decoded whole, names
// that are not UTF-8 read as code page 437.
std::string DecodedName(const zipfile::Member& m) {
    StoredName stored{
        reinterpret_cast<const uint8_t*>(m.name.data()), m.name.size(), m.flags, nullptr, 0, 0};
    find_unicode_path(reinterpret_cast<const uint8_t*>(m.local_extra.data()), m.local_extra.size(),
                      stored);
    std::string out(std::max(3 * m.name.size(), stored.unicode_size) + 1, '\0');
    decode_member_name(stored, out.data(), out.size(), DosCodePage::CP437);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Checks every member against what the stub extracts, saying what is refused (and warning
// about encrypted members); true when nothing is.
bool CheckMembers(const std::string& zip_path, const zipfile::Archive& archive,
                  const stub_mark::Info& mark, NameHost host) {
    bool ok = true;
    auto refuse = [&](const zipfile::Member& m, const std::string& reason) {
        tool::Msg(zip_path + ": " + Shown(m.name) + ": " + reason);
        ok = false;
    };
    for (const zipfile::Member& m : archive.members) {
        const Method method = MethodOf(m.method);
        if (!method.extracted)
            refuse(m, "method " + std::to_string(m.method) + " (" + method.name +
                          "), which the stub cannot extract; it extracts stored, shrunk, "
                          "reduced, imploded, deflated and deflate64 members (make the "
                          "archive with deflate, as zip does, or 7z a -tzip -mm=Deflate)");
        if (m.name.empty())
            refuse(m, "the member has no name");
        if (m.name.find('\0') != std::string::npos)
            refuse(m, "its name holds a zero byte");
        if (const std::size_t length = NameLength(m); length > mark.name_limit)
            refuse(m, "its name is " + std::to_string(length) +
                          " bytes long; the stub takes names of up to " +
                          std::to_string(mark.name_limit) + " bytes");
        if (!m.name.empty() && m.name.find('\0') == std::string::npos) {
            // The stub's own rule for the names its system cannot hold (keldra/names.h).
            const std::string name = DecodedName(m);
            const bool directory = name.back() == '/' || name.back() == '\\';
            std::string path(name.size() + 2, '\0');
            if (const char* reason =
                    member_path_refusal(name.c_str(), directory, host, path.data(), path.size()))
                refuse(m, std::string(reason) + (host == NameHost::WINDOWS ? " on Windows" : "") +
                              "; the stub would not extract it");
        }
        if ((m.flags & zipfile::kFlagEncrypted) != 0 && method.extracted)
            tool::Msg(zip_path + ": " + Shown(m.name) +
                      ": warning: encrypted; the package cannot decrypt it and will ask whether "
                      "to go on without it");
    }
    return ok;
}

// "3 members, 12,345 bytes (deflated 2, stored 1)": the most used methods first.
std::string Summary(const zipfile::Archive& archive) {
    std::uint64_t bytes = 0;
    std::map<std::string, std::uint64_t> by_method;
    for (const zipfile::Member& m : archive.members) {
        bytes += m.size;
        ++by_method[MethodOf(m.method).name];
    }
    std::vector<std::pair<std::string, std::uint64_t>> methods(by_method.begin(), by_method.end());
    std::stable_sort(methods.begin(), methods.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = Counted(archive.members.size(), "member", "members") + ", " +
                       Counted(bytes, "byte", "bytes");
    for (std::size_t i = 0; i < methods.size(); ++i)
        text += (i == 0 ? " (" : ", ") + methods[i].first + " " + Grouped(methods[i].second);
    return methods.empty() ? text : text + ")";
}

int Run(int argc, char** argv) {
    if (argc != 4)
        throw tool::UsageError{argc < 4 ? "too few arguments" : "too many arguments"};
    const std::string stub_path = argv[1];
    const std::string zip_path = argv[2];
    const std::string out_path = argv[3];
    for (const std::string& input : {stub_path, zip_path}) {
        if (tool::SameFile(out_path, input))
            return Fail(out_path + ": is the same file as " + input +
                        "; give another name for the package");
    }

    std::vector<uint8_t> stub;
    {
        bool pipe = false;
        const InputFile file(OpenInput(stub_path, false, &pipe));
        if (!file)
            return tool::kExitFailure;
        if (!ReadAll(file.get(), kMaxStubSize, stub)) {
            if (errno == EFBIG)
                return Fail(stub_path + ": larger than " + Grouped(kMaxStubSize) +
                            " bytes, which no keldra stub is; give the keldra program of this "
                            "build");
            tool::MsgErrno("cannot read " + stub_path);
            return tool::kExitFailure;
        }
    }
    const std::optional<stub_mark::Info> mark = CheckStub(stub_path, stub);
    if (!mark)
        return tool::kExitFailure;
    const NameHost host = HostOf(*mark, stub);

    // A regular file is read where its records are; a pipe is read whole.
    bool pipe = false;
    const InputFile zip_file(OpenInput(zip_path, true, &pipe));
    if (!zip_file)
        return tool::kExitFailure;
    std::vector<uint8_t> zip_bytes;
    std::optional<FileSource> file;
    std::optional<zipfile::MemorySource> memory;
    zipfile::Source* source = nullptr;
    if (!pipe) {
        const std::optional<std::uint64_t> size = SizeOf(zip_file.get());
        if (!size) {
            tool::MsgErrno("cannot read " + zip_path);
            return tool::kExitFailure;
        }
        file.emplace(zip_file.get(), *size);
        source = &*file;
    } else {
        if (!ReadAll(zip_file.get(), kMaxPipedArchive, zip_bytes)) {
            if (errno == EFBIG)
                return Fail(zip_path + ": more than " + Grouped(kMaxPipedArchive) +
                            " bytes from a pipe, more than mksfx holds in memory; give the "
                            "archive as a file");
            tool::MsgErrno("cannot read " + zip_path);
            return tool::kExitFailure;
        }
        memory.emplace(zip_bytes.data(), zip_bytes.size());
        source = &*memory;
    }

    zipfile::Archive archive;
    try {
        archive = zipfile::Read(*source);
    } catch (const zipfile::Error& e) {
        const std::string member = e.member().empty() ? "" : Shown(e.member()) + ": ";
        return Fail(zip_path + ": " + member + e.what());
    }
    if (!CheckMembers(zip_path, archive, *mark, host))
        return tool::kExitFailure;

    // A failure to write OUT leaves this run as a FileError naming OUT, which tool::Main
    // reports; the new file is removed on the way, and an OUT that was there stays as it was.
    tool::TFile out(out_path, tool::TFile::Mode::kReplace);
    PackageSink sink(out);
    try {
        sink.Write(stub.data(), stub.size());
        zipfile::Write(archive, *source, sink);
    } catch (const zipfile::Error& e) {
        const std::string member = e.member().empty() ? "" : Shown(e.member()) + ": ";
        return Fail(zip_path + ": " + member + e.what());
    }
    out.Commit(true);
    std::printf("%s: %s\n", out_path.c_str(), Summary(archive).c_str());
    return tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("mksfx", argc, argv, Run, ShowUsage);
}
