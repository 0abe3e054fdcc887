// mksetup_test.cpp - the setup package builder end to end: what it binds, what it refuses and
// what it warns about.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/classes.h"
#include "squeezer/format.h"
#include "squeezer/writer.h"
#include "tests/keldra/pe_head.h"
#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;

// Runs mksetup on a small setup folder and data folder and checks the package, the messages and
// the exit code. The fixture writes an input that builds without a warning, and the tests then
// take away, damage or add one thing at a time. Make assembles the usual command line and hands it
// to Run; tests that need another output name call Run themselves. WriteSetupArchive builds
// archives for the --setup-archive option from the same setup folder, so it packs the files as
// they are at the time of the call.
class Mksetup : public tool_test::ToolTest {
  protected:
    void SetUp() override {
        // The base fixture comes first, because everything below is written under Dir().
        tool_test::ToolTest::SetUp();
        // The repeated line makes the script compress well: 10 + 50 * 25 + 7 = 1267 bytes, nearly
        // all the same. The damaged archive test depends on this, since it asserts that the wizard
        // was packed with kMethodLzh and not stored.
        std::string wizard = "#!/bin/sh\n";
        for (int i = 0; i < 50; ++i)
            wizard += "# one line of the wizard\n";
        test::write_file(Dir() / "setup" / "wizrun.exe", wizard + "exit 0\n");
        // The one language listed has its en.lng below and notes.txt is there as well, so a plain
        // run has nothing to warn about. Tests that expect an empty standard error rely on that.
        test::write_file(Dir() / "setup" / "wizard.ini", "[Languages]\nen=English\n");
        test::write_file(Dir() / "setup" / "notes.txt", "Read me.\n");
        test::write_file(Dir() / "setup" / "en.lng", "English\n");
        test::write_file(Dir() / "data" / "readme.txt", "data\n");
    }

    test::RunResult Run(const std::vector<std::string>& args) const {
        return RunProgram(MKSETUP_PATH, args);
    }
    // mksetup with the options given, primer as its stub unless another is
    // given, and setup/, data/ and package as the rest.
    test::RunResult Make(const std::vector<std::string>& options = {},
                         const std::string& stub = PRIMER_PATH) const {
        // The order is options, stub, setup folder, data folder, output. Make() gives the primer
        // path, then "setup data package"; with {"--setup-archive", "text.arc"} the archive takes
        // the folder's place, and the line is "--setup-archive text.arc", the primer path, "data
        // package".
        std::vector<std::string> args = options;
        args.push_back(stub);
        if (std::find(options.begin(), options.end(), "--setup-archive") == options.end())
            args.push_back("setup");
        args.insert(args.end(), {"data", "package"});
        return Run(args);
    }

    // A setup archive of the setup directory's files, named as mksetup names them.
    void WriteSetupArchive(const fs::path& path, const std::vector<std::string>& names) const {
        // The stream is declared before the writer that works on it, so it is destroyed after the
        // writer. Swapping the two would leave the writer with a stream already gone.
        TFileStream file(path.string(), fmCreate);
        TArchiveWriter writer(file, kMethodLzh);
        // Members are written in the order of names, under the "<temp>\" prefix that mksetup looks
        // for, as in "<temp>\wizrun.exe".
        for (const std::string& name : names)
            writer.AddFile("<temp>\\" + name, (Dir() / "setup" / name).string());
    }
};

TEST_F(Mksetup, BindsPrimerAndTheTwoArchivesAndSaysWhatItMade) {
    const test::RunResult r = Make();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The four members are the files SetUp put into setup: wizrun.exe, wizard.ini, notes.txt and
    // en.lng. Another file added there changes this count.
    EXPECT_EQ(r.out.rfind("package: setup archive 4 members, ", 0), 0u) << r.out;
    const std::string package = test::read_file(Dir() / "package");
    const std::string primer = test::read_file(PRIMER_PATH);
    // An ASSERT, because substr below throws when its start lies past the end of a package that is
    // too short.
    ASSERT_GT(package.size(), primer.size() + 13);
    // The stub must be carried over unchanged, with the payload's marker following directly at the
    // offset that equals the stub's size.
    EXPECT_EQ(package.substr(0, primer.size()), primer);
    EXPECT_EQ(package.substr(primer.size(), 5), "VnL_!");
    EXPECT_NE(fs::status(Dir() / "package").permissions() & fs::perms::owner_exec, fs::perms::none);
}

// Two runs over the same folders give the same package, byte for byte, as squeeze a and mksfx
// give the same archives.
TEST_F(Mksetup, WritesTheSameBytesForTheSameInput) {
    ASSERT_EQ(Make().exit_code, 0);
    // Moving the first package away makes the second run create its own; otherwise a run that
    // wrote nothing would compare a file with itself.
    fs::rename(Dir() / "package", Dir() / "first");
    ASSERT_EQ(Make().exit_code, 0);
    EXPECT_EQ(test::read_file(Dir() / "package"), test::read_file(Dir() / "first"));
}

// Packages that could not run were made with exit 0: a setup folder without
// the wizard (the package then ended with 2 in silence), /etc/passwd as the
// setup archive, and keldra as the stub.
TEST_F(Mksetup, RefusesWhatCouldNotRunAndMakesNothing) {
    test::write_file(Dir() / "text.arc", "This is no archive, but it is long enough for one.\n");
    // 200000 bytes is longer than the offset 170000, so this file passes the length check and is
    // refused only for the missing marker. short.exe, with 2 bytes, stops at the length check.
    test::write_file(Dir() / "zeros.exe", std::string(200000, '\0'));
    test::write_file(Dir() / "short.exe", "MZ");
    WriteSetupArchive(Dir() / "no-wizard.arc", {"wizard.ini", "notes.txt"});
    WriteSetupArchive(Dir() / "no-config.arc", {"wizrun.exe", "notes.txt"});
    WriteSetupArchive(Dir() / "damaged.arc", {"wizard.ini", "wizrun.exe"});
    std::string damaged = test::read_file(Dir() / "damaged.arc");
    // The name follows directly after its member's fixed header, so stepping back
    // kMemberHeaderSize from it gives the start of the header. Byte 16 there is the method, and
    // the checksum begins at byte 17.
    const std::size_t name = damaged.find("<temp>\\wizrun.exe");
    ASSERT_NE(name, std::string::npos);
    ASSERT_EQ(damaged[name - kMemberHeaderSize + 16], kMethodLzh) << "stored: no checksum test";
    // Flipping one bit always changes the checksum, whatever its value was. The packed data stays
    // intact, so the only thing wrong is that the two disagree.
    damaged[name - kMemberHeaderSize + 17] ^= 0x01;  // its checksum
    test::write_file(Dir() / "damaged.arc", damaged);
    // A finished package serves as the stub of a later case. It is renamed because the cases below
    // require that no file called package exists after a refusal.
    ASSERT_EQ(Make().exit_code, 0);
    fs::rename(Dir() / "package", Dir() / "made.exe");

    struct Case {
        const char* what;
        std::vector<std::string> options;
        std::string stub;
        std::string message;
    } cases[] = {
        // keldra is refused for the first reason that holds: the shipped stub is held below
        // 128 KiB and ends before the search would begin; one built with sanitizers is longer.
        {"keldra as the stub",
         {},
         KELDRA_PATH,
         std::string(KELDRA_PATH) +
             (fs::file_size(KELDRA_PATH) > 170000
                  ? " is not a primer program: it holds no copy of the payload marker below "
                    "offset 170000"
                  : " is not a primer program: it is no longer than the offset 170000")},
        {"a long file without the marker",
         {},
         "zeros.exe",
         "zeros.exe is not a primer program: it holds no copy of the payload marker"},
        {"a short file",
         {},
         "short.exe",
         "short.exe is not a primer program: it is no longer than the offset 170000"},
        {"a package as the stub", {}, "made.exe", "made.exe holds a payload already"},
        {"a missing stub", {}, "none.exe", "cannot read none.exe: "},
        {"a text as the setup archive",
         {"--setup-archive", "text.arc"},
         PRIMER_PATH,
         "primer cannot read the setup archive text.arc: Can't recognize compressed file header"},
        {"a setup archive with a damaged wizard",
         {"--setup-archive", "damaged.arc"},
         PRIMER_PATH,
         "primer cannot read the setup archive damaged.arc: <temp>\\wizrun.exe: Bad checksum"},
        {"a setup archive without the wizard",
         {"--setup-archive", "no-wizard.arc"},
         PRIMER_PATH,
         "the setup archive no-wizard.arc holds no <temp>\\wizrun.exe: a setup needs the wizard "
         "program wizrun.exe and its configuration wizard.ini"},
        {"a setup archive without the configuration",
         {"--setup-archive", "no-config.arc"},
         PRIMER_PATH,
         "the setup archive no-config.arc holds no <temp>\\wizard.ini"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = Make(c.options, c.stub);
        EXPECT_EQ(r.exit_code, 1);
        // Only the beginning is compared, since several expected messages stop early: "cannot read
        // none.exe: " leaves out the system's reason that follows.
        EXPECT_EQ(r.err.rfind("mksetup: " + c.message, 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(Dir() / "package"));
    }
    // Each round takes one required file out of the setup folder and puts it back at the end, so
    // the second round lacks wizard.ini alone and cannot be refused for the wizard.
    for (const char* required : {"wizrun.exe", "wizard.ini"}) {
        SCOPED_TRACE(required);
        fs::rename(Dir() / "setup" / required, Dir() / required);
        const test::RunResult r = Make();
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "mksetup: setup holds no " + std::string(required) +
                             ": a setup needs the wizard program wizrun.exe and its configuration "
                             "wizard.ini\n");
        EXPECT_FALSE(fs::exists(Dir() / "package"));
        fs::rename(Dir() / required, Dir() / "setup" / required);
    }
}

TEST_F(Mksetup, RefusesToWriteThePackageOverWhatItIsMadeOf) {
    // The stub here is a copy, because the first case names it as the output. Were the refusal to
    // fail, only the copy would be overwritten and not the built primer that other tests use.
    fs::copy_file(PRIMER_PATH, Dir() / "primer");
    WriteSetupArchive(Dir() / "setup.arc", {"wizard.ini", "wizrun.exe"});
    const std::string stub = test::read_file(Dir() / "primer");
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {"STUB", {"primer", "setup", "data", "primer"}, "OUT primer is STUB"},
        {"the setup archive",
         {"--setup-archive", "setup.arc", "primer", "data", "setup.arc"},
         "OUT setup.arc is the setup archive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Run instead of Make, which would name package as the output.
        const test::RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err.rfind("mksetup: " + c.message, 0), 0u) << r.err;
    }
    // The exit code alone would not show a stub that was opened for writing and emptied before the
    // refusal, so its bytes are compared as well.
    EXPECT_EQ(test::read_file(Dir() / "primer"), stub);
}

// A signed stub would carry its certificate table in front of the payload. primer gets a
// Windows program's headers in place of its first bytes, once with a certificate table and
// once without.
// Regression: OUT was emptied in place before the package was written into it, so a run that
// could not write it whole lost the package that was there, and a package made again through
// a hard link changed the file of the other name as well.
TEST_F(Mksetup, APackageThatCannotBeWrittenLeavesTheOneThereAsItWas) {
    const std::string released = "the package of the last release";
    test::write_file(Dir() / "package", released);
    fs::create_hard_link(Dir() / "package", Dir() / "released");
    // A file size limit far below primer's: with SIGXFSZ ignored the write fails (EFBIG).
    const test::RunResult r =
        RunProgram("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" \"$@\"", MKSETUP_PATH,
                               PRIMER_PATH, "setup", "data", "package"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "mksetup: cannot write package: " +
                         std::make_error_code(std::errc::file_too_large).message() + "\n");
    EXPECT_EQ(test::read_file(Dir() / "package"), released);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Dir()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"data", "package", "released", "setup"}));

    ASSERT_EQ(Make().exit_code, 0);
    const std::string primer = test::read_file(PRIMER_PATH);
    EXPECT_EQ(test::read_file(Dir() / "package").substr(0, primer.size()), primer);
    EXPECT_EQ(test::read_file(Dir() / "released"), released) << "the other name's file changed";
}

// A signed stub would carry its certificate table in front of the payload. primer gets a
// Windows program's headers in place of its first bytes, once with a certificate table and
// once without.
TEST_F(Mksetup, RefusesASignedStubAndSaysToSignThePackageInstead) {
    const std::string primer = test::read_file(PRIMER_PATH);
    for (const bool is_signed : {false, true}) {
        SCOPED_TRACE(is_signed ? "signed" : "unsigned");
        // With the flag set the headers name a table of 0x5A8 (1448) bytes at offset 0x40000
        // (262144); without it both fields are 0, which in a Windows program means there is no
        // table.
        const std::string head = pe_head::Make({.certificate_offset = is_signed ? 0x40000u : 0u,
                                                .certificate_size = is_signed ? 0x5A8u : 0u});
        // The headers replace as many bytes as they are long, so the file keeps its length and the
        // rest of primer stays at its old offsets, including the marker that mksetup searches for.
        test::write_file(Dir() / "primer.exe", head + primer.substr(head.size()));
        // The unsigned round comes first and leaves a package, which would make the signed round's
        // check for no package fail. On the first round there is nothing to remove, and remove
        // then just returns false.
        fs::remove(Dir() / "package");
        const test::RunResult r = Make({}, "primer.exe");
        // The unsigned round is the control: the same headers without a table are accepted, so the
        // refusal is due to the table and not to the replaced bytes.
        if (!is_signed) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  "mksetup: primer.exe is signed already (it carries a certificate table): make "
                  "the package from the unsigned program and sign the finished package "
                  "instead\n");
        EXPECT_FALSE(fs::exists(Dir() / "package"));
    }
}

TEST_F(Mksetup, WarnsAboutAMissingReadMeAndLanguageFile) {
    fs::remove(Dir() / "setup" / "notes.txt");
    test::write_file(Dir() / "setup" / "wizard.ini",
                     "[Languages]\nen=English\nde=Deutsch\n..\\up=outside\n");
    const test::RunResult r = Make();
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err,
              "mksetup: warning: setup holds no notes.txt, the read-me that the wizard is told of\n"
              "mksetup: warning: wizard.ini lists the language de, but setup holds no de.lng\n"
              "mksetup: warning: the language ..\\up of wizard.ini is no plain file name: primer "
              "expands no file for it\n");
    EXPECT_TRUE(fs::exists(Dir() / "package"));

    // The archive packs the wizard.ini rewritten above, so it lists de too while holding neither
    // de.lng nor notes.txt. The warnings must then name the archive and the member, as in
    // "<temp>\de.lng", and not the folder.
    WriteSetupArchive(Dir() / "setup.arc", {"wizard.ini", "wizrun.exe", "en.lng"});
    const test::RunResult from_archive = Make({"--setup-archive", "setup.arc"});
    EXPECT_EQ(from_archive.exit_code, 0) << from_archive.err;
    EXPECT_NE(from_archive.err.find("warning: the setup archive setup.arc holds no "
                                    "<temp>\\notes.txt"),
              std::string::npos)
        << from_archive.err;
    EXPECT_NE(from_archive.err.find("but the setup archive setup.arc holds no <temp>\\de.lng"),
              std::string::npos)
        << from_archive.err;
}

// A file whose name holds a backslash made the package fail.
TEST_F(Mksetup, SkipsADataFileWhosePathHoldsABackslashAndMakesThePackage) {
    // On a POSIX host the backslash is an ordinary character, so this is one file called
    // "odd\name.txt" directly in data. As a member name it would read as name.txt in a directory
    // odd.
    test::write_file(Dir() / "data" / "odd\\name.txt", "odd");
    const test::RunResult r = Make();
    // Exit code 1 does not mean here that nothing was made: the skipped file is reported by the
    // code, and the package is still written with the remaining readme.txt. A caller that needs to
    // know whether a package exists must look for the file.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("mksetup: skipping data/odd\\name.txt: a backslash in its path would "
                         "separate directories in its member name\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("mksetup: 1 file skipped; the package holds the rest"), std::string::npos);
    EXPECT_TRUE(fs::exists(Dir() / "package"));
}

// A link b-link.txt to a.txt was stored as a second a.txt and never installed, a link to
// ../outside.txt became the member ..\outside.txt, and a dangling link or a FIFO was dropped
// without a word. Members are named by their paths in the folder, a link to a file is
// archived as that file, and what is no file is skipped with a message.
TEST_F(Mksetup, ArchivesLinksToFilesUnderTheirOwnNamesAndSaysWhatItSkips) {
    const fs::path data = Dir() / "data";
    test::write_file(data / "a.txt", "a");
    test::write_file(data / "sub" / "c.txt", "c");
    test::write_file(Dir() / "outside.txt", "outside");
    fs::create_symlink("a.txt", data / "b-link.txt");
    fs::create_symlink("../outside.txt", data / "up.txt");
    fs::create_symlink("none.txt", data / "dangling.txt");
    fs::create_directory_symlink("sub", data / "dirlink");
    ASSERT_EQ(::mkfifo((data / "pipe").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((Dir() / "setup" / "pipe").c_str(), 0600), 0);
    const test::RunResult r = Make();
    EXPECT_EQ(r.exit_code, 1);
    for (const char* said : {"mksetup: skipping data/dangling.txt: a symbolic link to nothing\n",
                             "mksetup: skipping data/dirlink: a symbolic link to a directory is "
                             "not followed\n",
                             "mksetup: skipping data/pipe: not a regular file\n",
                             "mksetup: skipping setup/pipe: not a regular file\n",
                             "mksetup: 4 files skipped; the package holds the rest\n"})
        EXPECT_NE(r.err.find(said), std::string::npos) << r.err;

    // The data archive, behind the marker, its two lengths and the setup archive, expanded.
    const std::string package = test::read_file(Dir() / "package");
    const std::size_t payload = test::read_file(PRIMER_PATH).size();
    ASSERT_GT(package.size(), payload + 13);
    auto length = [&](std::size_t at) {
        return static_cast<std::size_t>(static_cast<unsigned char>(package[at])) |
               static_cast<std::size_t>(static_cast<unsigned char>(package[at + 1])) << 8 |
               static_cast<std::size_t>(static_cast<unsigned char>(package[at + 2])) << 16 |
               static_cast<std::size_t>(static_cast<unsigned char>(package[at + 3])) << 24;
    };
    const std::size_t setup_size = length(payload + 5);
    const std::size_t data_size = length(payload + 9);
    test::write_file(Dir() / "data.sqz", package.substr(payload + 13 + setup_size, data_size));
    const test::RunResult x = RunProgram(SQUEEZE_PATH, {"x", "data.sqz", "-d", "installed"});
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(test::file_tree(Dir() / "installed"),
              (std::map<std::string, std::string>{{"a.txt", "a"},
                                                  {"b-link.txt", "a"},
                                                  {"readme.txt", "data\n"},
                                                  {"sub/c.txt", "c"},
                                                  {"up.txt", "outside"}}));
}

}  // namespace
