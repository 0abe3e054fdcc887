// primer_exe_test.cpp - primer.exe with a package made by mksetup, driven as
// a user would see it: its form, the wizard it starts and waits for, the
// temporary files it leaves (none), and its report on a file without payload.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "squeezer/writer.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wizard_record.h"
#include "tests/win32/argument_record.h"
#include "tests/win32/driver.h"

namespace {

std::string Quoted(const std::string& path) {
    std::string quoted = path;
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
    return quoted;
}

// The variables that name the system's temporary directory.
constexpr const char* kTempVariables[] = {"TMP", "TEMP"};

// Sets environment variables (inherited by the programs started meanwhile)
// while it lives.
class TEnvironment {
  public:
    explicit TEnvironment(std::vector<std::pair<std::string, std::string>> variables)
        : variables_(std::move(variables)) {
        for (const auto& [name, value] : variables_)
            SetEnvironmentVariableA(name.c_str(), value.c_str());
    }
    ~TEnvironment() {
        for (const auto& variable : variables_)
            SetEnvironmentVariableA(variable.first.c_str(), nullptr);
    }
    TEnvironment(const TEnvironment&) = delete;
    TEnvironment& operator=(const TEnvironment&) = delete;

  private:
    std::vector<std::pair<std::string, std::string>> variables_;
};

// Whether the process with that number has ended.
bool ProcessEnded(DWORD id) {
    const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, id);
    if (process == nullptr)
        return true;
    const bool ended = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

// Runs a package (a wide path, so any name) in directory with the environment
// of the test, answering the error report it may show, whose text goes to
// report; its exit code, or 99 when it cannot start or runs on after a minute.
DWORD RunPackage(const std::wstring& program, const std::wstring& directory, std::string& report) {
    std::wstring line = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.c_str(), &startup, &info))
        return 99;
    DWORD code = 99;
    for (int i = 0; i < 1200; ++i) {
        if (WaitForSingleObject(info.hProcess, 50) == WAIT_OBJECT_0) {
            GetExitCodeProcess(info.hProcess, &code);
            break;
        }
        const HWND box = gui::FindWindowOf(info.dwProcessId, [](HWND window) {
            return IsWindowVisible(window) && gui::WindowText(window) == "Varnel Setup Utility";
        });
        if (box != nullptr) {
            report += gui::MessageBoxText(box);
            gui::Answer(box, IDOK);
        }
    }
    if (code == 99)
        TerminateProcess(info.hProcess, 99);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

// The form of a process, found among its top-level windows, shown or hidden.
HWND FormOf(DWORD process_id) {
    return gui::FindWindowOf(process_id, [](HWND window) {
        char name[32] = {};
        GetClassNameA(window, name, sizeof name);
        return lstrcmpA(name, "TForm") == 0;
    });
}

class PrimerExe : public test::TempDirTest {
  protected:
    // Each test gives primer a temporary directory of its own (the programs it
    // starts inherit TMP and TEMP), so that everything in it is the test's.
    void SetUp() override {
        test::TempDirTest::SetUp();
        ASSERT_TRUE(CreateDirectoryA(Path("tmp").c_str(), nullptr));
        for (std::size_t i = 0; i < std::size(kTempVariables); ++i) {
            char value[MAX_PATH] = {};
            const DWORD n = GetEnvironmentVariableA(kTempVariables[i], value, MAX_PATH);
            saved_[i] = n > 0 && n < MAX_PATH ? value : "";
            SetEnvironmentVariableA(kTempVariables[i], Path("tmp").c_str());
        }
    }
    void TearDown() override {
        for (std::size_t i = 0; i < std::size(kTempVariables); ++i)
            SetEnvironmentVariableA(kTempVariables[i],
                                    saved_[i].empty() ? nullptr : saved_[i].c_str());
        test::TempDirTest::TearDown();
    }

    // The folders of a setup package: "setup" with wizard (a program beside the tests) as
    // wizrun.exe, a wizard.ini of one language, the read-me and the language file; "data"
    // with readme.txt.
    void MakeSetupFolders(const std::string& wizard) {
        CreateDirectoryA(Path("setup").c_str(), nullptr);
        CreateDirectoryA(Path("data").c_str(), nullptr);
        ASSERT_TRUE(CopyFileA((gui::ProgramDirectory() + wizard).c_str(),
                              Path("setup\\wizrun.exe").c_str(), FALSE));
        test::write_file(Path("setup\\wizard.ini"), "[Languages]\r\nen=English\r\n");
        test::write_file(Path("setup\\notes.txt"), "Read me first.\r\n");
        test::write_file(Path("setup\\en.lng"), "English\r\n");
        test::write_file(Path("data\\readme.txt"), "installed text\r\n");
    }

    // Makes a setup package of primer.exe with the files of the setup
    // directory and the data directory (both inside the test's directory).
    void MakePackage(const std::string& setup, const std::string& data,
                     const std::string& package) {
        const test::RunResult made = test::run({.argv = {gui::ProgramDirectory() + "mksetup.exe",
                                                         gui::ProgramDirectory() + "primer.exe",
                                                         Path(setup), Path(data), Path(package)}});
        ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    }

    // Points TMP and TEMP at another directory of the test's (any name), made here.
    void UseTemporaryDirectory(const std::wstring& name) {
        temp_ = name;
        const std::wstring path = gui::Widen(dir_) + L"\\" + name;
        ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
        for (const char* variable : kTempVariables)
            SetEnvironmentVariableW(gui::Widen(variable).c_str(), path.c_str());
    }
    void UseTemporaryDirectory(const std::string& name) { UseTemporaryDirectory(gui::Widen(name)); }

    // Everything in the test's temporary directory, below it too (names in UTF-8).
    std::vector<std::string> TemporaryEntries() const {
        std::vector<std::string> names;
        const std::wstring top = gui::Widen(dir_) + L"\\" + temp_;
        std::vector<std::wstring> pending = {top};
        while (!pending.empty()) {
            const std::wstring dir = pending.back();
            pending.pop_back();
            WIN32_FIND_DATAW data{};
            const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &data);
            if (search == INVALID_HANDLE_VALUE)
                continue;
            do {
                const std::wstring name = data.cFileName;
                if (name == L"." || name == L"..")
                    continue;
                names.push_back(gui::Narrow(dir.substr(top.size()) + L"\\" + name, CP_UTF8));
                if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    pending.push_back(dir + L"\\" + name);
            } while (FindNextFileW(search, &data));
            FindClose(search);
        }
        return names;
    }

  private:
    std::wstring temp_ = L"tmp";
    std::string saved_[std::size(kTempVariables)];
};

// The gauge's position in the picture of primer's form.
constexpr int kPicturePercent = 40;

TEST_F(PrimerExe, ShowsItsFormRunsTheWizardAndLeavesNoTemporaryFile) {
    // The setup archive: the wizard with its configuration, read-me and
    // language file, and enough other data that the copy takes a while.
    MakeSetupFolders("wizrun.exe");
    CreateDirectoryA(Path("data\\docs").c_str(), nullptr);
    std::mt19937 random(1);
    std::string filler(16 << 20, '\0');
    for (char& c : filler)
        c = static_cast<char>(random());
    test::write_file(Path("setup\\filler.bin"), filler);
    test::write_file(Path("data\\docs\\guide.txt"), "a guide\r\n");
    // A member that carries the read-only mark: Windows deletes no such file
    // until the mark is gone.
    ASSERT_TRUE(SetFileAttributesA(Path("setup\\notes.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    MakePackage("setup", "data", "setup.exe");
    const std::string package = Path("setup.exe");

    // The wizard installs into .\installed of the directory it starts in,
    // which is primer's.
    const gui::Process primer(Quoted(package), dir_);
    ASSERT_TRUE(primer.Started());
    const HWND form = gui::WaitForWindow(primer.Id(), "Setup");
    ASSERT_NE(form, nullptr);
    RECT client{};
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, 312);
    EXPECT_EQ(client.bottom, 81);
    const auto style = static_cast<DWORD>(GetWindowLongA(form, GWL_STYLE));
    EXPECT_EQ(style & WS_CAPTION, DWORD{WS_CAPTION});
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    // The caption can show before the form's controls carry their texts.
    const std::string wait_text =
        "Please wait while Varnel prepares the Varnel Installation Wizard to guide you "
        "through the rest of the installation process.";
    std::vector<gui::Control> controls;
    EXPECT_TRUE(gui::WaitUntil([&] {
        controls = gui::Controls(form);
        return controls.size() == 2 && controls[0].text == wait_text;
    }));
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].text, wait_text);
    // The gauge moves while the setup archive is copied.
    const HWND gauge = GetWindow(GetWindow(form, GW_CHILD), GW_HWNDNEXT);
    std::string shown;
    EXPECT_TRUE(gui::WaitUntil([&] {
        shown = gui::WindowText(gauge);
        return !shown.empty() && shown != "0%" && std::atoi(shown.c_str()) >= kPicturePercent;
    })) << "the gauge never reached "
        << kPicturePercent << "%";
    // Held still for a moment, so that the picture shows the form mid-copy (a suspended form
    // answers no question, so the gauge is read before). It is taken only when the gauge was
    // caught at its fixed point, so that every picture is the same; the copy moves it by a
    // percent in a fraction of a second, and scripts/refresh-screenshots.sh runs the test
    // again when it was not.
    if (primer.Suspend()) {
        if (shown == std::to_string(kPicturePercent) + "%") {
            EXPECT_TRUE(gui::SaveScreenContents(form, gui::ScreenshotDirectory() + "primer.png"));
        }
        primer.Resume();
    }

    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code, 60000));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(test::read_file(Path("installed\\readme.txt")), "installed text\r\n");
    EXPECT_EQ(test::read_file(Path("installed\\docs\\guide.txt")), "a guide\r\n");
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{}) << "left behind";
}

// A blank in the temporary directory's path would end the wizard's path in
// WinExec's command line: the short path has none.
TEST_F(PrimerExe, ATemporaryDirectoryWithABlankStillStartsTheWizard) {
    UseTemporaryDirectory("tmp dir");
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");

    const std::string record = Path("record.txt");
    const TEnvironment environment({{"WIZARD_RECORD", record}});
    const gui::Process primer(Quoted(Path("setup.exe")), dir_);
    ASSERT_TRUE(primer.Started());
    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code, 60000));
    EXPECT_EQ(code, 0u) << "the wizard started";
    EXPECT_EQ(test::wizard_value(record, "argc"), "2");
    EXPECT_EQ(test::wizard_value(record, "argv1").find(' '), std::string::npos)
        << test::wizard_value(record, "argv1");
    for (const char* key : {"exists.Source", "exists.ReadMe", "exists.Temp"})
        EXPECT_EQ(test::wizard_value(record, key), "1") << key;
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// Whatever primer is started with goes on to the wizard behind the parameters file, each
// argument whole; started without arguments, the wizard's command line is its path and the
// parameters file alone.
TEST_F(PrimerExe, HandsItsArgumentsOnToTheWizardBehindTheParameters) {
    MakeSetupFolders("argument_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    const std::string record = Path("record.txt");
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {
        {"none", {}},
        {"some", {"/S", "two words", "", "q\"uote", "C:\\dir with blank\\"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv = {Path("setup.exe")};
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        const test::RunResult r =
            test::run({.argv = argv, .dir = dir_, .env = {{"ARGUMENT_RECORD", record}}});
        EXPECT_EQ(r.exit_code, 0);
        std::string line;
        const std::vector<std::string> got = argument_record::Read(record, line);
        ASSERT_EQ(got.size(), c.arguments.size() + 1) << line;
        EXPECT_EQ(got[0].substr(got[0].size() - 4), ".ini") << "the parameters file first";
        EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), c.arguments);
        if (c.arguments.empty()) {
            EXPECT_EQ(line.substr(line.size() - got[0].size() - 2), "\" " + got[0]) << line;
        }
        EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
    }
}

// The program's path was cut to 255 characters: a package whose path had 256
// to 259 ended with "Cannot open file" and the cut path.
TEST_F(PrimerExe, APackageWhosePathHas259CharactersRunsItsWizardWithThatPath) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    const std::string name = "setup-package-with-a-long-name.exe";
    const std::size_t length = 259 - dir_.size() - name.size() - 2;
    ASSERT_GT(length, 8u);
    const std::string folder = Path(std::string(length, 'd'));
    const std::string package = folder + "\\" + name;
    ASSERT_EQ(package.size(), 259u);
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileA(Path("setup.exe").c_str(), package.c_str(), FALSE));

    const std::string record = Path("record.txt");
    const TEnvironment environment({{"WIZARD_RECORD", record}});
    std::string report;
    EXPECT_EQ(RunPackage(gui::Widen(package), gui::Widen(dir_), report), 0u) << report;
    const std::map<std::string, std::vector<std::string>> recorded = test::wizard_record(record);
    ASSERT_EQ(recorded.count("params"), 1u) << "the wizard did not run";
    EXPECT_EQ(CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, recorded.at("params")[3].c_str(),
                             -1, ("Source=" + package).c_str(), -1),
              CSTR_EQUAL)
        << recorded.at("params")[3];
    EXPECT_EQ(test::wizard_value(record, "exists.Source"), "1");
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// A package in a folder whose name the ANSI code page lacks ended with "Cannot
// open file C:\??????\setupB.exe"; a temporary directory of such a name with
// "Cannot create a temporary file: Invalid name". The wizard gets names it can
// open: the short forms.
TEST_F(PrimerExe, APackageAndATemporaryDirectoryBeyondTheAnsiCodePageRunTheWizard) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    const std::wstring setup_folder = L"\u30bb\u30c3\u30c8\u30a2\u30c3\u30d7";  // セットアップ
    const std::wstring temp_folder = L"\u0422\u0435\u043c\u043f";               // Темп
    struct Case {
        const char* what;
        std::wstring folder;  // of the package, below the test's directory
        std::wstring temp;    // the temporary directory, below the test's directory
    } cases[] = {
        {"the package's folder", setup_folder, L"tmp"},
        {"the temporary directory", L"plain", temp_folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.temp != L"tmp")
            UseTemporaryDirectory(c.temp);
        const std::wstring folder = gui::Widen(dir_) + L"\\" + c.folder;
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        const std::wstring package = folder + L"\\setupB.exe";
        ASSERT_TRUE(CopyFileW(gui::Widen(Path("setup.exe")).c_str(), package.c_str(), FALSE));
        const std::string record = Path(std::string("record-") + (c.temp == L"tmp" ? "a" : "b"));
        const TEnvironment environment({{"WIZARD_RECORD", record}});
        std::string report;
        EXPECT_EQ(RunPackage(package, gui::Widen(dir_), report), 0u) << report;
        for (const char* key : {"exists.Source", "exists.ReadMe", "exists.Temp"})
            EXPECT_EQ(test::wizard_value(record, key), "1") << key;
        const std::vector<std::string> params = test::wizard_record(record)["params"];
        ASSERT_GE(params.size(), 6u);
        for (const std::string& line : params)
            EXPECT_EQ(line.find('?'), std::string::npos) << line;
        EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
    }
}

// A wizard that starts itself anew and ends had its parameters file deleted
// while the new run still read it, and wizrun.exe, running, stayed behind.
TEST_F(PrimerExe, AWizardThatStartsItselfAnewKeepsItsFilesUntilTheNewRunHasEnded) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    const std::string record = Path("record.txt");
    const TEnvironment environment(
        {{"WIZARD_RECORD", record}, {"WIZARD_WAIT", Path("go")}, {"WIZARD_RELAUNCH", "1"}});
    const gui::Process primer(Quoted(Path("setup.exe")), dir_);
    ASSERT_TRUE(primer.Started());
    ASSERT_TRUE(gui::WaitUntil([&] { return !test::wizard_value(record, "waiting").empty(); }))
        << "the new run of the wizard did not start";
    const DWORD wizard = std::stoul(test::wizard_value(record, "waiting"));
    for (const char* key : {"exists.Source", "exists.ReadMe", "exists.Temp"})
        EXPECT_EQ(test::wizard_value(record, key), "1") << key;
    test::write_file(Path("go"), "");
    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code, 60000));
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(ProcessEnded(wizard)) << "primer ended before the new run";
    EXPECT_EQ(test::wizard_value(record, "after.ReadMe"), "Read me first.")
        << "the read-me, once the new run was told to go on";
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// Keys of [Languages] that name devices ("con", "com1") made language files
// that Windows opens as those devices, and the members were written to them.
TEST_F(PrimerExe, LanguageKeysThatNameDevicesAreLeftOut) {
    MakeSetupFolders("primer_test_wizard.exe");
    test::write_file(Path("setup\\wizard.ini"),
                     "[Languages]\r\ncon=Console\r\nen=English\r\ncom1=Port\r\nnul=None\r\n");
    // The setup archive holds a member for every key, which no folder on
    // Windows could hold as a file.
    {
        TFileStream file(Path("setup.arc"), fmCreate);
        TArchiveWriter writer(file, kMethodLzh);
        for (const char* name : {"wizard.ini", "wizrun.exe", "notes.txt", "en.lng"})
            writer.AddFile(std::string("<temp>\\") + name, Path(std::string("setup\\") + name));
        for (const char* name : {"con.lng", "com1.lng", "nul.lng"}) {
            TMemoryStream text;
            text.WriteBuffer("device text\r\n", 13);
            text.SetPosition(0);
            writer.AddStream(std::string("<temp>\\") + name, text, text.Size(), 0x58A10000,
                             faArchive);
        }
    }
    const test::RunResult made = test::run(
        {.argv = {gui::ProgramDirectory() + "mksetup.exe", "--setup-archive", Path("setup.arc"),
                  gui::ProgramDirectory() + "primer.exe", Path("data"), Path("setup.exe")}});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string record = Path("record.txt");
    const TEnvironment environment({{"WIZARD_RECORD", record}});
    const test::RunResult r = test::run({.argv = {Path("setup.exe")}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> files = test::wizard_record(record)["tempfile"];
    EXPECT_NE(std::find(files.begin(), files.end(), "en.lng"), files.end());
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// A message naming a long path came in one line as wide as the path, drawn
// off the screen: the box breaks it into lines.
TEST_F(PrimerExe, AnErrorThatNamesALongPathFitsItsBoxOnTheScreen) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    std::string missing = Path("missing");
    while (missing.size() < 200)
        missing += "\\no-such-directory";
    const TEnvironment environment({{"TMP", missing}, {"TEMP", missing}});
    const gui::Process primer(Quoted(Path("setup.exe")), dir_);
    ASSERT_TRUE(primer.Started());
    const HWND box = gui::WaitForWindow(primer.Id(), "Varnel Setup Utility");
    ASSERT_NE(box, nullptr);
    std::string text = gui::MessageBoxText(box);
    RECT frame{};
    GetWindowRect(box, &frame);
    gui::Answer(box, IDOK);
    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code));
    EXPECT_EQ(code, 3u);
    EXPECT_LE(frame.right - frame.left, GetSystemMetrics(SM_CXSCREEN)) << text;
    EXPECT_GE(frame.left, 0) << text;
    std::erase(text, '\n');
    EXPECT_EQ(
        text.rfind("Cannot create a temporary file: cannot make a directory in " + missing + "\\: ",
                   0),
        0u)
        << text;
}

TEST_F(PrimerExe, AFileWithoutPayloadReportsCorruptData) {
    const std::string bare = Path("bare.exe");
    ASSERT_TRUE(CopyFileA((gui::ProgramDirectory() + "primer.exe").c_str(), bare.c_str(), FALSE));
    const gui::Process primer(Quoted(bare), dir_);
    ASSERT_TRUE(primer.Started());
    const HWND form = gui::WaitForWindow(primer.Id(), "Setup");
    ASSERT_NE(form, nullptr);
    const HWND box = gui::WaitForWindow(primer.Id(), "Error");
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box), "Error reading data. Possible corrupt file.");
    gui::Answer(box, IDOK);
    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code));
    EXPECT_EQ(code, 1u) << "the exit code for corrupt data";
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

TEST_F(PrimerExe, TwoSetupsRunAtOnceEachWithItsOwnFilesAndBothInstall) {
    // The first setup's wizard waits for a sign, then installs with wizrun;
    // the second's is wizrun itself. Both setups use the same file names.
    const std::string wizrun = gui::ProgramDirectory() + "wizrun.exe";
    for (const char* setup : {"first", "second"}) {
        const std::string name = setup;
        CreateDirectoryA(Path(name).c_str(), nullptr);
        CreateDirectoryA(Path(name + "\\setup").c_str(), nullptr);
        CreateDirectoryA(Path(name + "\\data").c_str(), nullptr);
        const std::string wizard =
            name == "first" ? gui::ProgramDirectory() + "primer_test_wizard.exe" : wizrun;
        ASSERT_TRUE(CopyFileA(wizard.c_str(), Path(name + "\\setup\\wizrun.exe").c_str(), FALSE));
        test::write_file(Path(name + "\\setup\\wizard.ini"), "[Languages]\r\nen=English\r\n");
        test::write_file(Path(name + "\\setup\\notes.txt"), "notes of the " + name + " setup\r\n");
        test::write_file(Path(name + "\\setup\\en.lng"), "English\r\n");
        test::write_file(Path(name + "\\data\\readme.txt"), "data of the " + name + " setup\r\n");
        MakePackage(name + "\\setup", name + "\\data", name + "\\setup.exe");
    }

    const std::string record = Path("first\\record.txt");
    std::optional<gui::Process> first;
    {
        const TEnvironment environment({{"WIZARD_RECORD", record},
                                        {"WIZARD_WAIT", Path("first\\go")},
                                        {"WIZARD_THEN", wizrun},
                                        {"WIZRUN_TARGET", Path("first\\installed")}});
        first.emplace(Quoted(Path("first\\setup.exe")), Path("first"));
    }
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(gui::WaitUntil([&] { return !test::wizard_value(record, "waiting").empty(); }))
        << "the first wizard did not start";

    {
        const TEnvironment environment({{"WIZRUN_TARGET", Path("second\\installed")}});
        const gui::Process second(Quoted(Path("second\\setup.exe")), Path("second"));
        ASSERT_TRUE(second.Started());
        DWORD code = 99;
        ASSERT_TRUE(second.WaitExit(code, 60000));
        EXPECT_EQ(code, 0u);
    }
    EXPECT_EQ(test::read_file(Path("second\\installed\\readme.txt")),
              "data of the second setup\r\n");

    test::write_file(Path("first\\go"), "");
    DWORD code = 99;
    ASSERT_TRUE(first->WaitExit(code, 60000));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(test::wizard_value(record, "after.ReadMe"), "notes of the first setup")
        << "the first wizard's files stayed its own while the second setup ran";
    EXPECT_EQ(test::read_file(Path("first\\installed\\readme.txt")), "data of the first setup\r\n");
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

TEST_F(PrimerExe, TheEndOfTheSessionEndsTheWizardAndTheFilesGo) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");

    const std::string record = Path("record.txt");
    const TEnvironment environment({{"WIZARD_RECORD", record}, {"WIZARD_WAIT", Path("go")}});
    const gui::Process primer(Quoted(Path("setup.exe")), dir_);
    ASSERT_TRUE(primer.Started());
    ASSERT_TRUE(gui::WaitUntil([&] { return !test::wizard_value(record, "waiting").empty(); }))
        << "the wizard did not start";
    const DWORD wizard = std::stoul(test::wizard_value(record, "waiting"));
    EXPECT_FALSE(TemporaryEntries().empty()) << "the wizard's files are there while it runs";

    const HWND form = FormOf(primer.Id());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(PostMessageA(form, WM_ENDSESSION, TRUE, 0));
    DWORD code = 99;
    const bool ended = primer.WaitExit(code, 60000);
    // A wizard left running ends with its sign.
    test::write_file(Path("go"), "");
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 4u) << "the exit code for an ended session";
    EXPECT_TRUE(ProcessEnded(wizard)) << "the wizard was ended";
    EXPECT_EQ(test::wizard_value(record, "after.ReadMe"), "") << "it never saw its sign";
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// The end of the session ended the wizard alone: a new run of it that it had
// started ran on, and kept wizrun.exe in the temporary directory.
TEST_F(PrimerExe, TheEndOfTheSessionEndsWhatTheWizardStartedToo) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    const std::string record = Path("record.txt");
    const TEnvironment environment(
        {{"WIZARD_RECORD", record}, {"WIZARD_WAIT", Path("go")}, {"WIZARD_RELAUNCH", "1"}});
    const gui::Process primer(Quoted(Path("setup.exe")), dir_);
    ASSERT_TRUE(primer.Started());
    ASSERT_TRUE(gui::WaitUntil([&] { return !test::wizard_value(record, "waiting").empty(); }))
        << "the new run of the wizard did not start";
    const DWORD wizard = std::stoul(test::wizard_value(record, "waiting"));

    const HWND form = FormOf(primer.Id());
    ASSERT_NE(form, nullptr);
    ASSERT_TRUE(PostMessageA(form, WM_ENDSESSION, TRUE, 0));
    DWORD code = 99;
    const bool ended = primer.WaitExit(code, 60000);
    // Looked at before a new run left running gets its sign and ends.
    const bool wizard_ended = ProcessEnded(wizard);
    test::write_file(Path("go"), "");
    ASSERT_TRUE(ended);
    EXPECT_EQ(code, 4u) << "the exit code for an ended session";
    EXPECT_TRUE(wizard_ended) << "the new run was ended";
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// primer.exe ended with 0 whatever its wizard did. It ends with the wizard's exit code,
// taken from the wizard's process, whatever its size.
TEST_F(PrimerExe, EndsWithTheExitCodeOfItsWizard) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    for (const char* code : {"0", "7", "2", "3221225477"}) {
        SCOPED_TRACE(code);
        const test::RunResult r =
            test::run({.argv = {Path("setup.exe")},
                       .dir = dir_,
                       .env = {{"WIZARD_RECORD", Path("record.txt")}, {"WIZARD_EXIT", code}}});
        EXPECT_EQ(static_cast<DWORD>(r.exit_code), static_cast<DWORD>(std::stoul(code)));
        EXPECT_EQ(test::wizard_value(Path("record.txt"), "argc"), "2") << "the wizard ran";
        EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
    }
}

// primer.exe --extract DIR writes the setup archive's members as squeeze.exe x writes them
// (a name that Windows refuses renamed: <temp> becomes _temp_) and the data archive as
// data.sqz, and starts nothing.
TEST_F(PrimerExe, ExtractWritesTheSetupFilesAndTheDataArchiveAndStartsNothing) {
    MakeSetupFolders("primer_test_wizard.exe");
    MakePackage("setup", "data", "setup.exe");
    const std::string package = test::read_file(Path("setup.exe"));
    const std::size_t marker = package.rfind("VnL_!");
    ASSERT_NE(marker, std::string::npos);
    auto length = [&](std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value =
                value << 8 | static_cast<std::uint8_t>(package[at + static_cast<std::size_t>(i)]);
        return static_cast<std::size_t>(value);
    };
    const std::string data = package.substr(marker + 13 + length(marker + 5), length(marker + 9));
    const test::RunResult r =
        test::run({.argv = {Path("setup.exe"), "--extract", Path("made\\out")},
                   .dir = dir_,
                   .env = {{"WIZARD_RECORD", Path("record.txt")}}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::map<std::string, std::string> expected = {{"data.sqz", data}};
    for (const char* name : {"wizrun.exe", "wizard.ini", "notes.txt", "en.lng"})
        expected[std::string("_temp_/") + name] = test::read_file(Path("setup\\") + name);
    EXPECT_EQ(test::file_tree(Path("made\\out")), expected);
    EXPECT_EQ(GetFileAttributesA(Path("record.txt").c_str()), INVALID_FILE_ATTRIBUTES)
        << "no wizard ran";
    EXPECT_EQ(TemporaryEntries(), std::vector<std::string>{});
}

// The form's sizes are those of a screen of 96 pixels per inch; primer.exe is DPI-aware, so on
// a screen of 144 they are scaled by 1.5, text and all, rather than blurred by the system.
// The test sets the prefix's resolution, which every program started meanwhile would take:
// it runs as a test of its own, alone (tests/win32/CMakeLists.txt).
TEST_F(PrimerExe, TheFormIsScaledToTheScreensResolution) {
    char alone[8] = "";
    GetEnvironmentVariableA("VARNEL_SCREEN_DPI_TEST", alone, sizeof alone);
    if (std::string(alone) != "144")
        GTEST_SKIP() << "runs alone, with VARNEL_SCREEN_DPI_TEST=144";
    const gui::ScreenResolution screen(144);
    ASSERT_TRUE(screen.Ok());

    const std::string bare = Path("bare.exe");
    ASSERT_TRUE(CopyFileA((gui::ProgramDirectory() + "primer.exe").c_str(), bare.c_str(), FALSE));
    const gui::Process primer(Quoted(bare), dir_);
    ASSERT_TRUE(primer.Started());
    const HWND form = gui::WaitForWindow(primer.Id(), "Setup");
    ASSERT_NE(form, nullptr);
    RECT client{};
    GetClientRect(form, &client);
    EXPECT_EQ(client.right, 468);
    EXPECT_EQ(client.bottom, 122);
    const HWND gauge = GetWindow(GetWindow(form, GW_CHILD), GW_HWNDNEXT);
    RECT bar{};
    GetWindowRect(gauge, &bar);
    POINT corner{bar.left, bar.top};
    ScreenToClient(form, &corner);
    EXPECT_EQ(corner.x, 12);
    EXPECT_EQ(corner.y, 72);
    EXPECT_EQ(bar.right - bar.left, 446);
    EXPECT_EQ(bar.bottom - bar.top, 36);
    const HWND box = gui::WaitForWindow(primer.Id(), "Error");
    ASSERT_NE(box, nullptr);
    gui::Answer(box, IDOK);
    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code));
    EXPECT_EQ(code, 1u);
}

}  // namespace
