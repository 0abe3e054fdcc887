// primer_exe_test.cpp - primer.exe with a package made by mksetup, driven as
// a user would see it: its form, the wizard it starts and waits for, the
// temporary files it leaves (none), and its report on a file without payload.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tests/platform/temp_dir.h"
#include "tests/win32/driver.h"

namespace {

std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Write(const std::string& path, const std::string& contents) {
    std::ofstream(path, std::ios::binary) << contents;
}

std::string Quoted(const std::string& path) {
    std::string quoted = path;
    quoted.insert(quoted.begin(), '"');
    quoted.push_back('"');
    return quoted;
}

// The variables that name the system's temporary directory.
constexpr const char* kTempVariables[] = {"TMP", "TEMP"};

// The files in the system's temporary directory that primer makes there:
// its archive copy and parameters file ("VNX..."), and the wizard's files.
std::vector<std::string> PrimerTemporaryFiles() {
    static const char* const kWizardFiles[] = {"wizrun.exe", "wizard.ini", "notes.txt", "en.lng"};
    char directory[MAX_PATH];
    GetTempPathA(MAX_PATH, directory);
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    const HANDLE search = FindFirstFileA((std::string(directory) + "*").c_str(), &data);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = data.cFileName;
        const bool wizard =
            std::any_of(std::begin(kWizardFiles), std::end(kWizardFiles),
                        [&](const char* file) { return lstrcmpiA(file, name.c_str()) == 0; });
        if (wizard || CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, name.c_str(), 3, "VNX",
                                     3) == CSTR_EQUAL)
            names.push_back(name);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

class PrimerExe : public TempDirTest {
  protected:
    // Each test gives primer a temporary directory of its own (the programs it
    // starts inherit TMP and TEMP), so that tests running side by side never
    // count each other's temporary files.
    void SetUp() override {
        TempDirTest::SetUp();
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
        TempDirTest::TearDown();
    }

    // Runs a program of the build to its end; its exit code, or -1.
    static long Run(const std::string& command_line) {
        const gui::Process program(command_line);
        DWORD code = 0;
        return program.Started() && program.WaitExit(code, 60000) ? static_cast<long>(code) : -1;
    }

  private:
    std::string saved_[std::size(kTempVariables)];
};

TEST_F(PrimerExe, ShowsItsFormRunsTheWizardAndLeavesNoTemporaryFile) {
    // The setup archive: the wizard with its configuration, read-me and
    // language file, and enough other data that the copy takes a while.
    CreateDirectoryA(Path("setup").c_str(), nullptr);
    CreateDirectoryA(Path("data").c_str(), nullptr);
    CreateDirectoryA(Path("data\\docs").c_str(), nullptr);
    ASSERT_TRUE(CopyFileA((gui::ProgramDirectory() + "wizrun.exe").c_str(),
                          Path("setup\\wizrun.exe").c_str(), FALSE));
    Write(Path("setup\\wizard.ini"), "[Languages]\r\nen=English\r\n");
    Write(Path("setup\\notes.txt"), "Read me first.\r\n");
    Write(Path("setup\\en.lng"), "English\r\n");
    std::mt19937 random(1);
    std::string filler(16 << 20, '\0');
    for (char& c : filler)
        c = static_cast<char>(random());
    Write(Path("setup\\filler.bin"), filler);
    Write(Path("data\\readme.txt"), "installed text\r\n");
    Write(Path("data\\docs\\guide.txt"), "a guide\r\n");
    const std::string package = Path("setup.exe");
    ASSERT_EQ(Run(Quoted(gui::ProgramDirectory() + "mksetup.exe") + " " +
                  Quoted(gui::ProgramDirectory() + "primer.exe") + " " + Quoted(Path("setup")) +
                  " " + Quoted(Path("data")) + " " + Quoted(package)),
              0);

    const std::vector<std::string> before = PrimerTemporaryFiles();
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
    EXPECT_TRUE(gui::WaitUntil([&] {
        const std::string shown = gui::WindowText(gauge);
        return !shown.empty() && shown != "0%";
    })) << "the gauge never left 0%";
    // Held still for a moment, so that the picture shows the form mid-copy.
    if (primer.Suspend()) {
        EXPECT_TRUE(gui::SaveScreenContents(form, gui::ScreenshotDirectory() + "primer.png"));
        primer.Resume();
    }

    DWORD code = 99;
    ASSERT_TRUE(primer.WaitExit(code, 60000));
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(Contents(Path("installed\\readme.txt")), "installed text\r\n");
    EXPECT_EQ(Contents(Path("installed\\docs\\guide.txt")), "a guide\r\n");
    EXPECT_EQ(PrimerTemporaryFiles(), before) << "a temporary file was left behind";
}

TEST_F(PrimerExe, AFileWithoutPayloadReportsCorruptData) {
    const std::string bare = Path("bare.exe");
    ASSERT_TRUE(CopyFileA((gui::ProgramDirectory() + "primer.exe").c_str(), bare.c_str(), FALSE));
    const std::vector<std::string> before = PrimerTemporaryFiles();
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
    EXPECT_EQ(PrimerTemporaryFiles(), before);
}

}  // namespace
