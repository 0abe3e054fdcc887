// e2e_test.cpp - setup packages made by mksetup from primer's program, run end to end.
//
// Each run gets a temporary directory of its own (TMPDIR), which must be
// empty again afterwards, whatever the package held.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "squeezer/writer.h"
#include "tests/squeezer/bytes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wizard_record.h"

namespace {

namespace fs = std::filesystem;

const std::string kWaitText =
    "Setup\nPlease wait while Varnel prepares the Varnel Installation Wizard to guide you "
    "through the rest of the installation process.\n";
const std::string kCorrupt = "Error: Error reading data. Possible corrupt file.\n";

// A wizard as a Linux package would bring it: a shell script that keeps a copy
// of its parameters file and notes which of the files it names exist.
const std::string kScriptWizard =
    "#!/bin/sh\n"
    "cp \"$1\" \"$WIZARD_COPY\" || exit 1\n"
    "for key in Source ReadMe Temp; do\n"
    "    path=$(sed -n \"s/^$key=//p\" \"$1\")\n"
    "    test -f \"$path\" && echo \"$key\" >>\"$WIZARD_COPY.found\"\n"
    "done\n"
    "exit 0\n";

std::string LittleEndian32(std::int32_t value) {
    std::string bytes;
    for (int i = 0; i < 4; ++i)
        bytes += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i) & 0xFF);
    return bytes;
}

class PackageTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        work_ = dir_;
        fs::create_directories(work_ / "setup");
        fs::create_directories(work_ / "data" / "docs");
        fs::create_directories(work_ / "tmp");
        temp_ = work_ / "tmp";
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
        for (const pid_t stray : strays_)
            EndStray(stray);
        test::TempDirTest::TearDown();
    }

    void Put(const std::string& name, const std::string& text) {
        test::write_file((work_ / name).string(), text);
    }

    // Runs mksetup on the directories named (inside the test's); options come before the stub.
    void MakePackage(const std::vector<std::string>& options = {},
                     const std::vector<std::string>& dirs = {"setup", "data"}) {
        std::vector<std::string> argv = {MKSETUP_PROGRAM};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(PRIMER_PROGRAM);
        for (const std::string& dir : dirs)
            argv.push_back((work_ / dir).string());
        argv.push_back(Package().string());
        const test::RunResult made = test::run({.argv = argv});
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    }
    fs::path Package() const { return package_.empty() ? work_ / "package" : package_; }

    // Writes the package as mksetup binds it, with the setup archive given:
    // for packages that mksetup refuses to make.
    void BindPackage(const std::string& setup_archive) {
        const std::string data = "no data archive";
        test::write_file(Package().string(),
                         test::read_file(PRIMER_PROGRAM) + "VnL_!" +
                             LittleEndian32(static_cast<std::int32_t>(setup_archive.size())) +
                             LittleEndian32(static_cast<std::int32_t>(data.size())) +
                             setup_archive + data);
        fs::permissions(Package(), fs::perms::owner_all);
    }
    // A setup archive of the setup directory's files that are named, or all of them.
    std::string SetupArchive(const std::vector<std::string>& names = {"wizard.ini", "wizrun.exe",
                                                                      "notes.txt", "en.lng",
                                                                      "de.lng"}) const {
        const fs::path archive = work_ / "setup.arc";
        {
            TFileStream file(archive.string(), fmCreate);
            TArchiveWriter writer(file, kMethodLzh);
            for (const std::string& name : names)
                writer.AddFile("<temp>\\" + name, (work_ / "setup" / name).string());
        }
        return test::read_file(archive);
    }

    // The package run as a user would, in the test's directory without input, with the
    // variables given on top of the run's own.
    test::Command PackageRun(std::vector<std::pair<std::string, std::string>> variables = {}) {
        variables.insert(variables.begin(), {{"TMPDIR", temp_.string()},
                                             {"WIZARD_RECORD", (work_ / "record.txt").string()},
                                             {"WIZRUN_TARGET", (work_ / "installed").string()}});
        return {.argv = {Package().string()}, .dir = work_.string(), .env = variables};
    }

    // Runs the package; returns its exit code.
    int Run() {
        const test::RunResult r = test::run(PackageRun());
        out_ = r.out;
        err_ = r.err;
        return r.exit_code;
    }

    // Starts the package as Run does, with the variables given on top.
    test::Child Start(const std::vector<std::pair<std::string, std::string>>& variables) {
        return test::start(PackageRun(variables));
    }
    // Ends a waiting wizard that its primer left running (and no other
    // process that may have got its number since).
    void EndLeftWizard() {
        if (wizard_ > 0 &&
            test::read_file("/proc/" + std::to_string(wizard_) + "/cmdline").find(work_.string()) !=
                std::string::npos)
            ::kill(wizard_, SIGKILL);
        wizard_ = -1;
    }
    // Ends a process that a wizard of the test started, should it still run
    // (and no other process that may have got its number since: the test's
    // variables are in its environment).
    void EndStray(pid_t pid) const {
        if (test::read_file("/proc/" + std::to_string(pid) + "/environ").find(work_.string()) !=
            std::string::npos)
            ::kill(pid, SIGKILL);
    }
    // Waits until the wizard's record holds key and returns its value; "" when
    // none comes within a minute.
    std::string WaitForRecord(const std::string& key) const {
        for (int i = 0; i < 6000; ++i) {
            const std::string value = test::wizard_value(work_ / "record.txt", key);
            if (!value.empty())
                return value;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "";
    }

    // Everything left below the run's temporary directory.
    std::vector<std::string> TempLeft() const {
        std::vector<std::string> left;
        for (const auto& entry : fs::recursive_directory_iterator(temp_))
            left.push_back(fs::relative(entry.path(), temp_).string());
        return left;
    }

    // The wizard's record: each key with its values in order.
    std::map<std::string, std::vector<std::string>> Record() const {
        return test::wizard_record(work_ / "record.txt");
    }
    bool WizardRan() const { return fs::exists(work_ / "record.txt"); }

    // The payload header of the package: the setup and data archive lengths.
    std::pair<std::int32_t, std::int32_t> Lengths() const {
        const std::string bytes = test::read_file(Package());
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
    fs::path temp_;     // the run's TMPDIR
    fs::path package_;  // empty: work_/package
    std::string out_, err_;
    pid_t wizard_ = -1;          // a waiting wizard, ended by TearDown if still there
    std::vector<pid_t> strays_;  // processes the wizards started, ended by TearDown
};

// A process that has ended and been reaped is gone; one that its parent left
// running is not.
bool ProcessGone(pid_t pid) {
    return ::kill(pid, 0) != 0 && errno == ESRCH;
}

// Waits until done() holds; false when it does not within a minute.
template <class F>
bool WaitUntil(F done) {
    for (int i = 0; i < 6000 && !done(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

// A program run as from the prompt of a shell with job control: a session of
// its own leads a pseudo-terminal, and the program runs in a process group
// of its own in the terminal's foreground, with its standard input, output
// and error on the terminal, on which the test types. The session's leader
// stands for the shell: it waits for the program and ends with what the
// shell would report (the exit code, or 128 + the signal).
class TerminalRun {
  public:
    explicit TerminalRun(const test::Command& command) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        int pipe_fds[2] = {-1, -1};
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
            ::pipe2(pipe_fds, O_CLOEXEC) != 0)
            return;
        const std::string slave = ::ptsname(master_);
        std::map<std::string, std::string> variables;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            variables[entry.substr(0, entry.find('='))] = entry.substr(entry.find('=') + 1);
        }
        for (const auto& [name, value] : command.env)
            variables[name] = value;
        std::vector<std::string> entries;
        for (const auto& [name, value] : variables)
            entries.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& entry : entries)
            envp.push_back(entry.data());
        envp.push_back(nullptr);
        std::vector<std::string> args = command.argv;
        std::vector<char*> argv;
        for (std::string& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        leader_ = ::fork();
        if (leader_ == 0)
            Lead(slave.c_str(), argv.data(), envp.data(), command.dir.c_str(), pipe_fds[1]);
        ::close(pipe_fds[1]);
        if (::read(pipe_fds[0], &pid_, sizeof pid_) != sizeof pid_)
            pid_ = -1;
        ::close(pipe_fds[0]);
    }
    ~TerminalRun() {
        if (leader_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::kill(leader_, SIGKILL);
            ::waitpid(leader_, nullptr, 0);
        }
        if (master_ >= 0)
            ::close(master_);
    }
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    bool Started() const { return master_ >= 0 && leader_ > 0 && pid_ > 0; }
    // The program's process id, also the id of its process group.
    pid_t Pid() const { return pid_; }
    // What the user types, as the terminal takes it (Ctrl-C is "\x03").
    void Type(const std::string& keys) {
        ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // The terminal's foreground process group.
    pid_t Foreground() const { return ::tcgetpgrp(master_); }
    // Waits until the program has stopped; false when it does not within a minute.
    bool WaitStopped() {
        return WaitUntil([&] {
            Drain();
            const std::string stat = test::read_file("/proc/" + std::to_string(pid_) + "/stat");
            const std::size_t end = stat.rfind(')');
            return end != std::string::npos && stat.size() > end + 2 && stat[end + 2] == 'T';
        });
    }
    // Waits for the program's end: its exit code, 128 + the signal that ended
    // it, or -1 when it does not end within a minute.
    int Wait() {
        for (int i = 0; i < 6000; ++i) {
            Drain();
            int status = 0;
            if (::waitpid(leader_, &status, WNOHANG) == leader_) {
                ended_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

  private:
    // The session's leader, in the child of fork: only calls that are safe
    // there. It starts the program in a process group of its own, which it
    // puts in the terminal's foreground before the program runs.
    [[noreturn]] static void Lead(const char* slave, char* const* argv, char* const* envp,
                                  const char* dir, int report) {
        ::setsid();
        const int tty = ::open(slave, O_RDWR);
        if (tty < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        const pid_t program = ::fork();
        if (program == 0) {
            sigset_t ttou;
            sigemptyset(&ttou);
            sigaddset(&ttou, SIGTTOU);
            ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
            ::setpgid(0, 0);
            ::tcsetpgrp(tty, ::getpid());
            ::sigprocmask(SIG_UNBLOCK, &ttou, nullptr);
            for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
                ::dup2(tty, fd);
            if (::chdir(dir) != 0)
                ::_exit(126);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
        ::setpgid(program, program);
        [[maybe_unused]] const ssize_t n = ::write(report, &program, sizeof program);
        int status = 0;
        while (::waitpid(program, &status, 0) != program) {
        }
        ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }

    // Reads what the program wrote, so that its writes never wait for room.
    void Drain() {
        pollfd fd{master_, POLLIN, 0};
        char buffer[4096];
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN) != 0 &&
               ::read(master_, buffer, sizeof buffer) > 0) {
        }
    }

    int master_ = -1;
    pid_t leader_ = -1;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// Waits until the process has gone; false when it is still there after a minute.
bool WaitUntilGone(pid_t pid) {
    for (int i = 0; i < 6000 && !ProcessGone(pid); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return ProcessGone(pid);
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
    EXPECT_EQ(lines[3], "Source=" + fs::canonical(Package()).string());
    ASSERT_EQ(lines[5].substr(0, 5), "Temp=");
    const std::string temp = lines[5].substr(5);
    const std::string temp_dir = temp.substr(0, temp.find_last_of('/') + 1);
    EXPECT_EQ(lines[4], "ReadMe=" + temp_dir + "notes.txt");
    EXPECT_EQ(params, temp.substr(0, temp.size() - 4) + ".ini") << "the archive copy's .TMP";
    EXPECT_EQ((work_ / "tmp").string() + "/",
              temp_dir.substr(0, temp_dir.find_last_of('/', temp_dir.size() - 2) + 1))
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

// Whatever the package is started with goes on to the wizard behind the parameters file,
// each argument whole; started without arguments, the wizard gets the parameters file alone
// (TheWizardGetsItsFilesAndParametersAndNothingIsLeftBehind).
TEST_F(PackageTest, TheWizardGetsThePackagesArgumentsBehindItsParameters) {
    Put("setup/wizrun.exe",
        "#!/bin/sh\n"
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$WIZARD_RECORD\"\n");
    MakePackage();
    const std::vector<std::string> arguments = {"--silent", "two words",   "",
                                                "q\"uote",  "back\\slash", "*"};
    test::Command command = PackageRun();
    command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
    const test::RunResult r = test::run(command);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string record = test::read_file(work_ / "record.txt");
    const std::size_t first_end = record.find('\n');
    ASSERT_NE(first_end, std::string::npos) << record;
    EXPECT_EQ(record.substr(first_end - 5, 5), ".ini]") << "the parameters file comes first";
    std::string expected;
    for (const std::string& argument : arguments)
        expected += "[" + argument + "]\n";
    EXPECT_EQ(record.substr(first_end + 1), expected);
    EXPECT_TRUE(TempLeft().empty());
}

TEST_F(PackageTest, TheWizardRunInstallsTheDataArchive) {
    fs::copy_file(WIZRUN_PROGRAM, work_ / "setup" / "wizrun.exe",
                  fs::copy_options::overwrite_existing);
    MakePackage();
    ASSERT_EQ(Run(), 0) << out_ << err_;
    EXPECT_EQ(test::read_file(work_ / "installed" / "readme.txt"),
              test::read_file(work_ / "data" / "readme.txt"));
    EXPECT_EQ(test::read_file(work_ / "installed" / "docs" / "numbers.txt"),
              test::read_file(work_ / "data" / "docs" / "numbers.txt"));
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
    EXPECT_EQ(test::read_file(work_ / "tmp" / "outside.lng"), "keep me\n");
    EXPECT_EQ(TempLeft(), std::vector<std::string>{"outside.lng"});
}

// The wizard got Windows paths ("\\tmp\\...\\VNX0223.ini") that no program of the
// host could open, and a TMPDIR with a blank split its path in two: the wizard
// never started, and primer ended with 2 in silence.
TEST_F(PackageTest, AShellScriptWizardGetsHostPathsAlsoWithABlankInTMPDIR) {
    test::write_file((work_ / "setup" / "wizrun.exe").string(), kScriptWizard);
    MakePackage();
    for (const char* temp : {"tmp", "tmp dir", "two  blanks"}) {
        SCOPED_TRACE(temp);
        temp_ = work_ / temp;
        fs::create_directories(temp_);
        const fs::path copy = work_ / "params copy.ini";
        fs::remove(copy);
        fs::remove(copy.string() + ".found");
        const test::RunResult r = test::run(PackageRun({{"WIZARD_COPY", copy.string()}}));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, kWaitText);
        EXPECT_EQ(r.err, "");
        const std::map<std::string, std::vector<std::string>> params = test::wizard_record(copy);
        ASSERT_EQ(params.count("Source"), 1u) << test::read_file(copy);
        EXPECT_EQ(params.at("Source").front(), fs::canonical(Package()).string());
        const std::string archive_copy = params.at("Temp").front();
        EXPECT_EQ(archive_copy.rfind(temp_.string() + "/VNX", 0), 0u) << archive_copy;
        EXPECT_EQ(params.at("ReadMe").front(),
                  archive_copy.substr(0, archive_copy.find_last_of('/') + 1) + "notes.txt");
        EXPECT_EQ(test::read_file(copy.string() + ".found"), "Source\nReadMe\nTemp\n")
            << "the wizard opens every file its parameters name";
        EXPECT_TRUE(TempLeft().empty());
    }
}

// A wizard that did not start, a setup archive without it and a damaged one
// ended primer with 2 and not a word.
TEST_F(PackageTest, AWizardThatCannotBeStartedEndsWithAFailureAndSaysWhy) {
    test::write_file((work_ / "setup" / "wizrun.exe").string(), "not a program\n");
    const std::string not_a_program = SetupArchive({"wizard.ini", "wizrun.exe"});
    fs::copy_file(TEST_WIZARD, work_ / "setup" / "wizrun.exe",
                  fs::copy_options::overwrite_existing);
    std::string damaged_wizard = SetupArchive({"wizard.ini", "wizrun.exe"});
    // The wizard's data is sound; only its checksum field is wrong, so the
    // damaged file the component keeps would run.
    const std::size_t name = damaged_wizard.find("<temp>\\wizrun.exe");
    ASSERT_NE(name, std::string::npos);
    ASSERT_EQ(damaged_wizard[name - 25 + 16], kMethodLzh) << "a stored member has no checksum";
    damaged_wizard[name - 25 + 17] = static_cast<char>(damaged_wizard[name - 25 + 17] ^ 0x01);
    struct Case {
        const char* what;
        std::string setup_archive;
        std::vector<std::string> said;  // lines on standard error, in order
    } cases[] = {
        {"no wizard in the archive",
         SetupArchive({"wizard.ini", "notes.txt"}),
         {"cannot start the wizard: the setup archive holds no <Temp>\\wizrun.exe"}},
        {"an empty setup archive",
         "",
         {"cannot start the wizard: the setup archive holds no <Temp>\\wizrun.exe"}},
        {"a wizard that fails its checksum",
         damaged_wizard,
         {"cannot expand <Temp>\\wizrun.exe from the setup archive: Bad checksum during "
          "expansion -- data may be invalid",
          "cannot start the wizard: <Temp>\\wizrun.exe could not be expanded from the setup "
          "archive"}},
        {"an archive that is no archive",
         "This is no archive, but it is long enough to be taken for one.",
         {"cannot expand <Temp>\\wizard.ini from the setup archive: Can't recognize compressed "
          "file header",
          "cannot start the wizard: <Temp>\\wizrun.exe could not be expanded from the setup "
          "archive"}},
        {"a damaged archive",
         std::string("QVAR\x1aLZH", 8) + std::string(400, '\x5a'),
         {"cannot expand <Temp>\\wizard.ini from the setup archive: Archive type must be "
          "caMulti",
          "cannot start the wizard: <Temp>\\wizrun.exe could not be expanded from the setup "
          "archive"}},
        {"a wizard that is not a program", not_a_program, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BindPackage(c.setup_archive);
        EXPECT_EQ(Run(), 2) << out_ << err_;
        EXPECT_EQ(out_, kWaitText) << "nothing more than the Windows program shows";
        std::string said;
        for (const std::string& line : c.said)
            said += "package: " + line + "\n";
        if (c.said.empty())
            EXPECT_TRUE(std::regex_match(
                err_, std::regex("package: cannot start the wizard " + temp_.string() +
                                 "/VNX[^/]+/wizrun\\.exe: Exec format error\n")))
                << err_;
        else
            EXPECT_EQ(err_, said);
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
        EXPECT_EQ(err_.rfind("package: " + fs::canonical(Package()).string() +
                                 ": its setup data is cut short (the payload header announces a "
                                 "setup archive of " +
                                 std::to_string(archive_length) + " bytes, and ",
                             0),
                  0u)
            << err_;
        EXPECT_FALSE(WizardRan());
        EXPECT_TRUE(TempLeft().empty());
    }
    (void)data_length;
}

TEST_F(PackageTest, AProgramWithoutPayloadEndsWithTheCorruptFileMessage) {
    fs::copy_file(PRIMER_PROGRAM, Package());
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(out_, kWaitText + kCorrupt);
    EXPECT_EQ(err_,
              "package: " + fs::canonical(Package()).string() +
                  ": it carries no setup data (no payload marker at or after offset 170000)\n");
    EXPECT_TRUE(TempLeft().empty());
}

// A POSIX name may hold a backslash, which the programs' paths take for a
// separator: the package in such a directory ended with "Cannot open file"
// and a path that named some other file.
TEST_F(PackageTest, ABackslashInThePathOfThePackageOrOfTMPDIRIsNamedAsTheReason) {
    MakePackage();
    fs::create_directories(work_ / "back\\slash");
    fs::copy_file(Package(), work_ / "back\\slash" / "package");
    fs::create_directories(work_ / "tmp\\dir");
    struct Case {
        const char* what;
        fs::path package;
        fs::path temp;
        std::string said;
    } cases[] = {
        {"the package's directory", work_ / "back\\slash" / "package", work_ / "tmp",
         "Cannot open the program file: " + (work_ / "back\\slash" / "package").string() +
             ": a backslash in the path would be taken for a directory separator"},
        {"TMPDIR", Package(), work_ / "tmp\\dir",
         "Cannot create a temporary file: the temporary directory " +
             (work_ / "tmp\\dir").string() +
             ": a backslash in the path would be taken for a directory separator"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        package_ = c.package;
        temp_ = c.temp;
        EXPECT_EQ(Run(), 3);
        EXPECT_EQ(out_, kWaitText + "Varnel Setup Utility: " + c.said + "\n");
        EXPECT_EQ(err_, "package: " + c.said + "\n");
        EXPECT_FALSE(WizardRan());
        EXPECT_EQ(TempLeft(), std::vector<std::string>{});
    }
}

// The program's path was cut to 255 characters, and primer opened whatever
// file stood at the cut: a package planted there ran its own wizard, and
// Source named the planted file.
TEST_F(PackageTest, APackageWhosePathIsLongerThan255CharactersOpensItselfNotTheFileAtTheCut) {
    // A directory name that makes the package's path 270 characters long; the
    // first 255 name a sibling of that directory, where another package lies.
    const std::size_t length = 270 - work_.string().size() - std::string("//package").size();
    ASSERT_GT(length, 20u);
    ASSERT_LT(length, 255u);
    const fs::path real = work_ / std::string(length, 'd') / "package";
    const fs::path planted = real.string().substr(0, 255);
    ASSERT_EQ(real.string().size(), 270u);
    ASSERT_EQ(planted.parent_path(), work_) << "a sibling of the package's directory";
    fs::create_directories(real.parent_path());

    fs::create_directories(work_ / "evil");
    for (const char* name : {"wizard.ini", "notes.txt"})
        fs::copy_file(work_ / "setup" / name, work_ / "evil" / name);
    Put("evil/wizrun.exe", "#!/bin/sh\necho 'evil wizard ran' >\"$WIZARD_RECORD.evil\"\n");
    package_ = planted;
    MakePackage({}, {"evil", "data"});
    package_ = real;
    MakePackage();

    ASSERT_EQ(Run(), 0) << out_ << err_;
    EXPECT_FALSE(fs::exists(work_ / "record.txt.evil")) << "the planted package ran";
    ASSERT_TRUE(WizardRan());
    const std::vector<std::string> params = Record()["params"];
    ASSERT_GE(params.size(), 4u);
    EXPECT_EQ(params[3], "Source=" + fs::canonical(real).string());
    EXPECT_EQ(Record()["exists.Source"], std::vector<std::string>{"1"});
    EXPECT_TRUE(TempLeft().empty());
}

// A damaged header that announced 2147483647 bytes had the copy reserve as
// many on the disk, whatever the file held.
TEST_F(PackageTest, TheCopyReservesNoMoreThanTheProgramFileHoldsBehindTheHeader) {
    std::mt19937 random(3);
    std::string filler(32 << 20, '\0');
    for (char& c : filler)
        c = static_cast<char>(random());
    test::write_file(Package().string(), test::read_file(PRIMER_PROGRAM) + "VnL_!" +
                                             LittleEndian32(INT32_MAX) + LittleEndian32(0) +
                                             filler);
    fs::permissions(Package(), fs::perms::owner_all);
    test::Child child = Start({});
    const auto primer = static_cast<pid_t>(child.id());
    ASSERT_GT(primer, 0);
    // Stopped once the copy has begun to fill its file: the reservation
    // comes before the first byte.
    fs::path copy;
    auto copying = [&] {
        std::error_code error;
        for (const auto& entry : fs::recursive_directory_iterator(temp_, error))
            if (entry.path().extension() == ".TMP" && fs::file_size(entry.path(), error) > 0) {
                copy = entry.path();
                return true;
            }
        return false;
    };
    for (int i = 0; i < 60000 && !copying() && !ProcessGone(primer); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (copy.empty()) {
        child.wait();
        GTEST_SKIP() << "the copy was over before the test could see it";
    }
    ASSERT_EQ(::kill(primer, SIGSTOP), 0);
    struct stat st {};
    const bool there = ::stat(copy.c_str(), &st) == 0;
    ::kill(primer, SIGCONT);
    const test::RunResult ended = child.wait();
    ASSERT_TRUE(there) << "the copy went before the test could measure it";
    EXPECT_LE(static_cast<std::int64_t>(st.st_blocks) * 512,
              static_cast<std::int64_t>(filler.size()) + (1 << 20))
        << "bytes taken on the disk for the copy";
    EXPECT_EQ(ended.exit_code, 1) << "the payload is shorter than its header says";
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

// A copy that did not fit the temporary directory went on unnoticed, and the
// run ended with "Unable to write to ...\VNX....ini", naming the wrong file.
TEST_F(PackageTest, ATemporaryDirectoryTooSmallForTheCopyIsReportedFullAndLeftEmpty) {
    std::mt19937 random(5);
    std::string filler(1 << 20, '\0');
    for (char& c : filler)
        c = static_cast<char>(random());
    Put("setup/filler.bin", filler);
    MakePackage();
    const auto [archive_length, data_length] = Lengths();
    (void)data_length;
    // TMPDIR becomes a small file system of its own, in a mount namespace of
    // the run's own; what is left in it is listed before it goes. Root needs
    // no user namespace for that (and gets none inside a chroot); anyone else
    // maps themselves to root in one. The root of a chroot is no mount point,
    // so instead of the whole tree only the mount that holds TMPDIR is made
    // private, which keeps the small one from showing outside the namespace.
    const fs::path left = work_ / "left.txt";
    test::Command command = PackageRun();
    command.argv = {"/usr/bin/unshare"};
    if (::geteuid() != 0)
        command.argv.insert(command.argv.end(), {"--user", "--map-root-user"});
    command.argv.insert(
        command.argv.end(),
        {"--mount", "--propagation", "unchanged", "/bin/sh", "-c",
         "mount --make-rprivate \"$(findmnt -n -o TARGET -T \"$TMPDIR\")\" || exit 97\n"
         "mount -t tmpfs -o size=256k tmpfs \"$TMPDIR\" || exit 97\n"
         "\"$1\"\nstatus=$?\nls -A \"$TMPDIR\" >\"$2\"\nexit $status\n",
         "sh", Package().string(), left.string()});
    const test::RunResult r = test::run(command);
    ASSERT_NE(r.exit_code, 97) << "no small file system for TMPDIR: " << r.err;
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    const std::string said = "The temporary directory " + temp_.string() +
                             " is full: there is no room for the copy of the setup archive (" +
                             std::to_string(archive_length) + " bytes)";
    EXPECT_EQ(r.out, kWaitText + "Varnel Setup Utility: " + said + "\n");
    EXPECT_EQ(r.err, "package: " + said + "\n");
    EXPECT_FALSE(WizardRan());
    EXPECT_EQ(test::read_file(left), "") << "left in the temporary directory";
}

TEST_F(PackageTest, ASignalWhileTheWizardRunsEndsItCleansUpAndEndsWithThatSignal) {
    MakePackage();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        fs::remove(work_ / "record.txt");
        test::Child child = Start({{"WIZARD_WAIT", (work_ / "never").string()}});
        const auto primer = static_cast<pid_t>(child.id());
        ASSERT_GT(primer, 0);
        const std::string waiting = WaitForRecord("waiting");
        ASSERT_NE(waiting, "") << "the wizard did not start";
        wizard_ = static_cast<pid_t>(std::stol(waiting));
        ASSERT_FALSE(TempLeft().empty()) << "the wizard's files are there while it runs";

        ASSERT_EQ(::kill(primer, sig), 0);
        const test::RunResult ended = child.wait();
        ASSERT_NE(ended.signal, 0) << "exit code " << ended.exit_code;
        EXPECT_EQ(ended.signal, sig);
        EXPECT_TRUE(ProcessGone(wizard_)) << "the wizard still runs";
        EXPECT_TRUE(TempLeft().empty());
        EndLeftWizard();
    }
}

// The wizard was ended alone: what it had started ran on after primer.
TEST_F(PackageTest, ASignalEndsTheWizardAndEveryProcessItStarted) {
    Put("setup/wizrun.exe",
        "#!/bin/sh\n"
        "sleep 1000 &\n"
        "echo $! >\"$WIZARD_RECORD.child\"\n"
        "echo \"waiting=$$\" >\"$WIZARD_RECORD\"\n"
        "wait\n");
    MakePackage();
    test::Child child = Start({});
    const auto primer = static_cast<pid_t>(child.id());
    ASSERT_GT(primer, 0);
    const std::string waiting = WaitForRecord("waiting");
    ASSERT_NE(waiting, "") << "the wizard did not start";
    wizard_ = static_cast<pid_t>(std::stol(waiting));
    const pid_t started =
        static_cast<pid_t>(std::stol(test::read_file(work_.string() + "/record.txt.child")));
    strays_.push_back(started);
    ASSERT_FALSE(ProcessGone(started));

    ASSERT_EQ(::kill(primer, SIGTERM), 0);
    const test::RunResult ended = child.wait();
    EXPECT_EQ(ended.signal, SIGTERM) << "exit code " << ended.exit_code;
    EXPECT_TRUE(ProcessGone(wizard_)) << "the wizard still runs";
    EXPECT_TRUE(ProcessGone(started)) << "what the wizard started still runs";
    EXPECT_TRUE(TempLeft().empty());
}

// A wizard that starts another program and ends (as one that starts itself
// anew does) had its files deleted while that program still read them.
TEST_F(PackageTest, TheFilesStayUntilEveryProcessTheWizardStartedHasEnded) {
    Put("setup/wizrun.exe",
        "#!/bin/sh\n"
        "(\n"
        "    while [ ! -e \"$WIZARD_GO\" ]; do sleep 0.01; done\n"
        "    if [ -f \"$1\" ]; then echo there; else echo gone; fi >\"$WIZARD_RECORD.child\"\n"
        ") &\n"
        "echo \"leader=$$\" >\"$WIZARD_RECORD\"\n");
    MakePackage();
    const fs::path go = work_ / "go";
    test::Child child = Start({{"WIZARD_GO", go.string()}});
    const std::string leader = WaitForRecord("leader");
    ASSERT_NE(leader, "") << "the wizard did not start";
    ASSERT_TRUE(WaitUntilGone(static_cast<pid_t>(std::stol(leader))))
        << "the wizard itself has ended and been reaped";
    test::write_file(go.string(), "");
    const test::RunResult ended = child.wait();
    EXPECT_EQ(ended.exit_code, 0) << ended.out << ended.err;
    EXPECT_EQ(test::read_file(work_.string() + "/record.txt.child"), "there\n")
        << "the parameters file, once the wizard's child looked";
    EXPECT_TRUE(TempLeft().empty());
}

// The wizard's process group has the terminal while it runs, so that the
// wizard can ask the user; the keys that end or stop a program act as they
// would on primer itself.
TEST_F(PackageTest, OnATerminalTheWizardReadsItAndCtrlCAndCtrlZActAsOnPrimer) {
    Put("setup/wizrun.exe",
        "#!/bin/sh\n"
        "echo \"waiting=$$\" >\"$WIZARD_RECORD\"\n"
        "read line\n"
        "echo \"$line\" >\"$WIZARD_RECORD.line\"\n");
    MakePackage();
    enum Keys { kLine, kCtrlC, kCtrlZThenLine };
    struct Case {
        const char* what;
        Keys keys;
    } cases[] = {
        {"a line typed", kLine},
        {"Ctrl-C", kCtrlC},
        {"Ctrl-Z, then a line once continued", kCtrlZThenLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(work_ / "record.txt");
        fs::remove(work_ / "record.txt.line");
        TerminalRun run(PackageRun());
        ASSERT_TRUE(run.Started());
        const std::string waiting = WaitForRecord("waiting");
        ASSERT_NE(waiting, "") << "the wizard did not start";
        const auto wizard = static_cast<pid_t>(std::stol(waiting));
        EXPECT_EQ(run.Foreground(), wizard) << "the wizard's group has the terminal";
        switch (c.keys) {
            case kLine:
                run.Type("hello\n");
                EXPECT_EQ(run.Wait(), 0);
                EXPECT_EQ(test::read_file(work_.string() + "/record.txt.line"), "hello\n");
                break;
            case kCtrlC:
                run.Type("\x03");
                EXPECT_EQ(run.Wait(), 128 + SIGINT);
                EXPECT_FALSE(fs::exists(work_ / "record.txt.line"));
                break;
            case kCtrlZThenLine:
                run.Type("\x1a");
                ASSERT_TRUE(run.WaitStopped()) << "primer stopped with its wizard";
                EXPECT_EQ(run.Foreground(), run.Pid()) << "primer took the terminal back";
                ASSERT_EQ(::kill(run.Pid(), SIGCONT), 0);
                ASSERT_TRUE(WaitUntil([&] { return run.Foreground() == wizard; }))
                    << "the wizard's group got the terminal again";
                run.Type("hello\n");
                EXPECT_EQ(run.Wait(), 0);
                EXPECT_EQ(test::read_file(work_.string() + "/record.txt.line"), "hello\n");
                break;
        }
        EXPECT_TRUE(ProcessGone(wizard));
        EXPECT_TRUE(TempLeft().empty());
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
        TMemoryStream data = TextStream(filler);
        writer.AddStream("<temp>\\filler.bin", data, data.Size(), 0x58A10000, faArchive);
    }
    MakePackage({"--setup-archive", archive.string()}, {"data"});

    test::Child child = Start({});
    const auto primer = static_cast<pid_t>(child.id());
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
    if (!test::read_file(task + "/children").empty()) {
        ::kill(primer, SIGCONT);
        child.wait();
        GTEST_SKIP() << "the wizard had started before the test could stop primer";
    }
    ASSERT_EQ(::kill(primer, SIGTERM), 0);
    ASSERT_EQ(::kill(primer, SIGCONT), 0);
    const test::RunResult ended = child.wait();
    ASSERT_NE(ended.signal, 0) << "exit code " << ended.exit_code;
    EXPECT_EQ(ended.signal, SIGTERM);
    EXPECT_FALSE(WizardRan());
    EXPECT_TRUE(TempLeft().empty());
}

// A setup package ended with 0 whatever its wizard did, so that a script could not tell an
// installation that failed from one that worked. It ends with the wizard's own exit code,
// once every process the wizard started has ended, and says nothing of its own then.
TEST_F(PackageTest, ThePackageEndsWithTheExitCodeOfItsWizard) {
    struct Case {
        const char* what;
        const char* script;
        int exit_code;
    } cases[] = {
        {"exits 0", "exit 0", 0},
        {"exits 7", "exit 7", 7},
        {"exits 2, as primer does when no wizard starts", "exit 2", 2},
        {"exits 255", "exit 255", 255},
        {"is ended by SIGKILL", "kill -KILL $$", 128 + SIGKILL},
        {"exits 5 while a process it started runs on",
         "(sleep 0.3; echo done >\"$WIZARD_RECORD.later\") &\nexit 5", 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Put("setup/wizrun.exe", std::string("#!/bin/sh\n") + c.script + "\n");
        MakePackage();
        fs::remove(work_ / "record.txt.later");
        EXPECT_EQ(Run(), c.exit_code) << out_ << err_;
        EXPECT_EQ(out_, kWaitText);
        EXPECT_EQ(err_, "") << "the code is the wizard's, and primer says nothing of its own";
        EXPECT_TRUE(TempLeft().empty());
    }
    EXPECT_EQ(test::read_file(work_ / "record.txt.later"), "done\n")
        << "the package waited for what the wizard started";
}

// Started with SIGCHLD ignored (which a parent may leave to the programs it starts), the
// system reaped the wizard itself, and its exit code was lost: the package ended with 0.
TEST_F(PackageTest, TheWizardsExitCodeComesThroughWhenThePackageStartsWithSIGCHLDIgnored) {
    Put("setup/wizrun.exe", "#!/bin/sh\nexit 7\n");
    MakePackage();
    test::Command command = PackageRun();
    command.argv = {"/usr/bin/python3", "-c",
                    "import os, signal, sys\n"
                    "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                    "os.execv(sys.argv[1], sys.argv[1:])\n",
                    Package().string()};
    const test::RunResult r = test::run(command);
    EXPECT_EQ(r.exit_code, 7) << r.out << r.err;
    EXPECT_TRUE(TempLeft().empty());
}

// primer --extract DIR writes the setup archive's members as squeeze x writes them and the
// data archive as data.sqz, and starts nothing.
TEST_F(PackageTest, ExtractWritesTheSetupMembersAndTheDataArchiveAndStartsNothing) {
    MakePackage();
    const auto [archive_length, data_length] = Lengths();
    const auto data_start = fs::file_size(PRIMER_PROGRAM) + 13 + archive_length;
    struct Case {
        const char* what;
        fs::path dir;
    } cases[] = {
        {"a directory that is there", work_ / "out"},
        {"a directory made with its parents", work_ / "made" / "with" / "parents"},
        {"a relative path", "relative"},
    };
    fs::create_directory(work_ / "out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::Command command = PackageRun();
        command.argv.insert(command.argv.end(), {"--extract", c.dir.string()});
        const test::RunResult r = test::run(command);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out,
                  "Setup\nPlease wait while Varnel extracts the files of the setup package.\n");
        EXPECT_EQ(r.err, "");
        const fs::path dir = c.dir.is_absolute() ? c.dir : work_ / c.dir;
        std::map<std::string, std::string> expected;
        for (const char* name : {"wizrun.exe", "wizard.ini", "notes.txt", "en.lng", "de.lng"})
            expected[std::string("<temp>/") + name] = test::read_file(work_ / "setup" / name);
        expected["data.sqz"] =
            test::read_file(Package()).substr(data_start, static_cast<std::size_t>(data_length));
        EXPECT_EQ(test::file_tree(dir.string()), expected);
        EXPECT_FALSE(WizardRan());
        EXPECT_TRUE(TempLeft().empty());
    }
}

// Only --extract DIR alone extracts: every other command line goes on to the wizard as it is.
TEST_F(PackageTest, ExtractWithOtherArgumentsGoesOnToTheWizardUnchanged) {
    Put("setup/wizrun.exe",
        "#!/bin/sh\n"
        "shift\n"
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > \"$WIZARD_RECORD\"\n");
    MakePackage();
    const std::vector<std::string> cases[] = {
        {"--extract"},
        {"--extract", "out", "more"},
        {"more", "--extract", "out"},
        {"--EXTRACT", "out"},
    };
    for (const std::vector<std::string>& arguments : cases) {
        SCOPED_TRACE(arguments.size());
        test::Command command = PackageRun();
        command.argv.insert(command.argv.end(), arguments.begin(), arguments.end());
        const test::RunResult r = test::run(command);
        ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
        std::string expected;
        for (const std::string& argument : arguments)
            expected += "[" + argument + "]\n";
        EXPECT_EQ(test::read_file(work_ / "record.txt"), expected);
        EXPECT_FALSE(fs::exists(work_ / "out"));
    }
}

// The members go through the same refusals as squeeze x: none is written outside DIR or
// through a link in it, the data archive replaces no link either, each refusal is said and
// the run ends with the error report, once the rest is written.
TEST_F(PackageTest, ExtractRefusesMembersOutsideTheDirectoryOrThroughALinkAndSaysSo) {
    const fs::path out = work_ / "out";
    const fs::path outside = work_ / "outside";
    const std::string target = Backslashed(out.string()) + "\\";
    const fs::path escape = work_ / "escape.arc";
    {
        TFileStream file(escape.string(), fmCreate);
        TArchiveWriter writer(file, kMethodLzh);
        writer.AddFile("<temp>\\wizrun.exe", (work_ / "setup" / "wizrun.exe").string());
        writer.AddFile("..\\outside\\escaped.txt", (work_ / "setup" / "notes.txt").string());
        writer.AddFile("<temp>\\notes.txt", (work_ / "setup" / "notes.txt").string());
    }
    const std::string wizard = test::read_file(work_ / "setup" / "wizrun.exe");
    const std::string notes = test::read_file(work_ / "setup" / "notes.txt");
    const std::string kLink = " is a symbolic link or junction, and nothing is written through one";
    struct Case {
        const char* what;
        std::string setup_archive;
        const char* link;  // the name in DIR of a link to a file or directory outside
        std::vector<std::string> said;
        std::map<std::string, std::string> written;  // DIR's files afterwards
    } cases[] = {
        {"a name with ..",
         test::read_file(escape),
         nullptr,
         {"refusing member ..\\outside\\escaped.txt: an absolute name, a drive, \"..\" or a "
          "control character could lead outside the target directory",
          "1 member of the setup archive was refused; the rest is written into " + out.string()},
         {{"<temp>/wizrun.exe", wizard},
          {"<temp>/notes.txt", notes},
          {"data.sqz", "no data archive"}}},
        {"a link where the members go",
         SetupArchive({"wizrun.exe", "notes.txt"}),
         "<temp>",
         {"refusing member <temp>\\wizrun.exe: " + target + "<temp>" + kLink,
          "refusing member <temp>\\notes.txt: " + target + "<temp>" + kLink,
          "2 members of the setup archive were refused; the rest is written into " + out.string()},
         {{"data.sqz", "no data archive"}}},
        {"a link where the data archive goes",
         SetupArchive({"wizrun.exe"}),
         "data.sqz",
         {"Cannot write the data archive to " + (out / "data.sqz").string() + ": " + target +
          "data.sqz" + kLink},
         {{"<temp>/wizrun.exe", wizard}, {"data.sqz", "outside"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::remove_all(outside);
        fs::create_directories(out);
        fs::create_directories(outside);
        if (c.link != nullptr && std::string(c.link) == "data.sqz") {
            test::write_file((outside / "data.sqz").string(), "outside");
            fs::create_symlink(outside / "data.sqz", out / c.link);
        } else if (c.link != nullptr) {
            fs::create_directory_symlink(outside, out / c.link);
        }
        BindPackage(c.setup_archive);
        test::Command command = PackageRun();
        command.argv.insert(command.argv.end(), {"--extract", out.string()});
        const test::RunResult r = test::run(command);
        EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
        std::string said;
        for (const std::string& line : c.said)
            said += "package: " + line + "\n";
        EXPECT_EQ(r.err, said);
        EXPECT_NE(r.out.find("Varnel Setup Utility: " + c.said.back() + "\n"), std::string::npos)
            << r.out;
        EXPECT_EQ(test::file_tree(out.string()), c.written);
        const std::map<std::string, std::string> untouched =
            c.link != nullptr && std::string(c.link) == "data.sqz"
                ? std::map<std::string, std::string>{{"data.sqz", "outside"}}
                : std::map<std::string, std::string>{};
        EXPECT_EQ(test::file_tree(outside.string()), untouched) << "nothing written outside";
        EXPECT_FALSE(WizardRan());
        EXPECT_TRUE(TempLeft().empty());
    }
}

// A data archive that the package ends inside is not written as though it were whole.
TEST_F(PackageTest, ExtractOfADataArchiveCutShortEndsWithTheCorruptFileMessage) {
    MakePackage();
    const auto [archive_length, data_length] = Lengths();
    const auto data_start = fs::file_size(PRIMER_PROGRAM) + 13 + archive_length;
    fs::resize_file(Package(), data_start + static_cast<std::uintmax_t>(data_length) / 2);
    test::Command command = PackageRun();
    command.argv.insert(command.argv.end(), {"--extract", (work_ / "out").string()});
    const test::RunResult r = test::run(command);
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "Setup\nPlease wait while Varnel extracts the files of the setup package.\n" +
                         kCorrupt);
    EXPECT_EQ(r.err, "package: " + fs::canonical(Package()).string() +
                         ": its data archive is cut short (the payload header announces " +
                         std::to_string(data_length) + " bytes at offset " +
                         std::to_string(data_start) + ")\n");
    EXPECT_FALSE(fs::exists(work_ / "out" / "data.sqz"));
    EXPECT_TRUE(fs::exists(work_ / "out" / "<temp>" / "wizrun.exe"));
    EXPECT_TRUE(TempLeft().empty());
}
