// e2e_test.cpp - setup packages made by mksetup from primer's program, run end to end.
//
// Each run gets a temporary directory of its own (TMPDIR), which must be
// empty again afterwards, whatever the package held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "squeezer/writer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kWaitText =
    "Setup\nPlease wait while Varnel prepares the Varnel Installation Wizard to guide you "
    "through the rest of the installation process.\n";
const std::string kCorrupt = "Error: Error reading data. Possible corrupt file.\n";

std::string Quote(const fs::path& p) {
    return "'" + p.string() + "'";
}

std::string ProgramForm(std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class PackageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        work_ = fs::path(::testing::TempDir()) / ("primer-e2e-" + std::to_string(random()));
        fs::create_directories(work_ / "setup");
        fs::create_directories(work_ / "data" / "docs");
        fs::create_directories(work_ / "tmp");
        fs::copy_file(TEST_WIZARD, work_ / "setup" / "wizrun.exe");
        Put("setup/wizard.ini", "[Wizard]\nTitle=Test\n\n[Languages]\nen=English\nde=Deutsch\n");
        Put("setup/notes.txt", "Read me first.\n");
        Put("setup/en.lng", "english\n");
        Put("setup/de.lng", "deutsch\n");
        Put("data/readme.txt", "data\n");
        std::string big;
        for (int i = 0; i < 20000; ++i)
            big += std::to_string(i * 7919 % 10007) + "\n";
        Put("data/docs/numbers.txt", big);
    }
    void TearDown() override {
        EndLeftWizard();
        std::error_code error;
        fs::remove_all(work_, error);
    }

    void Put(const std::string& name, const std::string& text) {
        std::ofstream(work_ / name, std::ios::binary) << text;
    }

    // Runs mksetup; options come before the stub.
    void MakePackage(const std::string& options = "", const std::string& dirs = "setup data") {
        std::string command = std::string(MKSETUP_PROGRAM) + " " + options + " " + PRIMER_PROGRAM;
        std::istringstream names(dirs);
        for (std::string dir; names >> dir;)
            command += " " + Quote(work_ / dir);
        command += " " + Quote(Package());
        ASSERT_EQ(ExitCodeOf(std::system(command.c_str())), 0) << command;
    }
    fs::path Package() const { return package_.empty() ? work_ / "package" : package_; }

    // Runs the package as a user would, without input; returns its exit code.
    int Run() {
        const std::string command = "cd " + Quote(work_) + " && TMPDIR=" + Quote(work_ / "tmp") +
                                    " WIZARD_RECORD=" + Quote(work_ / "record.txt") +
                                    " WIZRUN_TARGET=" + Quote(work_ / "installed") + " " +
                                    Quote(Package()) + " </dev/null >out.txt 2>err.txt";
        const int code = ExitCodeOf(std::system(command.c_str()));
        out_ = ReadAll(work_ / "out.txt");
        err_ = ReadAll(work_ / "err.txt");
        return code;
    }

    // Starts the package as Run does, with the variables given on top
    // ("NAME=value"), and returns its process id.
    pid_t Start(const std::vector<std::string>& variables) {
        std::vector<std::string> env = {"TMPDIR=" + (work_ / "tmp").string(),
                                        "WIZARD_RECORD=" + (work_ / "record.txt").string(),
                                        "WIZRUN_TARGET=" + (work_ / "installed").string()};
        env.insert(env.end(), variables.begin(), variables.end());
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string name = std::string(*e).substr(0, std::strcspn(*e, "=") + 1);
            if (std::none_of(env.begin(), env.end(),
                             [&](const std::string& v) { return v.rfind(name, 0) == 0; }))
                env.push_back(*e);
        }
        std::vector<char*> envp;
        for (std::string& v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = Package().string();
        char* argv[] = {program.data(), nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, (work_ / "out.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (work_ / "err.txt").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        const int err = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(err, 0) << std::strerror(err);
        return err == 0 ? pid : -1;
    }
    // Ends a waiting wizard that its primer left running (and no other
    // process that may have got its number since).
    void EndLeftWizard() {
        if (wizard_ > 0 &&
            ReadAll("/proc/" + std::to_string(wizard_) + "/cmdline").find(work_.string()) !=
                std::string::npos)
            ::kill(wizard_, SIGKILL);
        wizard_ = -1;
    }
    static int WaitFor(pid_t pid) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return status;
    }

    // Waits until the wizard's record holds a line beginning with key and
    // returns the rest of that line; "" when none comes within a minute.
    std::string WaitForRecord(const std::string& key) const {
        for (int i = 0; i < 6000; ++i) {
            std::ifstream in(work_ / "record.txt");
            for (std::string line; std::getline(in, line);)
                if (line.rfind(key, 0) == 0)
                    return line.substr(key.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    // Everything left below the run's temporary directory.
    std::vector<std::string> TempLeft() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(work_ / "tmp"))
            left.push_back(fs::relative(entry.path(), work_ / "tmp").string());
        return left;
    }

    // The wizard's record: each key with its values in order.
    std::map<std::string, std::vector<std::string>> Record() const {
        std::map<std::string, std::vector<std::string>> record;
        std::ifstream in(work_ / "record.txt");
        for (std::string line; std::getline(in, line);) {
            const auto eq = line.find('=');
            record[line.substr(0, eq)].push_back(line.substr(eq + 1));
        }
        return record;
    }
    bool WizardRan() const { return fs::exists(work_ / "record.txt"); }

    // The payload header of the package: the setup and data archive lengths.
    std::pair<std::int32_t, std::int32_t> Lengths() const {
        const std::string bytes = ReadAll(Package());
        const std::size_t at = fs::file_size(PRIMER_PROGRAM);
        EXPECT_EQ(bytes.substr(at, 5), "VnL_!");
        auto le32 = [&](std::size_t p) {
            std::uint32_t v = 0;
            for (int i = 3; i >= 0; --i)
                v = v << 8 | static_cast<std::uint8_t>(bytes[p + static_cast<std::size_t>(i)]);
            return static_cast<std::int32_t>(v);
        };
        return {le32(at + 5), le32(at + 9)};
    }

    fs::path work_;
    fs::path package_;  // empty: work_/package
    std::string out_, err_;
    pid_t wizard_ = -1;  // a waiting wizard, ended by TearDown if still there
};

// A process that has ended and been reaped is gone; one that its parent left
// running is not.
bool ProcessGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

}  // namespace

TEST_F(PackageTest, TheWizardGetsItsFilesAndParametersAndNothingIsLeftBehind) {
    MakePackage();
    ASSERT_EQ(Run(), 0) << out_ << err_;
    EXPECT_EQ(out_, kWaitText);
    EXPECT_EQ(err_, "");
    EXPECT_TRUE(TempLeft().empty());

    auto record = Record();
    ASSERT_EQ(record["argc"], std::vector<std::string>{"2"});
    const std::string params = record["argv1"].at(0);
    const std::vector<std::string>& lines = record["params"];
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "[Params]");
    const auto [archive_length, data_length] = Lengths();
    const auto stub = static_cast<std::int64_t>(fs::file_size(PRIMER_PROGRAM));
    EXPECT_EQ(lines[1], "Start=" + std::to_string(stub + 13 + archive_length));
    EXPECT_EQ(lines[2], "Size=" + std::to_string(data_length));
    EXPECT_EQ(lines[3], "Source=" + ProgramForm(fs::canonical(Package()).string()));
    ASSERT_EQ(lines[5].substr(0, 5), "Temp=");
    const std::string temp = lines[5].substr(5);
    const std::string temp_dir = temp.substr(0, temp.find_last_of('\\') + 1);
    EXPECT_EQ(lines[4], "ReadMe=" + temp_dir + "notes.txt");
    EXPECT_EQ(params, temp.substr(0, temp.size() - 4) + ".ini") << "the archive copy's .TMP";
    EXPECT_EQ(ProgramForm((work_ / "tmp").string()) + "\\",
              temp_dir.substr(0, temp_dir.find_last_of('\\', temp_dir.size() - 2) + 1))
        << "the run's files lie in a directory of their own in TMPDIR";
    EXPECT_EQ(record["exists.Source"], std::vector<std::string>{"1"});
    EXPECT_EQ(record["exists.ReadMe"], std::vector<std::string>{"1"});
    EXPECT_EQ(record["exists.Temp"], std::vector<std::string>{"1"});
    const std::string copy = temp.substr(temp_dir.size());
    std::vector<std::string> expected = {copy,        copy.substr(0, copy.size() - 4) + ".ini",
                                         "de.lng",    "en.lng",
                                         "notes.txt", "wizard.ini",
                                         "wizrun.exe"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(record["tempfile"], expected);
}

TEST_F(PackageTest, TheWizardRunInstallsTheDataArchive) {
    fs::copy_file(WIZRUN_PROGRAM, work_ / "setup" / "wizrun.exe",
                  fs::copy_options::overwrite_existing);
    MakePackage();
    ASSERT_EQ(Run(), 0) << out_ << err_;
    EXPECT_EQ(ReadAll(work_ / "installed" / "readme.txt"), ReadAll(work_ / "data" / "readme.txt"));
    EXPECT_EQ(ReadAll(work_ / "installed" / "docs" / "numbers.txt"),
              ReadAll(work_ / "data" / "docs" / "numbers.txt"));
    EXPECT_NE(out_.find("installing docs\\numbers.txt"), std::string::npos) << out_;
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, WithoutALanguagesSectionNoLanguageFileIsExpanded) {
    Put("setup/wizard.ini", "[Wizard]\nTitle=Test\n");
    MakePackage();
    ASSERT_EQ(Run(), 0) << out_ << err_;
    auto record = Record();
    for (const std::string& name : record["tempfile"])
        EXPECT_EQ(name.find(".lng"), std::string::npos) << name;
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, MissingMembersAreSimplyAbsent) {
    fs::remove(work_ / "setup" / "notes.txt");
    fs::remove(work_ / "setup" / "de.lng");
    MakePackage();
    ASSERT_EQ(Run(), 0) << out_ << err_;
    auto record = Record();
    EXPECT_EQ(record["exists.ReadMe"], std::vector<std::string>{"0"})
        << "ReadMe is named whether or not it was expanded";
    const auto& names = record["tempfile"];
    EXPECT_NE(std::find(names.begin(), names.end(), "en.lng"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "de.lng"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "notes.txt"), names.end());
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, ALanguageKeyWithAPathReachesNothingOutsideTheTemporaryDirectory) {
    // Without the check, the run would delete "<temp dir>..\outside.lng".
    Put("setup/wizard.ini", "[Languages]\n..\\outside=1\n../outside=2\nen=English\n");
    Put("tmp/outside.lng", "keep me\n");
    MakePackage();
    ASSERT_EQ(Run(), 0) << out_ << err_;
    EXPECT_EQ(ReadAll(work_ / "tmp" / "outside.lng"), "keep me\n");
    EXPECT_EQ(TempLeft(), std::vector<std::string>{"outside.lng"});
}

TEST_F(PackageTest, AWizardThatCannotBeStartedEndsSilentlyWithAFailure) {
    fs::remove(work_ / "setup" / "wizrun.exe");
    MakePackage();
    EXPECT_EQ(Run(), 2);
    EXPECT_EQ(out_, kWaitText);
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, ADamagedSetupArchiveExpandsNothing) {
    Put("setup.arc", std::string("QVAR\x1aLZH", 8) + std::string(400, '\x5a'));
    Put("garbage.arc", "This is no archive, but it is long enough to be taken for one.");
    for (const char* archive : {"setup.arc", "garbage.arc"}) {
        SCOPED_TRACE(archive);
        MakePackage("--setup-archive " + Quote(work_ / archive), "data");
        EXPECT_EQ(Run(), 2) << out_ << err_;
        EXPECT_EQ(out_, kWaitText);
        EXPECT_FALSE(WizardRan());
        EXPECT_TRUE(TempLeft().empty());
    }
}

TEST_F(PackageTest, APayloadShorterThanItsHeaderEndsWithTheCorruptFileMessage) {
    MakePackage();
    const auto stub = fs::file_size(PRIMER_PROGRAM);
    const auto [archive_length, data_length] = Lengths();
    struct Case {
        const char* what;
        std::uintmax_t size;
    } cases[] = {
        {"cut inside the setup archive",
         stub + 13 + static_cast<std::uintmax_t>(archive_length) / 2},
        {"only the marker and the first length", stub + 9},
        {"cut right behind the header", stub + 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::resize_file(Package(), c.size);
        EXPECT_EQ(Run(), 1);
        EXPECT_EQ(out_, kWaitText + kCorrupt);
        EXPECT_FALSE(WizardRan());
        EXPECT_TRUE(TempLeft().empty());
    }
    (void)data_length;
}

TEST_F(PackageTest, AProgramWithoutPayloadEndsWithTheCorruptFileMessage) {
    fs::copy_file(PRIMER_PROGRAM, Package());
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(out_, kWaitText + kCorrupt);
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, AnEmptySetupArchiveStillRunsTheHandOver) {
    Put("empty.arc", "");
    MakePackage("--setup-archive " + Quote(work_ / "empty.arc"), "data");
    EXPECT_EQ(Run(), 2) << "no wizard in an empty archive";
    EXPECT_EQ(out_, kWaitText);
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, AFailedWriteOfTheParametersFileIsReportedAndLeavesNoFileBehind) {
    // A line break in the program's path cannot go into the parameters file:
    // the write fails after the wizard's files have been expanded, and those
    // must go as well.
    package_ = work_ / "line\nbreak" / "package";
    fs::create_directories(package_.parent_path());
    MakePackage();
    EXPECT_EQ(Run(), 3);
    const std::string report = "Varnel Setup Utility: Unable to write to ";
    ASSERT_EQ(out_.substr(0, kWaitText.size() + report.size()), kWaitText + report) << out_;
    EXPECT_EQ(out_.substr(out_.size() - 5), ".ini\n");
    EXPECT_FALSE(WizardRan());
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, AWizardWhoseMemberFailsItsChecksumIsNotStartedAndLeavesNothing) {
    // The wizard's data is sound; only its checksum field is wrong, so the
    // damaged file the component keeps would run.
    const fs::path archive = work_ / "setup.arc";
    {
        TFileStream file(archive.string(), fmCreate);
        TArchiveWriter writer(file, kMethodLzh);
        writer.AddFile("<temp>\\wizard.ini", (work_ / "setup" / "wizard.ini").string());
        writer.AddFile("<temp>\\wizrun.exe", (work_ / "setup" / "wizrun.exe").string());
        writer.AddFile("<temp>\\notes.txt", (work_ / "setup" / "notes.txt").string());
    }
    std::string bytes = ReadAll(archive);
    const std::size_t name = bytes.find("<temp>\\wizrun.exe");
    ASSERT_NE(name, std::string::npos);
    const std::size_t header = name - 25;
    ASSERT_EQ(bytes[header + 16], kMethodLzh) << "a stored member has no checksum test";
    bytes[header + 17] = static_cast<char>(bytes[header + 17] ^ 0x01);
    std::ofstream(archive, std::ios::binary) << bytes;

    MakePackage("--setup-archive " + Quote(archive), "data");
    EXPECT_EQ(Run(), 2) << "the wizard cannot be started";
    EXPECT_FALSE(WizardRan());
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, ASignalWhileTheWizardRunsEndsItCleansUpAndEndsWithThatSignal) {
    MakePackage();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(work_ / "record.txt");
        const pid_t primer = Start({"WIZARD_WAIT=" + (work_ / "never").string()});
        ASSERT_GT(primer, 0);
        const std::string waiting = WaitForRecord("waiting=");
        ASSERT_NE(waiting, "") << "the wizard did not start";
        wizard_ = static_cast<pid_t>(std::stol(waiting));
        ASSERT_FALSE(TempLeft().empty()) << "the wizard's files are there while it runs";

        ASSERT_EQ(::kill(primer, sig), 0);
        const int status = WaitFor(primer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), sig);
        EXPECT_TRUE(ProcessGone(wizard_)) << "the wizard still runs";
        EXPECT_TRUE(TempLeft().empty());
        EndLeftWizard();
    }
}

TEST_F(PackageTest, ASignalBeforeTheWizardStartsStartsNoWizardAndCleansUp) {
    // A setup archive whose copy takes long enough to be caught under way.
    const fs::path archive = work_ / "setup.arc";
    {
        TFileStream file(archive.string(), fmCreate);
        TArchiveWriter writer(file, kMethodNone);
        for (const char* name : {"wizard.ini", "wizrun.exe", "notes.txt"})
            writer.AddFile(std::string("<temp>\\") + name, (work_ / "setup" / name).string());
        std::mt19937 random(9);
        std::string filler(48 << 20, '\0');
        for (char& c : filler)
            c = static_cast<char>(random());
        TMemoryStream data;
        data.WriteBuffer(filler.data(), static_cast<std::int64_t>(filler.size()));
        data.SetPosition(0);
        writer.AddStream("<temp>\\filler.bin", data, data.Size(), 0x58A10000, faArchive);
    }
    MakePackage("--setup-archive " + Quote(archive), "data");

    const pid_t primer = Start({});
    ASSERT_GT(primer, 0);
    // Stopped as soon as its archive copy is there, with the signal already
    // waiting when it goes on.
    auto copy_made = [&] {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(work_ / "tmp", error))
            if (entry.path().extension() == ".TMP")
                return true;
        return false;
    };
    for (int i = 0; i < 60000 && !copy_made(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(::kill(primer, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(primer, &status, WUNTRACED), primer);
    ASSERT_TRUE(WIFSTOPPED(status));
    const std::string task = "/proc/" + std::to_string(primer) + "/task/" + std::to_string(primer);
    if (!ReadAll(task + "/children").empty()) {
        ::kill(primer, SIGCONT);
        WaitFor(primer);
        GTEST_SKIP() << "the wizard had started before the test could stop primer";
    }
    ASSERT_EQ(::kill(primer, SIGTERM), 0);
    ASSERT_EQ(::kill(primer, SIGCONT), 0);
    status = WaitFor(primer);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGTERM);
    EXPECT_FALSE(WizardRan());
    EXPECT_TRUE(TempLeft().empty());
}
