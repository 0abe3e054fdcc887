// mksetup - makes a setup package: primer's program with a payload appended.
//
//   mksetup [--setup-archive FILE] [--data-archive FILE] STUB [SETUP_DIR] [DATA_DIR] OUT
//
// The setup archive holds the files of SETUP_DIR (not its subdirectories)
// under the names "<temp>\" + file name; the data archive holds every file
// below DATA_DIR under its path there, with backslashes. A link to a file is
// archived as the file under the link's name; what is no file (a link to a
// directory or to nothing, a special file) is skipped with a message. Both are
// LZH coded by the archive writer. An option takes a ready archive instead and drops
// the directory argument it replaces. OUT is a copy of STUB with the marker,
// the two lengths and the two archives behind it, executable; it is written
// under a temporary name beside it and put in its place once complete, so that
// a run that fails leaves an OUT that was there as it was.
//
// Nothing is made that could not run: STUB must be a primer program without
// a payload, not signed yet (a Windows package is signed once it is made, so
// that its certificate table lies behind the payload), and the setup archive
// one that primer's component reads to its end, with every member sound,
// holding the wizard program and its configuration. A missing read-me or
// language file is warned about. Exit code 0 on success, 1 on any error (and
// after a skipped file), 2 for a mistake on the command line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "keldra/pe_image.h"
#include "platform/classes.h"
#include "platform/finally.h"
#include "platform/inifiles.h"
#include "platform/sysutils.h"
#include "primer/payload.h"
#include "squeezer/squeezer.h"
#include "squeezer/writer.h"
#include "tools/tool_util.h"

namespace {

namespace fs = std::filesystem;

using tool::UsageError;

void ShowUsage(std::FILE* out) {
    std::fputs(
        "usage: mksetup [--setup-archive FILE] [--data-archive FILE] STUB [SETUP_DIR]\n"
        "               [DATA_DIR] OUT\n"
        "\n"
        "Makes the setup package OUT: STUB, primer's program, with a setup archive and a\n"
        "data archive behind it.\n"
        "\n"
        "  SETUP_DIR  the wizard's files, for the setup archive (its subdirectories are\n"
        "             not taken): wizrun.exe, the wizard program, and wizard.ini, its\n"
        "             configuration, are required; notes.txt, the read-me, and KEY.lng\n"
        "             for each KEY of the [Languages] section of wizard.ini are warned\n"
        "             about when missing\n"
        "  DATA_DIR   the files that the wizard installs, below it, for the data\n"
        "             archive, each named by its path there\n"
        "  --setup-archive FILE  a ready setup archive instead of SETUP_DIR, with the\n"
        "             wizard's files under the names <temp>\\NAME\n"
        "  --data-archive FILE   a ready data archive instead of DATA_DIR\n"
        "  --help     show this text\n"
        "  --version  show the version\n"
        "\n"
        "In both folders a link to a file is archived as the file, under the link's\n"
        "name; links to directories below DATA_DIR are not followed, and they, links\n"
        "to nothing, special files and (on POSIX) files whose path holds a backslash\n"
        "are skipped with a message: the package holds the rest (exit 1).\n"
        "\n"
        "Exit code 0 on success, 1 after any error or a skipped file, 2 for a mistake on\n"
        "the command line.\n",
        out);
}

// The setup archive's members that primer asks for, as it names them.
constexpr const char* kWizardProgram = "<temp>\\wizrun.exe";
constexpr const char* kWizardConfig = "<temp>\\wizard.ini";
constexpr const char* kReadMe = "<temp>\\notes.txt";

// Adds the files of dir (and, with recursive, of its subdirectories) to files. A link to a
// file counts as the file, named by the link; what cannot be archived under its own path is
// skipped, said on stderr and counted: links to directories (not followed, so that no tree
// is taken twice or from outside the folder), links to nothing, special files, and on POSIX
// a path that holds a backslash. Without recursive, subdirectories and links to them are not
// taken, as a setup folder's are not.
void CollectFiles(const fs::path& dir, bool recursive, std::vector<fs::path>& files, int& skipped) {
    std::error_code error;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        entries.push_back(it->path());
    if (error)
        throw tool::FileError("read", dir.string(), error);
    for (const fs::path& path : entries) {
        const tool::TFolderEntry entry = tool::ClassifyEntry(path, !recursive);
        if (entry.kind == tool::TEntryKind::kFile) {
            files.push_back(path);
        } else if (entry.kind == tool::TEntryKind::kDirectory) {
            if (recursive)
                CollectFiles(path, true, files, skipped);
        } else {
            tool::Msg("skipping " + path.string() + ": " + entry.why);
            ++skipped;
        }
    }
}

// The files that CollectFiles finds in dir, in name order.
std::vector<fs::path> SortedFiles(const fs::path& dir, bool recursive, int& skipped) {
    std::error_code error;
    if (!fs::is_directory(dir, error))
        throw tool::FileError("read", dir.string(),
                              error ? error : std::make_error_code(std::errc::not_a_directory));
    std::vector<fs::path> files;
    CollectFiles(dir, recursive, files, skipped);
    std::sort(files.begin(), files.end());
    return files;
}

void AddFile(TArchiveWriter& writer, const std::string& name, const fs::path& file) {
    tool::TFile in(file.string(), tool::TFile::Mode::kRead);
    writer.AddFile(name, file.string(), in);
}

void ArchiveSetupDir(const fs::path& dir, TMemoryStream& archive, int& skipped) {
    TArchiveWriter writer(archive, kMethodLzh);
    for (const fs::path& file : SortedFiles(dir, false, skipped))
        AddFile(writer, "<temp>\\" + file.filename().string(), file);
}

// Every member is named by its path in the folder, never by where a link leads.
void ArchiveDataDir(const fs::path& dir, TMemoryStream& archive, int& skipped) {
    TArchiveWriter writer(archive, kMethodLzh);
    for (const fs::path& file : SortedFiles(dir, true, skipped))
        AddFile(writer, Backslashed(file.lexically_relative(dir).generic_string()), file);
}

void ReadArchive(const std::string& path, TMemoryStream& archive) {
    tool::TFile file(path, tool::TFile::Mode::kRead);
    archive.CopyFrom(file, 0);
}

std::int32_t Length32(const TMemoryStream& archive, const char* what) {
    const auto size = static_cast<std::int64_t>(archive.Bytes().size());
    if (size > INT32_MAX)
        throw Exception(std::string("the ") + what + " archive is longer than 2147483647 bytes");
    return static_cast<std::int32_t>(size);
}

// A primer program as built: longer than the scan start offset, with its own
// copy of the marker below that offset and none from there on (where primer
// would take it for a payload's).
void CheckStub(const TMemoryStream& stub, const std::string& path) {
    const std::vector<std::uint8_t>& bytes = stub.Bytes();
    const std::string not_primer = path + " is not a primer program: ";
    if (static_cast<std::int64_t>(bytes.size()) <= ScanStartOffset)
        throw Exception(not_primer + "it is no longer than the offset " +
                        std::to_string(ScanStartOffset) +
                        " where primer's search for its payload " + "begins");
    const auto head_end = bytes.begin() + ScanStartOffset;
    if (std::search(bytes.begin(), head_end, std::begin(Marker), std::end(Marker)) == head_end)
        throw Exception(not_primer + "it holds no copy of the payload marker below offset " +
                        std::to_string(ScanStartOffset));
    const auto found = std::search(head_end, bytes.end(), std::begin(Marker), std::end(Marker));
    if (found != bytes.end())
        throw Exception(path + " holds a payload already (a marker at offset " +
                        std::to_string(found - bytes.begin()) +
                        "): give primer's program without one");
    const auto layout = pe_image::Read(bytes.data(), pe_image::kHeadSize);
    if (layout && layout->Signed())
        throw Exception(path +
                        " is signed already (it carries a certificate table): make the package "
                        "from the unsigned program and sign the finished package instead");
}

// primer finds a member by its whole name, ignoring the case of A to Z.
bool Holds(const TStringList& members, const std::string& name) {
    return members.IndexOf(name) >= 0;
}

// A directory of this run's own for the wizard's configuration, removed with
// what is in it when this goes.
class TScratchDir {
  public:
    TScratchDir() {
        std::error_code error;
        const fs::path base = fs::temp_directory_path(error);
        if (error)
            throw tool::FileError("find the temporary directory", "", error);
        std::random_device random;
        for (int tries = 0; tries < 100 && path_.empty(); ++tries) {
            const fs::path candidate = base / ("mksetup-" + std::to_string(random()));
            if (fs::create_directory(candidate, error))
                path_ = candidate;
            else if (error)
                throw tool::FileError("create directory", candidate.string(), error);
        }
        if (path_.empty())
            throw Exception("cannot create a directory in " + base.string());
    }
    ~TScratchDir() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const fs::path& Path() const { return path_; }

  private:
    fs::path path_;
};

// The key names of [Languages] in the setup archive's wizard configuration,
// expanded as primer expands it.
std::vector<std::string> LanguageKeys(TMemoryStream& archive) {
    const TScratchDir scratch;
    const std::string config = (scratch.Path() / "wizard.ini").string();
    TSqueezer squeezer;
    squeezer.OnCheckFile = TFilenameCheckEvent([&](std::string& path, TCProcessMode) {
        path = CompareText(path, kWizardConfig) == 0 ? config : std::string();
    });
    archive.SetPosition(0);
    squeezer.ExpandArchiveStream(archive, nullptr);
    TStringList keys;
    TIniFile(config).ReadSection("Languages", keys);
    std::vector<std::string> names;
    for (int i = 0; i < keys.Count(); ++i)
        names.push_back(keys.Strings(i));
    return names;
}

// Where the setup archive came from, for the messages about it.
struct TSetupSource {
    std::string name;     // the setup directory or the archive file
    bool folder = false;  // a directory, whose files are the members
    // How the member is told of: as a file of the directory, or by its name.
    std::string Member(const std::string& member) const {
        return folder ? member.substr(member.find('\\') + 1) : member;
    }
    std::string What() const { return folder ? name : "the setup archive " + name; }
};

// Refuses a setup archive that the package could not hand over to its
// wizard, and warns about members the wizard would miss. Returns the count
// of members.
int CheckSetupArchive(TMemoryStream& archive, const TSetupSource& source) {
    TSqueezer squeezer;
    TStringList members;
    const TFinally freed([&] { squeezer.ClearFileList(&members); });
    std::string current;
    try {
        archive.SetPosition(0);
        squeezer.ScanArchiveStream(archive, members);
        archive.SetPosition(0);
        // Every member is tested: no answer reads as "skip" ("") or "stop" ("*").
        squeezer.OnCheckFile = TFilenameCheckEvent([&](std::string& name, TCProcessMode) {
            current = name;
            name = "tested";
        });
        squeezer.TestArchiveStream(archive);
    } catch (const Exception& e) {
        throw Exception("primer cannot read the setup archive " + source.name + ": " +
                        (current.empty() ? "" : current + ": ") + e.Message());
    }
    const TWalkEnd& walk = squeezer.LastWalk();
    if (walk.EndedEarly())
        throw Exception("primer cannot read the setup archive " + source.name +
                        " to its end: its members end at offset " + std::to_string(walk.Offset) +
                        " of " + std::to_string(walk.StreamSize) + " bytes");
    for (const char* required : {kWizardProgram, kWizardConfig})
        if (!Holds(members, required))
            throw Exception(source.What() + " holds no " + source.Member(required) +
                            ": a setup needs the wizard program wizrun.exe and its "
                            "configuration wizard.ini");
    if (!Holds(members, kReadMe))
        tool::Msg("warning: " + source.What() + " holds no " + source.Member(kReadMe) +
                  ", the read-me that the wizard is told of");
    for (const std::string& key : LanguageKeys(archive)) {
        const std::string member = "<temp>\\" + key + ".lng";
        if (key.find_first_of("\\/:") != std::string::npos)
            tool::Msg("warning: the language " + key +
                      " of wizard.ini is no plain file name: primer expands no file for it");
        else if (!Holds(members, member))
            tool::Msg("warning: wizard.ini lists the language " + key + ", but " + source.What() +
                      " holds no " + source.Member(member));
    }
    return members.Count();
}

// Writes the package to out_path, which it replaces only once it is whole.
void WritePackage(const TMemoryStream& stub, const TMemoryStream& setup, const TMemoryStream& data,
                  const std::string& out_path) {
    const TPayloadHeaderBytes header =
        EncodePayloadHeader(Length32(setup, "setup"), Length32(data, "data"));
    tool::TFile out(out_path, tool::TFile::Mode::kReplace);
    out.WriteBuffer(stub.Memory(), static_cast<std::int64_t>(stub.Bytes().size()));
    out.WriteBuffer(header.data(), static_cast<std::int64_t>(header.size()));
    out.WriteBuffer(setup.Memory(), static_cast<std::int64_t>(setup.Bytes().size()));
    out.WriteBuffer(data.Memory(), static_cast<std::int64_t>(data.Bytes().size()));
    out.Commit(true);
}

int Make(std::vector<std::string> args) {
    std::string setup_archive, data_archive;
    for (auto it = args.begin(); it != args.end() && it->rfind("--", 0) == 0;) {
        if (*it != "--setup-archive" && *it != "--data-archive")
            throw UsageError{"unknown option " + *it};
        if (it + 1 == args.end())
            throw UsageError{"option " + *it + " needs a FILE"};
        (*it == "--setup-archive" ? setup_archive : data_archive) = *(it + 1);
        it = args.erase(it, it + 2);
    }
    const std::size_t wanted = 2 + (setup_archive.empty() ? 1 : 0) + (data_archive.empty() ? 1 : 0);
    if (args.size() != wanted)
        throw UsageError{args.size() < wanted ? "too few arguments" : "too many arguments"};
    const std::string& stub_path = args.front();
    const std::string& out_path = args.back();
    const std::pair<const char*, std::string> inputs[] = {{"STUB", stub_path},
                                                          {"the setup archive", setup_archive},
                                                          {"the data archive", data_archive}};
    for (const auto& [what, input] : inputs)
        if (!input.empty() && tool::SameFile(input, out_path))
            throw Exception("OUT " + out_path + " is " + what +
                            ", which the package is made of: " + "name another file");

    TMemoryStream stub;
    ReadArchive(stub_path, stub);
    CheckStub(stub, stub_path);
    std::size_t next = 1;
    int skipped = 0;
    TMemoryStream setup, data;
    TSetupSource source;
    if (setup_archive.empty()) {
        source = {args[next], true};
        ArchiveSetupDir(args[next++], setup, skipped);
    } else {
        source = {setup_archive, false};
        ReadArchive(setup_archive, setup);
    }
    const int setup_members = CheckSetupArchive(setup, source);
    if (data_archive.empty())
        ArchiveDataDir(args[next++], data, skipped);
    else
        ReadArchive(data_archive, data);
    WritePackage(stub, setup, data, out_path);
    std::printf("%s: setup archive %d member%s, %zu bytes; data archive %zu bytes\n",
                tool::Printable(out_path).c_str(), setup_members, setup_members == 1 ? "" : "s",
                setup.Bytes().size(), data.Bytes().size());
    if (skipped > 0) {
        tool::Msg(std::to_string(skipped) + (skipped == 1 ? " file" : " files") +
                  " skipped; the package holds the rest");
        return tool::kExitFailure;
    }
    return tool::kExitOk;
}

int Run(int argc, char** argv) {
    return Make(std::vector<std::string>(argv + 1, argv + argc));
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("mksetup", argc, argv, Run, ShowUsage);
}
