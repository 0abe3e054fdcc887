// mksfx_exe_test.cpp - mksfx.exe as built for Windows: it binds keldra.exe to an archive
// whose sizes follow its data (as zip writes to a pipe), and the package extracts it through
// its dialog; it packs a folder; it refuses a program that is no stub and names longer than
// keldra.exe takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keldra/dlg32.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"
#include "tests/win32/driver.h"

namespace {

// Serves both as the package's file name and as the caption by which the dialog and its closing
// box are found, so the two uses must stay equal.
const std::string kTitle = "pkg.exe";

// A ZIP archive as written to a pipe (test::ZipMember::streamed), of members made on 2025-01-01
// at 12:00.
std::string StreamedZip(std::vector<test::ZipMember> members) {
    for (test::ZipMember& m : members) {
        m.dos_time = 0x6000;
        m.dos_date = 0x5A21;
        m.streamed = true;
    }
    return test::make_zip(members);
}

class MksfxExe : public test::TempDirTest {
  protected:
    // Runs mksfx.exe in the test's directory; what it did.
    test::RunResult Mksfx(const std::string& stub, const std::string& zip,
                          const std::string& out) const {
        // Runs in the test's directory, so plain names such as in.zip resolve there, while the
        // programs themselves need full paths.
        return test::run(
            {.argv = {gui::ProgramDirectory() + "mksfx.exe", stub, zip, out}, .dir = dir_});
    }
    static std::string Keldra() { return gui::ProgramDirectory() + "keldra.exe"; }
};

TEST_F(MksfxExe, BindsKeldraToAStreamedArchiveThatThePackageExtracts) {
    const std::string text(20000, 't');
    const std::vector<test::ZipMember> members = {{"docs/deflated.txt", text + "end", 8},
                                                  {"stored.txt", "stored as it is", 0}};
    test::write_file(Path("in.zip"), StreamedZip(members));
    CreateDirectoryA(Path("pkg").c_str(), nullptr);
    // Written twice: the second package replaces the first.
    for (int i = 0; i < 2; ++i) {
        const test::RunResult r = Mksfx(Keldra(), "in.zip", "pkg\\" + kTitle);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("2 members, 20,018 bytes"), std::string::npos) << r.out;
    }

    const std::string where = Path("pkg");
    std::string command = "\"" + where + "\\" + kTitle + "\"";
    const gui::Process program(command, where);
    ASSERT_TRUE(program.Started());
    const HWND dialog = gui::WaitForWindow(program.Id(), kTitle);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    const HWND box = gui::WaitForWindow(program.Id(), kTitle, dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box), "Extraction Complete 2 files processed");
    gui::Answer(box, IDOK);
    DWORD code = 0xDEAD;
    EXPECT_TRUE(program.WaitExit(code));
    EXPECT_EQ(code, 0u);
    for (const test::ZipMember& m : members) {
        std::string name = m.name;
        for (char& c : name)
            c = c == '/' ? '\\' : c;
        EXPECT_EQ(test::read_file(where + "\\" + name), m.data) << m.name;
    }
}

// mksfx.exe packs a folder with zlib, one file after the other: a text is deflated, random
// bytes are stored, an empty directory is kept, the same folder gives the same bytes, and
// the package extracts it whole.
TEST_F(MksfxExe, PacksAFolderThatThePackageExtracts) {
    std::string random;
    std::uint32_t x = 12345;
    for (int i = 0; i < 50000; ++i) {
        x = x * 1103515245 + 12345;
        random += static_cast<char>(x >> 24);
    }
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "line " + std::to_string(i) + "\n";
    CreateDirectoryA(Path("src").c_str(), nullptr);
    CreateDirectoryA(Path("src\\docs").c_str(), nullptr);
    CreateDirectoryA(Path("src\\empty").c_str(), nullptr);
    test::write_file(Path("src\\docs\\text.txt"), text);
    test::write_file(Path("src\\random.bin"), random);
    for (const char* out : {"one.exe", "two.exe"}) {
        const test::RunResult r = Mksfx(Keldra(), "src", out);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find("4 members, 98,890 bytes (stored 3, deflated 1)"), std::string::npos)
            << r.out;
    }
    EXPECT_EQ(test::read_file(Path("one.exe")), test::read_file(Path("two.exe")));
    const std::string target = Path("out");
    const test::RunResult r =
        test::run({.argv = {Path("one.exe"), "--quiet", "--target", target}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(test::read_file(target + "\\docs\\text.txt"), text);
    EXPECT_EQ(test::read_file(target + "\\random.bin"), random);
    EXPECT_NE(GetFileAttributesA((target + "\\empty").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MksfxExe, RefusesWhatKeldraCannotTake) {
    // keldra.exe takes names of up to MAX_PATH - 1 bytes, of parts of up to 255 characters,
    // as Windows does.
    const std::string longest = std::string(127, 'd') + "/" + std::string(127, 'n') + ".txt";
    ASSERT_EQ(longest.size(), 259u);
    const std::string long_part = std::string(252, 'n') + ".txt";
    test::write_file(Path("long.zip"), StreamedZip({{longest + "x", "x", 0}}));
    test::write_file(Path("fits.zip"), StreamedZip({{longest, "x", 0}}));
    test::write_file(Path("part.zip"), StreamedZip({{long_part, "x", 0}}));
    test::write_file(Path("in.zip"), StreamedZip({{"a.txt", "a", 0}}));
    test::RunResult r = Mksfx(Keldra(), "fits.zip", "fits.exe");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = Mksfx(Keldra(), "long.zip", "long.exe");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("its name is 260 bytes long; the stub takes names of up to 259 bytes"),
              std::string::npos)
        << r.err;
    // Regression: a name whose one part Windows cannot hold was bound, and the package
    // stopped at it with "Error opening output file".
    r = Mksfx(Keldra(), "part.zip", "part.exe");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("\"" + long_part +
                         "\": a part of its name is longer than the 255 characters a file name "
                         "may have on Windows"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(GetFileAttributesA(Path("part.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    r = Mksfx(gui::ProgramDirectory() + "mksfx.exe", "in.zip", "out.exe");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("not a keldra stub of this project"), std::string::npos) << r.err;
    r = Mksfx(Keldra(), "in.zip", "IN.ZIP");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is the same file as in.zip"), std::string::npos) << r.err;
    EXPECT_EQ(GetFileAttributesA(Path("long.exe").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA(Path("out.exe").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
