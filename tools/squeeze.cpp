// squeeze - creates, lists, expands and tests QVAR compressed archives.
//
// The command letter comes first, as with the classic archivers:
//   squeeze a ARCHIVE [-m non|rle|lzh] [-k KEY] [-C DIR] PATH...
//   squeeze l ARCHIVE
//   squeeze x ARCHIVE [-d DIR] [-k KEY] [NAME...]
//   squeeze t ARCHIVE [-k KEY]
// Exit code 0 on success, 1 after any error (reported on stderr), 2 for a
// command-line mistake (with the usage on stderr). Expansion goes through
// TSqueezer; its OnCheckFile handler refuses every member whose name would
// lead outside the target directory, whose path would be too long, or that
// would be written through a link already in the target directory, and the
// component reaches every directory and file below the target without
// following a link, so that one put there later is not written through either.
// On Windows it renames device names and characters that file names cannot
// hold, and leaves out components of dots and blanks only.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "platform/classes.h"
#include "platform/dostime.h"
#include "platform/finally.h"
#include "platform/sysutils.h"
#include "squeezer/format.h"
#include "squeezer/squeezer.h"
#include "squeezer/writer.h"
#include "tools/tool_util.h"

namespace {

namespace fs = std::filesystem;

using tool::kExitFailure;
using tool::kExitOk;
using tool::kWindowsNames;
using tool::Printable;
using tool::UsageError;

void ShowUsage(std::FILE* out) {
    std::fputs(
        "usage: squeeze COMMAND ARCHIVE [OPTIONS] [ARGUMENTS]\n"
        "\n"
        "  squeeze a ARCHIVE [-m non|rle|lzh] [-k KEY] [-C DIR] PATH...\n"
        "      create ARCHIVE from files and directories (recursively); member names are\n"
        "      the paths relative to DIR (default: the current directory), and relative\n"
        "      PATHs are taken from DIR; the default method is lzh. Links to files are\n"
        "      archived as those files; links to directories below a PATH are not\n"
        "      followed, and they, links to nothing, special files and (on POSIX)\n"
        "      files whose path holds a backslash are skipped with a message; the\n"
        "      archive holds the rest (exit 1)\n"
        "  squeeze l ARCHIVE\n"
        "      list the members: sizes, method, date and time, lock, name\n"
        "  squeeze x ARCHIVE [-d DIR] [-k KEY] [NAME...]\n"
        "      expand every member, or the named ones, below DIR (default: the current\n"
        "      directory); a slash in a name separates as a backslash does, also in\n"
        "      a NAME. Members whose names are absolute or contain \"..\", whose path\n"
        "      would pass 255 characters, or that would be written through a symbolic\n"
        "      link below DIR (also one put there while squeeze runs) are refused. On\n"
        "      Windows, device names (CON, NUL, COM1, ...) get a leading _, the\n"
        "      characters < > \" | ? * and control characters become _, and components\n"
        "      of dots and blanks only (... or \".. \") are left out\n"
        "  squeeze t ARCHIVE [-k KEY]\n"
        "      expand every member to nowhere and test its checksum (members stored\n"
        "      with method non carry no tested checksum and are checked for length only)\n"
        "\n"
        "  -k KEY     key of locked members, a whole number; 0 means none. With a,\n"
        "             every member with data is locked with KEY (not with -m non, which\n"
        "             checks no key)\n"
        "  --help     show this text\n"
        "  --version  show the version\n"
        "\n"
        "Exit code 0 on success, 1 after any error, 2 for a mistake on the command line.\n"
        "Every error names the file and says why.\n",
        out);
}

// The progress line on stderr, drawn only when stderr is a terminal.
class Progress {
  public:
    Progress() {
#ifdef _WIN32
        enabled_ = _isatty(_fileno(stderr)) != 0;
#else
        enabled_ = isatty(STDERR_FILENO) != 0;
#endif
    }
    // Redraws only when the line changes: the codec reports after every 8192 bytes.
    void Show(const std::string& label, int percent) {
        if (!enabled_ || (shown_ && label == label_ && percent == percent_))
            return;
        label_ = label;
        percent_ = percent;
        constexpr int kWidth = 30;
        const int filled = percent * kWidth / 100;
        std::fprintf(stderr, "\r%-40.40s [%s%s] %3d%%", label.c_str(),
                     std::string(static_cast<std::size_t>(filled), '#').c_str(),
                     std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), percent);
        std::fflush(stderr);
        shown_ = true;
    }
    void Clear() {
        if (!shown_)
            return;
        std::fprintf(stderr, "\r%78s\r", "");
        std::fflush(stderr);
        shown_ = false;
    }

  private:
    bool enabled_ = false;
    bool shown_ = false;
    std::string label_;
    int percent_ = 0;
};

// The options and operands of one command.
struct Arguments {
    std::string archive;
    std::string method = "lzh";
    std::int32_t key = 0;
    std::string base_dir;    // -C
    std::string target_dir;  // -d
    std::vector<std::string> operands;
};

std::int32_t ParseKey(const std::string& text) {
    std::int32_t key = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, key);
    if (text.empty() || result.ec != std::errc() || result.ptr != end)
        throw UsageError{"-k wants a whole number from -2147483648 to 2147483647, not '" + text +
                         "'"};
    return key;
}

// Parses argv[2..] for a command that accepts the option letters in allowed.
Arguments Parse(int argc, char** argv, char command, const std::string& allowed) {
    if (argc < 3)
        throw UsageError{std::string("command ") + command + " needs an ARCHIVE"};
    Arguments args;
    args.archive = argv[2];
    bool options_done = false;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options_done || arg.size() < 2 || arg[0] != '-') {
            args.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_done = true;
            continue;
        }
        const char letter = arg[1];
        if (arg.size() != 2 || allowed.find(letter) == std::string::npos)
            throw UsageError{"unknown option " + arg + " for command " + command};
        if (i + 1 >= argc)
            throw UsageError{"option " + arg + " needs a value"};
        const std::string value = argv[++i];
        switch (letter) {
            case 'm':
                if (value != "non" && value != "rle" && value != "lzh")
                    throw UsageError{"-m wants non, rle or lzh, not '" + value + "'"};
                args.method = value;
                break;
            case 'k':
                args.key = ParseKey(value);
                break;
            case 'C':
                args.base_dir = value;
                break;
            default:  // 'd'
                args.target_dir = value;
                break;
        }
    }
    return args;
}

// --- a ---------------------------------------------------------------------------

struct Input {
    std::string name;  // member name, with backslashes
    fs::path path;
};

// Adds the files at path (a file, or a directory walked recursively in name
// order) to inputs, named relative to base. A PATH given on the command line
// must be a file or a directory. What the walk meets below it and cannot take
// is skipped, said on stderr and counted in skipped: links to directories
// (not followed, so that a link cannot loop or archive a tree twice), links
// to nothing, other special files, and names longer than a member name holds.
// Links to files are archived as the files they point to.
void Collect(const fs::path& base, const fs::path& path, const fs::path& archive, bool operand,
             std::vector<Input>& inputs, std::set<std::string>& names, int& skipped) {
    const fs::path rel = path.lexically_relative(base);
    if (rel.empty() || *rel.begin() == "..")
        throw Exception(path.string() + " is not inside " + base.string());
    auto skip = [&](const std::string& why) {
        tool::Msg("skipping " + Printable(path.string()) + ": " + why);
        ++skipped;
    };
    // A PATH of the command line is taken as it is meant, through a link to a directory too.
    const tool::TFolderEntry entry = tool::ClassifyEntry(path, operand);
    if (entry.kind == tool::TEntryKind::kDirectory) {
        std::error_code error;
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error))
            entries.push_back(it->path());
        if (error)
            throw tool::FileError("read", path.string(), error);
        std::sort(entries.begin(), entries.end());
        for (const auto& next : entries)
            Collect(base, next, archive, false, inputs, names, skipped);
        return;
    }
    if (entry.kind == tool::TEntryKind::kNoFile && operand)
        throw Exception(path.string() + ": no such file or not a regular file");
    if (entry.kind != tool::TEntryKind::kFile)
        return skip(entry.why);
    std::error_code error;
    if (path == archive || fs::equivalent(path, archive, error))
        return;
    const std::string name = Backslashed(rel.generic_string());
    if (name.size() > kShortStringMax && !operand)
        return skip("its member name would be longer than " + std::to_string(kShortStringMax) +
                    " characters");
    if (names.insert(name).second)
        inputs.push_back({name, path});
}

int Create(const Arguments& args) {
    if (args.operands.empty())
        throw UsageError{"command a needs at least one PATH"};
    if (args.method == "non" && args.key != 0)
        throw UsageError{
            "-k cannot lock members stored with -m non: their checksum is never tested, so any "
            "key would open them"};
    const fs::path base =
        fs::absolute(args.base_dir.empty() ? fs::path(".") : fs::path(args.base_dir))
            .lexically_normal();
    const fs::path archive = fs::absolute(args.archive).lexically_normal();
    std::vector<Input> inputs;
    std::set<std::string> names;
    int skipped = 0;
    for (const auto& operand : args.operands) {
        const fs::path p(operand);
        Collect(base, (p.is_absolute() ? p : base / p).lexically_normal(), archive, true, inputs,
                names, skipped);
    }
    // Empty files first, each part in name order: the writer would move the
    // members with data to put an empty one in front of them.
    std::stable_partition(inputs.begin(), inputs.end(), [](const Input& input) {
        std::error_code error;
        return fs::file_size(input.path, error) == 0 && !error;
    });
    const std::uint8_t method = args.method == "non"   ? kMethodNone
                                : args.method == "rle" ? kMethodRle
                                                       : kMethodLzh;
    Progress progress;
    try {
        // The archive is written beside its name and put in its place once whole: a run that
        // fails leaves no half-written archive, and an archive that was there stays as it was.
        tool::TFile out(args.archive, tool::TFile::Mode::kReplace);
        TArchiveWriter writer(out, method, args.key);
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            progress.Show(Printable(inputs[i].name), static_cast<int>(i * 100 / inputs.size()));
            tool::TFile in(inputs[i].path.string(), tool::TFile::Mode::kRead);
            writer.AddFile(inputs[i].name, inputs[i].path.string(), in);
            std::printf("  added %s\n", Printable(inputs[i].name).c_str());
        }
        const long long size = out.Size();
        out.Commit(false);
        progress.Clear();
        std::printf("%d file%s, %d bytes, archive %lld bytes\n", writer.Count(),
                    writer.Count() == 1 ? "" : "s", writer.TotalSize(), size);
    } catch (...) {
        progress.Clear();
        throw;
    }
    if (skipped > 0) {
        tool::Msg(std::to_string(skipped) + (skipped == 1 ? " entry" : " entries") +
                  " skipped; the archive holds the rest");
        return kExitFailure;
    }
    return kExitOk;
}

// --- l ---------------------------------------------------------------------------

const char* MethodName(std::uint8_t code) {
    static const char* const names[] = {"non", "rle", "lzh", "cus"};
    return code < 4 ? names[code] : "?";
}

std::string DosDateTime(std::int32_t packed) {
    const TDosDateTime t = UnpackDosDateTime(packed);
    char text[24];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.Year, t.Month, t.Day,
                  t.Hour, t.Minute, t.Second);
    return text;
}

// Says where a member walk stopped before the end of the archive and why, so
// that members it never reached are not passed over in silence.
void ReportEarlyEnd(const TWalkEnd& walk, const std::string& archive, const char* done) {
    std::string why;
    switch (walk.Stop) {
        case wsShortHeader:
            why = "a member header or its name is cut short";
            break;
        case wsBadHeader:
            why =
                "a header that cannot start a member (a name longer than 255 characters or a "
                "negative size)";
            break;
        case wsTotalSize:
            why = "the archive's TotalSize of " + std::to_string(walk.TotalSize) +
                  " bytes was reached";
            break;
        default:
            why = "the walk was stopped";
            break;
    }
    tool::Msg(archive + ": the members end at offset " + std::to_string(walk.Offset) + " (" + why +
              "); the " + std::to_string(walk.StreamSize - walk.Offset) +
              " bytes from there to the end were not " + done);
}

int List(const Arguments& args) {
    if (!args.operands.empty())
        throw UsageError{"command l takes no arguments after ARCHIVE"};
    TSqueezer sq;
    TStringList list;
    // The scan's objects are freed however the listing ends.
    const TFinally freed([&] { sq.ClearFileList(&list); });
    tool::TFile archive(args.archive, tool::TFile::Mode::kRead);
    sq.ScanArchiveStream(archive, list);
    std::printf("%10s %10s  %-6s  %-19s  %-4s  %s\n", "Size", "Stored", "Method", "Date and time",
                "Lock", "Name");
    long long expanded = 0;
    long long stored = 0;
    for (int i = 0; i < list.Count(); ++i) {
        const auto* info = static_cast<const TCompressedFileInfo*>(list.Objects(i));
        std::printf("%10d %10d  %-6s  %-19s  %-4s  %s\n", info->ExpandedSize, info->StoredSize,
                    MethodName(info->MethodCode), DosDateTime(info->FileDate).c_str(),
                    info->Locked ? "yes" : "", Printable(list.Strings(i)).c_str());
        expanded += info->ExpandedSize;
        stored += info->StoredSize;
    }
    const long long percent = expanded > 0 ? stored * 100 / expanded : 100;
    std::printf("%10lld %10lld  %3lld%%    %d member%s\n", expanded, stored, percent, list.Count(),
                list.Count() == 1 ? "" : "s");
    int status = kExitOk;
    const TWalkEnd& walk = sq.LastWalk();
    if (walk.EndedEarly()) {
        ReportEarlyEnd(walk, args.archive, "listed");
        status = kExitFailure;
    }
    if (list.Count() > 0) {
        const auto* last = static_cast<const TCompressedFileInfo*>(list.Objects(list.Count() - 1));
        const std::int64_t data_end =
            std::int64_t{last->HeaderOffset} + kMemberHeaderSize +
            static_cast<std::int64_t>(list.Strings(list.Count() - 1).size()) + last->StoredSize;
        if (data_end > walk.StreamSize) {
            tool::Msg(Printable(list.Strings(list.Count() - 1)) + ": its stored data runs " +
                      std::to_string(data_end - walk.StreamSize) + " bytes past the end of " +
                      args.archive);
            status = kExitFailure;
        }
    }
    if (expanded > walk.TotalSize) {
        tool::Msg(args.archive + ": the members expand to " + std::to_string(expanded) +
                  " bytes, more than the archive's TotalSize of " + std::to_string(walk.TotalSize) +
                  ": expansion stops once that is reached, and members behind it are not expanded");
        status = kExitFailure;
    }
    return status;
}

// --- x and t ---------------------------------------------------------------------

// Reports an exception of the component, naming the member it met, if any.
void ReportFailure(const Exception& e, const std::string& member) {
    if (member.empty())
        tool::Msg(e.Message());
    else
        tool::Msg(Printable(member) + ": " + e.Message());
}

int Expand(const Arguments& args) {
    tool::TReportingSqueezer sq;
    sq.Key = args.key;
    // The directories are made by the OnCheckFile handler below, member by member, so that a
    // failure is told for that member and the run goes on.
    sq.MakeDirectories = false;
    // The current directory is named, so that no output path is a bare member
    // name: one named "*" would otherwise read as "stop" to the component.
    std::string wanted = Backslashed(args.target_dir.empty() ? "." : args.target_dir);
    if (wanted.back() != '\\')
        wanted += '\\';
    sq.SetTargetPath(wanted);
    const std::string target = sq.TargetPath();
    if (target != wanted)
        throw Exception("the target directory's path is longer than " +
                        std::to_string(kShortStringMax - 1) + " characters: " + args.target_dir);

    // The selection names every member when no NAME is given: the component
    // hands back the paths it wrote only for a selection.
    int status = kExitOk;
    TStringList selection;
    TStringList members;
    {
        tool::TFile archive(args.archive, tool::TFile::Mode::kRead);
        sq.ScanArchiveStream(archive, members);
    }
    if (args.operands.empty())
        for (int i = 0; i < members.Count(); ++i)
            selection.Add(members.Strings(i));
    // A NAME selects the members stored under it, a slash or a backslash
    // between its parts alike.
    for (const auto& operand : args.operands) {
        const std::string name = Backslashed(operand);
        bool found = false;
        for (int i = 0; i < members.Count(); ++i) {
            if (CompareText(Backslashed(members.Strings(i)), name) != 0)
                continue;
            found = true;
            if (selection.IndexOf(members.Strings(i)) < 0)
                selection.Add(members.Strings(i));
        }
        if (!found) {
            tool::Msg("no member " + Printable(name) + " in " + args.archive);
            status = kExitFailure;
        }
    }
    sq.ClearFileList(&members);
    std::error_code no_archive;
    const fs::path archive_file = fs::absolute(args.archive, no_archive);

    Progress progress;
    std::string current;
    std::vector<std::string> accepted;
    sq.OnShowProgress = TShowProgressEvent(
        [&](std::int32_t& percent) { progress.Show(Printable(current), percent); });
    sq.OnCheckFile = TFilenameCheckEvent([&](std::string& path, TCProcessMode) {
        progress.Clear();
        const TMemberPlace place = PlaceMember(target, path, kWindowsNames);
        if (!place.refusal.empty()) {
            tool::Msg("refusing member " + Printable(place.name) + ": " + place.refusal);
            status = kExitFailure;
            current.clear();
            path.clear();
            return;
        }
        // The directories are made here, so that a failure says why: a link that appeared
        // on the way since the look above, or the system's reason.
        std::string dir;
        if (const std::error_code error = tool::CreateParentDirectories(target, place.path, dir)) {
            const std::string link = FindLinkBelow(target, place.path);
            if (!link.empty())
                tool::Msg("refusing member " + place.name + ": " + link +
                          " is a symbolic link or junction, and nothing is written through one");
            else
                tool::MsgError("cannot create directory " + dir, error);
            status = kExitFailure;
            current.clear();
            path.clear();
            return;
        }
        current = place.name;
        path = place.path;
        accepted.push_back(path);
        if (place.renamed)
            std::printf("  expanding %s as %s\n", Printable(place.name).c_str(),
                        Printable(place.path.substr(target.size())).c_str());
        else
            std::printf("  expanding %s\n", Printable(place.name).c_str());
    });
    try {
        sq.ExpandArchiveFile(args.archive, &selection);
    } catch (const Exception& e) {
        progress.Clear();
        ReportFailure(e, current);
        return kExitFailure;
    }
    progress.Clear();
    if (sq.LastWalk().EndedEarly()) {
        ReportEarlyEnd(sq.LastWalk(), args.archive, "expanded");
        status = kExitFailure;
    }
    // With ExceptionOnFileError off the component skips a file it cannot create
    // without a word; the paths written, now in the selection, tell which.
    std::multiset<std::string> written;
    for (int i = 0; i < selection.Count(); ++i)
        written.insert(selection.Strings(i));
    for (const auto& path : accepted) {
        const auto found = written.find(path);
        if (found != written.end()) {
            written.erase(found);
            continue;
        }
        std::error_code same;
        const std::string why = sq.CreateFailure(path);
        if (fs::equivalent(tool::HostPath(path), archive_file, same))
            tool::Msg("cannot create file " + Printable(path) +
                      ": it is the archive being expanded");
        else
            tool::Msg("cannot create file " + Printable(path) + ": " +
                      (why.empty() ? "it could not be opened for writing" : why));
        status = kExitFailure;
    }
    return status;
}

int Test(const Arguments& args) {
    if (!args.operands.empty())
        throw UsageError{"command t takes no arguments after ARCHIVE"};
    TSqueezer sq;
    sq.Key = args.key;
    Progress progress;
    std::string current;
    sq.OnShowProgress = TShowProgressEvent(
        [&](std::int32_t& percent) { progress.Show(Printable(current), percent); });
    bool started = false;
    sq.OnCheckFile = TFilenameCheckEvent([&](std::string& name, TCProcessMode) {
        progress.Clear();
        if (started)
            std::printf("  ok %s\n", Printable(current).c_str());
        started = true;
        current = name.empty() ? "(member with an empty name)" : name;
        // Every member is tested: the answer is one that reads neither as
        // "skip" (an empty name) nor as "stop" (a name "*").
        name = current;
        if (name == "*")
            name = "(member named *)";
    });
    int tested = 0;
    tool::TFile archive(args.archive, tool::TFile::Mode::kRead);
    try {
        tested = sq.TestArchiveStream(archive);
    } catch (const Exception& e) {
        progress.Clear();
        ReportFailure(e, current);
        return kExitFailure;
    }
    progress.Clear();
    if (started)
        std::printf("  ok %s\n", Printable(current).c_str());
    if (sq.LastWalk().EndedEarly()) {
        std::printf("%d member%s tested\n", tested, tested == 1 ? "" : "s");
        ReportEarlyEnd(sq.LastWalk(), args.archive, "tested");
        return kExitFailure;
    }
    std::printf("%d member%s tested, no errors\n", tested, tested == 1 ? "" : "s");
    return kExitOk;
}

int Run(int argc, char** argv) {
    if (argc < 2)
        throw UsageError{"no command given"};
    const std::string command = argv[1];
    if (command == "a")
        return Create(Parse(argc, argv, 'a', "mkC"));
    if (command == "l")
        return List(Parse(argc, argv, 'l', ""));
    if (command == "x")
        return Expand(Parse(argc, argv, 'x', "dk"));
    if (command == "t")
        return Test(Parse(argc, argv, 't', "k"));
    throw UsageError{"unknown command '" + command + "'"};
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("squeeze", argc, argv, Run, ShowUsage);
}
