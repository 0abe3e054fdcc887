// mksetup - makes a setup package: primer's program with a payload appended.
//
//   mksetup [--setup-archive FILE] [--data-archive FILE] STUB [SETUP_DIR] [DATA_DIR] OUT
//
// The setup archive holds the files of SETUP_DIR (not its subdirectories)
// under the names "<temp>\" + file name; the data archive holds every file
// below DATA_DIR under its relative name with backslashes. Both are LZH coded
// by the archive writer. An option takes a ready archive instead and drops
// the directory argument it replaces. OUT is a copy of STUB with the marker,
// the two lengths and the two archives behind it, executable.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "primer/payload.h"
#include "squeezer/writer.h"

namespace {

namespace fs = std::filesystem;

// A wrong command line or input; the message says which.
class EUsage : public Exception {
  public:
    using Exception::Exception;
};

constexpr const char* kUsage =
    "usage: mksetup [--setup-archive FILE] [--data-archive FILE] STUB [SETUP_DIR] [DATA_DIR] OUT";

std::vector<fs::path> SortedFiles(const fs::path& dir, bool recursive) {
    if (!fs::is_directory(dir))
        throw EUsage(dir.string() + " is not a directory");
    std::vector<fs::path> files;
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    } else {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.is_regular_file())
                files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// A member name with backslash separators.
std::string MemberName(const fs::path& relative) {
    std::string name = relative.generic_string();
    std::replace(name.begin(), name.end(), '/', '\\');
    return name;
}

void ArchiveSetupDir(const fs::path& dir, TMemoryStream& archive) {
    TArchiveWriter writer(archive, kMethodLzh);
    for (const fs::path& file : SortedFiles(dir, false))
        writer.AddFile("<temp>\\" + file.filename().string(), file.string());
}

void ArchiveDataDir(const fs::path& dir, TMemoryStream& archive) {
    TArchiveWriter writer(archive, kMethodLzh);
    for (const fs::path& file : SortedFiles(dir, true))
        writer.AddFile(MemberName(fs::relative(file, dir)), file.string());
}

void ReadArchive(const std::string& path, TMemoryStream& archive) {
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    archive.CopyFrom(file, 0);
}

std::int32_t Length32(const TMemoryStream& archive, const char* what) {
    const auto size = static_cast<std::int64_t>(archive.Bytes().size());
    if (size > INT32_MAX)
        throw EUsage(std::string("the ") + what + " archive is longer than 2147483647 bytes");
    return static_cast<std::int32_t>(size);
}

void PutLittleEndian32(std::uint8_t* out, std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The stub must be a primer program without a payload: longer than the scan
// start offset, and without a marker from there on.
void CheckStub(TStream& stub, const std::string& path) {
    if (stub.Size() <= ScanStartOffset)
        throw EUsage(path + " is no longer than the scan start offset " +
                     std::to_string(ScanStartOffset) + ": not a primer program");
    std::vector<std::uint8_t> buffer(CopyBufferSize);
    std::int64_t scan_position = 0;
    if (FindMarker(stub, buffer.data(), scan_position))
        throw EUsage(path + " already holds a payload marker at offset " +
                     std::to_string(scan_position - 1));
}

void WritePackage(const std::string& stub_path, const TMemoryStream& setup,
                  const TMemoryStream& data, const std::string& out_path) {
    std::uint8_t header[PayloadHeaderSize];
    std::copy(std::begin(Marker), std::end(Marker), header);
    PutLittleEndian32(header + MarkerSize, Length32(setup, "setup"));
    PutLittleEndian32(header + MarkerSize + 4, Length32(data, "data"));
    TFileStream stub(stub_path, fmOpenRead | fmShareDenyWrite);
    CheckStub(stub, stub_path);
    try {
        TFileStream out(out_path, fmCreate);
        out.CopyFrom(stub, 0);
        out.WriteBuffer(header, sizeof header);
        out.WriteBuffer(setup.Memory(), static_cast<std::int64_t>(setup.Bytes().size()));
        out.WriteBuffer(data.Memory(), static_cast<std::int64_t>(data.Bytes().size()));
    } catch (...) {
        DeleteFile(out_path);
        throw;
    }
    fs::permissions(out_path,
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
}

int Run(std::vector<std::string> args) {
    std::string setup_archive, data_archive;
    for (auto it = args.begin(); it != args.end() && it->rfind("--", 0) == 0;) {
        if (it + 1 == args.end())
            throw EUsage(kUsage);
        if (*it == "--setup-archive")
            setup_archive = *(it + 1);
        else if (*it == "--data-archive")
            data_archive = *(it + 1);
        else
            throw EUsage("unknown option " + *it + "\n" + kUsage);
        it = args.erase(it, it + 2);
    }
    const std::size_t wanted = 2 + (setup_archive.empty() ? 1 : 0) + (data_archive.empty() ? 1 : 0);
    if (args.size() != wanted)
        throw EUsage(kUsage);
    std::size_t next = 1;
    TMemoryStream setup, data;
    if (setup_archive.empty())
        ArchiveSetupDir(args[next++], setup);
    else
        ReadArchive(setup_archive, setup);
    if (data_archive.empty())
        ArchiveDataDir(args[next++], data);
    else
        ReadArchive(data_archive, data);
    WritePackage(args.front(), setup, data, args.back());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "mksetup: %s\n", e.what());
        return 1;
    }
}
