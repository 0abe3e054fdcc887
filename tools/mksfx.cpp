// mksfx - makes a self-extracting package: the keldra stub with a ZIP archive behind it.
//
//   mksfx STUB ZIP OUT
//
// STUB must be a keldra stub of this project: it carries the stub's mark (keldra/stub_mark.h),
// its size is a multiple of 4 and none of its 4-aligned groups of four bytes begins with a
// ZIP record signature, since the stub finds the archive by reading itself in such groups.
// A Windows stub must not be signed yet (keldra/pe_image.h): a package is signed once it is
// made, so that its certificate table lies behind the archive.
// ZIP is read through its end record and central directory (tools/zipfile.h) and checked
// against what the stub extracts: its methods, the length of its names, 32-bit sizes. It is
// then written behind the stub in the plain shape the stub's walk reads, each local header
// with the CRC-32 and sizes of the directory and nothing between the records. OUT is written
// under a temporary name beside it and renamed when complete, and made executable; it may be
// neither STUB nor ZIP. Same input, same output, byte for byte.
//
// Exit code 0 on success, 1 when a check fails or a file cannot be read or written, 2 on
// wrong usage.
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "keldra/pe_image.h"
#include "keldra/stub_mark.h"
#include "tools/tool_util.h"
#include "tools/zipfile.h"

namespace {

namespace fs = std::filesystem;

void show_usage(std::FILE* out) {
    std::fputs(
        "usage: mksfx STUB ZIP OUT\n"
        "Writes OUT: the keldra stub STUB with the ZIP archive ZIP behind it, checked and laid\n"
        "out the way the stub reads it.\n",
        out);
}

// A check failed or a file could not be read or written.
int fail(const std::string& message) {
    tool::Msg(message);
    return tool::kExitFailure;
}

// A stored name as it may be shown on a terminal: control characters become "?".
std::string shown(const std::string& name) {
    std::string s = name;
    for (char& c : s) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            c = '?';
    }
    return "\"" + s + "\"";
}

// n with a comma between each group of three digits.
std::string grouped(std::uint64_t n) {
    const std::string digits = std::to_string(n);
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0)
            text += ',';
        text += digits[i];
    }
    return text;
}

std::string counted(std::uint64_t n, const char* one, const char* many) {
    return grouped(n) + " " + (n == 1 ? one : many);
}

// The whole file at path; false with errno set when it cannot be read.
bool read_whole(const std::string& path, std::vector<uint8_t>& data) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    data.clear();
    uint8_t buffer[1 << 16];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        data.insert(data.end(), buffer, buffer + n);
    const bool ok = std::ferror(f) == 0;
    const int err = errno;
    std::fclose(f);
    errno = err;
    return ok;
}

// The archive read from a regular file, at any offset.
class FileSource : public zipfile::Source {
  public:
    FileSource(const std::string& path, std::uint64_t size)
        : in_(path, std::ios::binary), size_(size) {}
    bool is_open() const { return in_.is_open(); }
    std::uint64_t Size() const override { return size_; }
    void Read(std::uint64_t offset, void* out, std::size_t size) override {
        errno = 0;
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size));
        if (!in_) {
            const int err = errno;
            throw zipfile::Error("", err != 0 ? std::string("cannot read it: ") + std::strerror(err)
                                              : std::string("the file ended early"));
        }
    }

  private:
    std::ifstream in_;
    std::uint64_t size_;
};

// OUT under a temporary name in OUT's directory, removed unless it is renamed to OUT.
class TemporaryOutput : public zipfile::Sink {
  public:
    explicit TemporaryOutput(const std::string& target) : target_(target) {}
    ~TemporaryOutput() override {
        if (file_ != nullptr)
            std::fclose(file_);
        if (!path_.empty())
            std::remove(path_.c_str());
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    // Creates the file under a name no file has yet; the error, or none.
    std::error_code Create() {
#ifdef _WIN32
        const long pid = _getpid();
        constexpr int kBinary = O_BINARY;
#else
        const long pid = static_cast<long>(::getpid());
        constexpr int kBinary = 0;
#endif
        for (int n = 0; n < 100; ++n) {
            const std::string name =
                target_ + ".mksfx-" + std::to_string(pid) + "-" + std::to_string(n);
            const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kBinary, 0666);
            if (fd < 0 && errno == EEXIST)
                continue;
            if (fd < 0)
                return std::error_code(errno, std::generic_category());
            path_ = name;
            file_ = ::fdopen(fd, "wb");
            if (file_ == nullptr)
                return std::error_code(errno, std::generic_category());
            return {};
        }
        return std::make_error_code(std::errc::file_exists);
    }

    void Write(const void* data, std::size_t size) override {
        if (std::fwrite(data, 1, size, file_) != size)
            throw std::system_error(errno, std::generic_category());
    }

    // Closes the file, makes it executable and renames it to the target; the error, or none.
    std::error_code Commit() {
        const int closed = std::fclose(file_);
        file_ = nullptr;
        if (closed != 0)
            return std::error_code(errno, std::generic_category());
        if (const std::error_code error = tool::MakeExecutable(path_))
            return error;
        std::error_code error;
        fs::rename(path_, target_, error);
        if (!error)
            path_.clear();
        return error;
    }

  private:
    std::string target_;
    std::string path_;
    std::FILE* file_ = nullptr;
};

// The mark of the stub's bytes, or nullopt when it carries none.
std::optional<stub_mark::Info> find_mark(const std::vector<uint8_t>& stub) {
    const std::size_t size = std::tuple_size_v<stub_mark::Mark>;
    auto at = stub.begin();
    while (stub.end() - at >= static_cast<std::ptrdiff_t>(size)) {
        at = std::search(at, stub.end() - static_cast<std::ptrdiff_t>(size - stub_mark::kMagicSize),
                         stub_mark::kMagic.begin(), stub_mark::kMagic.end());
        if (stub.end() - at < static_cast<std::ptrdiff_t>(size))
            break;
        if (const auto info = stub_mark::Decode(&*at))
            return info;
        ++at;
    }
    return std::nullopt;
}

bool is_signature(const std::vector<uint8_t>& d, std::size_t at, uint8_t third, uint8_t fourth) {
    return at + 4 <= d.size() && d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == third &&
           d[at + 3] == fourth;
}

// The first 4-aligned offset holding a record signature, or -1.
long long aligned_signature(const std::vector<uint8_t>& d) {
    for (std::size_t at = 0; at + 4 <= d.size(); at += 4) {
        if (is_signature(d, at, 3, 4) || is_signature(d, at, 1, 2) || is_signature(d, at, 5, 6))
            return static_cast<long long>(at);
    }
    return -1;
}

// The stub's mark, having said what is wrong when STUB is no keldra stub it can bind to.
std::optional<stub_mark::Info> check_stub(const std::string& path,
                                          const std::vector<uint8_t>& stub) {
    const std::optional<stub_mark::Info> mark = find_mark(stub);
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
    if (const long long at = aligned_signature(stub); at >= 0) {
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

Method method_of(uint16_t method) {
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
std::size_t name_length(const zipfile::Member& m) {
    std::size_t length = m.name.size();
    for (const std::string* extra : {&m.extra, &m.local_extra}) {
        std::size_t size = 0;
        const char* field = zipfile::FindExtraField(*extra, 0x7075, size);
        if (field == nullptr || size < 5 || field[0] != 1)
            continue;
        const auto* p = reinterpret_cast<const uint8_t*>(field);
        const uint32_t crc = static_cast<uint32_t>(p[1]) | static_cast<uint32_t>(p[2]) << 8 |
                             static_cast<uint32_t>(p[3]) << 16 | static_cast<uint32_t>(p[4]) << 24;
        if (crc == stub_mark::Crc32(reinterpret_cast<const uint8_t*>(m.name.data()), m.name.size()))
            length = std::max(length, size - 5);
    }
    return length;
}

// Checks every member against what the stub extracts, saying what is refused (and warning
// about encrypted members); true when nothing is.
bool check_members(const std::string& zip_path, const zipfile::Archive& archive,
                   const stub_mark::Info& mark) {
    bool ok = true;
    auto refuse = [&](const zipfile::Member& m, const std::string& reason) {
        tool::Msg(zip_path + ": " + shown(m.name) + ": " + reason);
        ok = false;
    };
    for (const zipfile::Member& m : archive.members) {
        const Method method = method_of(m.method);
        if (!method.extracted)
            refuse(m, "method " + std::to_string(m.method) + " (" + method.name +
                          "), which the stub cannot extract; it extracts stored, shrunk, "
                          "reduced, imploded and deflated members (make the archive with "
                          "deflate, as zip does, or 7z a -tzip -mm=Deflate)");
        if (m.name.empty())
            refuse(m, "the member has no name");
        if (m.name.find('\0') != std::string::npos)
            refuse(m, "its name holds a zero byte");
        if (const std::size_t length = name_length(m); length > mark.name_limit)
            refuse(m, "its name is " + std::to_string(length) +
                          " bytes long; the stub takes names of up to " +
                          std::to_string(mark.name_limit) + " bytes");
        if (m.size > zipfile::kMaxClassic || m.packed_size > zipfile::kMaxClassic)
            refuse(m, "it is 4 GiB or more (" + grouped(std::max(m.size, m.packed_size)) +
                          " bytes); the stub reads 32-bit sizes");
        if ((m.flags & zipfile::kFlagEncrypted) != 0 && method.extracted)
            tool::Msg(zip_path + ": " + shown(m.name) +
                      ": warning: encrypted; the package cannot decrypt it and will ask whether "
                      "to go on without it");
    }
    if (ok) {
        const std::uint64_t size = zipfile::WrittenSize(archive);
        if (size > 0xFFFFFFFFu) {
            tool::Msg(zip_path + ": the archive would be " + grouped(size) +
                      " bytes, 4 GiB or more; the stub reads 32-bit offsets");
            ok = false;
        }
    }
    return ok;
}

// "3 members, 12,345 bytes (deflated 2, stored 1)": the most used methods first.
std::string summary(const zipfile::Archive& archive) {
    std::uint64_t bytes = 0;
    std::map<std::string, std::uint64_t> by_method;
    for (const zipfile::Member& m : archive.members) {
        bytes += m.size;
        ++by_method[method_of(m.method).name];
    }
    std::vector<std::pair<std::string, std::uint64_t>> methods(by_method.begin(), by_method.end());
    std::stable_sort(methods.begin(), methods.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string text = counted(archive.members.size(), "member", "members") + ", " +
                       counted(bytes, "byte", "bytes");
    for (std::size_t i = 0; i < methods.size(); ++i)
        text += (i == 0 ? " (" : ", ") + methods[i].first + " " + grouped(methods[i].second);
    return methods.empty() ? text : text + ")";
}

// Whether a and b name the same file (through links, hard links included).
bool same_file(const std::string& a, const std::string& b) {
    std::error_code error;
    return fs::equivalent(a, b, error) && !error;
}

int run(int argc, char** argv) {
    if (argc != 4)
        throw tool::UsageError{argc < 4 ? "too few arguments" : "too many arguments"};
    const std::string stub_path = argv[1];
    const std::string zip_path = argv[2];
    const std::string out_path = argv[3];
    for (const std::string& input : {stub_path, zip_path}) {
        if (same_file(out_path, input))
            return fail(out_path + ": is the same file as " + input +
                        "; give another name for the package");
    }

    std::vector<uint8_t> stub;
    if (!read_whole(stub_path, stub)) {
        tool::MsgErrno("cannot read " + stub_path);
        return tool::kExitFailure;
    }
    const std::optional<stub_mark::Info> mark = check_stub(stub_path, stub);
    if (!mark)
        return tool::kExitFailure;

    // A regular file is read where its records are; anything else (a pipe) is read whole.
    std::error_code error;
    const fs::file_status status = fs::status(zip_path, error);
    std::vector<uint8_t> zip_bytes;
    std::optional<FileSource> file;
    std::optional<zipfile::MemorySource> memory;
    zipfile::Source* source = nullptr;
    if (fs::is_regular_file(status)) {
        const std::uint64_t size = fs::file_size(zip_path, error);
        if (!error)
            file.emplace(zip_path, size);
        if (error || !file->is_open()) {
            tool::MsgErrno("cannot read " + zip_path);
            return tool::kExitFailure;
        }
        source = &*file;
    } else {
        if (!read_whole(zip_path, zip_bytes)) {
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
        const std::string member = e.member().empty() ? "" : shown(e.member()) + ": ";
        return fail(zip_path + ": " + member + e.what());
    }
    if (!check_members(zip_path, archive, *mark))
        return tool::kExitFailure;

    TemporaryOutput out(out_path);
    if (const std::error_code created = out.Create()) {
        tool::MsgError("cannot write " + out_path, created);
        return tool::kExitFailure;
    }
    try {
        out.Write(stub.data(), stub.size());
        zipfile::Write(archive, *source, out);
    } catch (const zipfile::Error& e) {
        const std::string member = e.member().empty() ? "" : shown(e.member()) + ": ";
        return fail(zip_path + ": " + member + e.what());
    } catch (const std::system_error& e) {
        tool::MsgError("cannot write " + out_path, e.code());
        return tool::kExitFailure;
    }
    if (const std::error_code committed = out.Commit()) {
        tool::MsgError("cannot write " + out_path, committed);
        return tool::kExitFailure;
    }
    std::printf("%s: %s\n", out_path.c_str(), summary(archive).c_str());
    return tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("mksfx", argc, argv, run, show_usage);
}
