// wizrun - a small installation wizard, installed into setup packages as wizrun.exe.
//
//   wizrun PARAMS_FILE
//
// Reads the parameters file that primer wrote ([Params]: Start, Size,
// Source, ReadMe, Temp; their paths in the host's form, as primer writes them,
// or with backslashes, as the Windows build does), checks that Source, ReadMe
// and Temp exist, and
// expands the data archive that lies at Start, Size bytes long, inside Source
// into the directory named by $WIZRUN_TARGET (default ./installed), printing
// each file it installs. It also names the languages that its configuration
// (wizard.ini beside Temp) lists and whether their files are there. A member whose name would leave
// that directory, whose path would pass 255 characters, or that would be written through a
// symbolic link already in it is refused, and no directory or file below it is reached through a
// link put there later; on Windows, device names and characters that file names cannot hold are
// renamed, and components of dots and blanks only left out. Exit codes: 0 installed, 1 bad
// parameters, a failed expansion or a refused member, 2 a wrong command line.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/classes.h"
#include "platform/inifiles.h"
#include "platform/sysutils.h"
#include "squeezer/squeezer.h"
#include "tools/tool_util.h"

namespace {

void ShowUsage(std::FILE* out) {
    std::fputs(
        "usage: wizrun PARAMS_FILE\n"
        "\n"
        "Installs the data archive that the parameters file written by primer names\n"
        "([Params]: Start, Size, Source, ReadMe, Temp) into $WIZRUN_TARGET (default\n"
        "./installed).\n"
        "\n"
        "  --help     show this text\n"
        "  --version  show the version\n"
        "\n"
        "Exit code 0 on success, 1 after any error, 2 for a mistake on the command line.\n",
        out);
}

// A read-only view of count bytes of a stream from offset start: an archive
// always begins at offset 0 of the stream that holds it.
class TWindowStream : public TStream {
  public:
    TWindowStream(TStream& base, std::int64_t start, std::int64_t count)
        : base_(base), start_(start), count_(count) {}
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const std::int64_t n = std::min(count, count_ - position_);
        if (n <= 0)
            return 0;
        base_.Seek(start_ + position_, soFromBeginning);
        const std::int64_t got = base_.Read(buffer, n);
        position_ += got;
        return got;
    }
    std::int64_t Write(const void*, std::int64_t) override { return 0; }
    std::int64_t Seek(std::int64_t offset, int origin) override {
        const std::int64_t base =
            origin == soFromCurrent ? position_ : (origin == soFromEnd ? count_ : 0);
        if (base + offset >= 0)
            position_ = base + offset;
        return position_;
    }
    void SetSize(std::int64_t) override { throw EWriteError(); }

  private:
    TStream& base_;
    std::int64_t start_;
    std::int64_t count_;
    std::int64_t position_ = 0;
};

// Bad parameters: the message says which.
class EWizard : public Exception {
  public:
    using Exception::Exception;
};

class TInstaller : public TObject {
  public:
    explicit TInstaller(std::string target) : target_(std::move(target)) {}
    void CheckFile(std::string& filepath, TCProcessMode) {
        const TMemberPlace place = PlaceMember(target_, filepath, tool::kWindowsNames);
        if (!place.refusal.empty()) {
            std::printf("  refused   %s (%s)\n", tool::Printable(place.name).c_str(),
                        tool::Printable(place.refusal).c_str());
            ++refused_;
            filepath.clear();
            return;
        }
        // The directories are made here, so that a failure says why.
        std::string dir;
        if (const std::error_code error = tool::CreateParentDirectories(target_, place.path, dir))
            throw tool::FileError("create directory", dir, error);
        filepath = place.path;
        current_ = place.path;
        std::printf("  installing %s\n", tool::Printable(filepath.substr(target_.size())).c_str());
        ++count_;
    }
    int Count() const { return count_; }
    int Refused() const { return refused_; }
    // The output path of the member being installed.
    const std::string& Current() const { return current_; }

  private:
    std::string target_;
    std::string current_;
    int count_ = 0;
    int refused_ = 0;
};

// A file that the parameters name must be there to be read.
void MustExist(const std::string& key, const std::string& path) {
    if (path.empty())
        throw EWizard("the parameters name no " + key + " file");
    try {
        tool::TFile(tool::HostPath(path), tool::TFile::Mode::kRead).Close();
    } catch (const Exception& e) {
        throw EWizard("parameter " + key + ": " + e.Message());
    }
}

int Install(const std::string& params_path) {
    tool::TFile(params_path, tool::TFile::Mode::kRead).Close();
    TIniFile params(params_path);
    const std::int32_t start = params.ReadInteger("Params", "Start", -1);
    const std::int32_t size = params.ReadInteger("Params", "Size", -1);
    const std::string source = params.ReadString("Params", "Source", "");
    const std::string readme = params.ReadString("Params", "ReadMe", "");
    const std::string temp = params.ReadString("Params", "Temp", "");
    MustExist("Source", source);
    MustExist("ReadMe", readme);
    MustExist("Temp", temp);

    tool::TFile file(tool::HostPath(source), tool::TFile::Mode::kRead);
    if (start < 0 || size < 0 || static_cast<std::int64_t>(start) + size > file.Size())
        throw EWizard("the data archive (Start " + std::to_string(start) + ", Size " +
                      std::to_string(size) + ") does not lie inside " + source);
    const char* env = std::getenv("WIZRUN_TARGET");
    const std::string target = (env != nullptr && env[0] != '\0') ? env : "./installed";
    std::error_code error;
    if (!std::filesystem::is_directory(target, error)) {
        std::filesystem::create_directory(target, error);
        if (error)
            throw tool::FileError("create the target directory", target, error);
    }

    std::printf("wizrun: read-me %s\n", tool::Printable(readme).c_str());
    // The configuration and the language files lie beside the archive copy.
    const std::string temp_dir = temp.substr(0, temp.find_last_of("\\/:") + 1);
    TStringList languages;
    TIniFile(temp_dir + "wizard.ini").ReadSection("Languages", languages);
    for (int i = 0; i < languages.Count(); ++i) {
        const std::string lng = temp_dir + languages.Strings(i) + ".lng";
        std::printf("wizrun: language %s (%s)\n", tool::Printable(languages.Strings(i)).c_str(),
                    FileExists(lng) ? "its file is there" : "its file is missing");
    }
    std::printf("wizrun: installing into %s\n", tool::Printable(target).c_str());
    TWindowStream archive(file, start, size);
    tool::TReportingSqueezer squeezer;
    squeezer.SetTargetPath(target);
    if (squeezer.TargetPath().size() < target.size())
        throw EWizard("the target directory's path is longer than 254 characters: " + target);
    // The installer's OnCheckFile handler makes each member's directories, saying why when it
    // cannot.
    squeezer.MakeDirectories = false;
    squeezer.ExceptionOnFileError = true;
    TInstaller installer(squeezer.TargetPath());
    squeezer.OnCheckFile = TFilenameCheckEvent(&installer, &TInstaller::CheckFile);
    try {
        squeezer.ExpandArchiveStream(archive, nullptr);
    } catch (const EFCreateError&) {
        const std::string why = squeezer.CreateFailure(installer.Current());
        if (!why.empty())
            throw Exception("cannot write " + tool::HostPath(installer.Current()) + ": " + why);
        throw;
    }
    std::printf("wizrun: installed %d file%s\n", installer.Count(),
                installer.Count() == 1 ? "" : "s");
    if (installer.Refused() > 0) {
        tool::Msg(std::to_string(installer.Refused()) + " member" +
                  (installer.Refused() == 1 ? "" : "s") + " refused");
        return tool::kExitFailure;
    }
    return tool::kExitOk;
}

int Run(int argc, char** argv) {
    if (argc != 2)
        throw tool::UsageError{argc < 2 ? "no PARAMS_FILE given" : "more than one PARAMS_FILE"};
    return Install(argv[1]);
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("wizrun", argc, argv, Run, ShowUsage);
}
