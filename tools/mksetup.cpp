// mksetup - makes a setup package: primer's program with a payload appended.
//
//   mksetup [--setup-archive FILE] [--data-archive FILE] STUB [SETUP_DIR] [DATA_DIR] OUT
//
// The setup archive holds the files of SETUP_DIR (not its subdirectories)
// under the names "<temp>\" + file name; the data archive holds every file
// below DATA_DIR under its relative name with backslashes. Both are LZH coded
// by the archive writer. An option takes a ready archive instead and drops
// the directory argument it replaces. OUT is a copy of STUB with the marker,
// the two lengths and the two archives behind it, executable. Exit code 0 on
// success, 1 on any error, a wrong command line included.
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
#include "tools/tool_util.h"

namespace {

namespace fs = std::filesystem;

// What a wrong command line exits with here: kExitFailure, where squeeze and
// mksfx exit tool::kExitUsage.
constexpr int kExitBadCommandLine = tool::kExitFailure;

void ShowUsage(std::FILE* out) {
    std::fputs(
        "usage: mksetup [--setup-archive FILE] [--data-archive FILE] STUB [SETUP_DIR] [DATA_DIR] "
        "OUT\n",
        out);
}

// A wrong command line: what is wrong, or nothing when the count of arguments is.
struct UsageError {
    std::string reason;
};

std::vector<fs::path> SortedFiles(const fs::path& dir, bool recursive) {
    if (!fs::is_directory(dir))
        throw Exception(dir.string() + " is not a directory");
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

void ArchiveSetupDir(const fs::path& dir, TMemoryStream& archive) {
    TArchiveWriter writer(archive, kMethodLzh);
    for (const fs::path& file : SortedFiles(dir, false))
        writer.AddFile("<temp>\\" + file.filename().string(), file.string());
}

void ArchiveDataDir(const fs::path& dir, TMemoryStream& archive) {
    TArchiveWriter writer(archive, kMethodLzh);
    for (const fs::path& file : SortedFiles(dir, true))
        writer.AddFile(Backslashed(fs::relative(file, dir).generic_string()), file.string());
}

void ReadArchive(const std::string& path, TMemoryStream& archive) {
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    archive.CopyFrom(file, 0);
}

std::int32_t Length32(const TMemoryStream& archive, const char* what) {
    const auto size = static_cast<std::int64_t>(archive.Bytes().size());
    if (size > INT32_MAX)
        throw Exception(std::string("the ") + what + " archive is longer than 2147483647 bytes");
    return static_cast<std::int32_t>(size);
}

// The stub must be a primer program without a payload: longer than the scan
// start offset, and without a marker from there on.
void CheckStub(TStream& stub, const std::string& path) {
    if (stub.Size() <= ScanStartOffset)
        throw Exception(path + " is no longer than the scan start offset " +
                        std::to_string(ScanStartOffset) + ": not a primer program");
    std::vector<std::uint8_t> buffer(CopyBufferSize);
    std::int64_t scan_position = 0;
    if (FindMarker(stub, buffer.data(), scan_position))
        throw Exception(path + " already holds a payload marker at offset " +
                        std::to_string(scan_position - 1));
}

void WritePackage(const std::string& stub_path, const TMemoryStream& setup,
                  const TMemoryStream& data, const std::string& out_path) {
    const TPayloadHeaderBytes header =
        EncodePayloadHeader(Length32(setup, "setup"), Length32(data, "data"));
    TFileStream stub(stub_path, fmOpenRead | fmShareDenyWrite);
    CheckStub(stub, stub_path);
    try {
        TFileStream out(out_path, fmCreate);
        out.CopyFrom(stub, 0);
        out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
        out.WriteBuffer(setup.Memory(), static_cast<std::int64_t>(setup.Bytes().size()));
        out.WriteBuffer(data.Memory(), static_cast<std::int64_t>(data.Bytes().size()));
    } catch (...) {
        DeleteFile(out_path);
        throw;
    }
    if (const std::error_code error = tool::MakeExecutable(out_path))
        throw fs::filesystem_error("cannot set permissions", out_path, error);
}

int Make(std::vector<std::string> args) {
    std::string setup_archive, data_archive;
    for (auto it = args.begin(); it != args.end() && it->rfind("--", 0) == 0;) {
        if (it + 1 == args.end())
            throw UsageError{};
        if (*it == "--setup-archive")
            setup_archive = *(it + 1);
        else if (*it == "--data-archive")
            data_archive = *(it + 1);
        else
            throw UsageError{"unknown option " + *it};
        it = args.erase(it, it + 2);
    }
    const std::size_t wanted = 2 + (setup_archive.empty() ? 1 : 0) + (data_archive.empty() ? 1 : 0);
    if (args.size() != wanted)
        throw UsageError{};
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
    return tool::kExitOk;
}

int Run(int argc, char** argv) {
    try {
        return Make(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        // The usage line follows the reason, or stands for it behind the name.
        if (e.reason.empty())
            std::fprintf(stderr, "%s: ", tool::ProgramName());
        else
            tool::Msg(e.reason);
        ShowUsage(stderr);
        return kExitBadCommandLine;
    }
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("mksetup", argc, argv, Run);
}
