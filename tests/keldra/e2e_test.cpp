// e2e_test.cpp - the built stub with archives bound to it, run with scripted input.
//
// Each test binds an archive (a real one, one made with zip or Python's zipfile, or one made
// byte by byte) to the stub, runs the package in a fresh directory with the answers on stdin
// and checks what it printed, its exit code, and the tree, bytes and times it left.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/keldra/support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"

namespace {

namespace fs = std::filesystem;

// The last line of a run that extracted no file. It comes with exit code 0 when there was nothing
// to extract, and with 2 when an encrypted member was left out.
constexpr const char* NOTHING = "package: Nothing Extracted - Bound Zip File Not Present";

// The count n takes in members that were refused with a question, but neither encrypted members
// nor directories. A run of one unsupported and one good member therefore ends with 2, and a
// single file still reads "1 files".
std::string complete(int n) {
    return "package: Extraction Complete " + std::to_string(n) + " files processed";
}

// The last lines of the run's output, as many as expected has, joined by line ends: the
// message a run ended with, and for an error the line below it that names the member.
std::string last_lines(const test::RunResult& r, const std::string& expected) {
    const std::vector<std::string> lines = r.lines();
    const std::size_t n =
        1 + static_cast<std::size_t>(std::count(expected.begin(), expected.end(), '\n'));
    std::string tail;
    for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) {
        tail += (tail.empty() ? "" : "\n") + lines[i];
    }
    return tail;
}

// Runs the package in the test's directory, which is also its default target. Files of an earlier
// run stay there, so a test that runs twice removes them first, or the second run's tree would
// prove nothing.
class Package : public test::CurrentDirTest {
  protected:
    // Binds zip to the stub as dir_/package (or as path) and runs it from dir_.
    test::RunResult run(const std::string& zip, const std::string& input = "") {
        // Replaces the package of an earlier run. With the default empty input, each question
        // meets the end of input and takes its default: OK in the dialog, Yes to going on.
        make_package(HostPath("package"), zip);
        return run_program({HostPath("package")}, input, dir_);
    }

    // Every entry below dir_ but the package, relative, directories with a trailing "/".
    std::vector<std::string> tree() const {
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(dir_)) {
            std::string rel = fs::relative(e.path(), dir_).string();
            // Leaves out the package at the top alone; an extracted file of that name in a
            // subdirectory would still be listed.
            if (rel == "package") {
                continue;
            }
            entries.push_back(rel + (e.is_directory() ? "/" : ""));
        }
        // A directory iterator promises no order, and the tests compare whole lists.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // Runs a script of the POSIX shell in dir_ (making archives with zip or python3).
    void shell(const std::string& script) {
        const test::RunResult r = test::run({.argv = {"/bin/sh", "-c", script}, .dir = dir_});
        // A fatal assertion in a helper leaves just the helper: the calling test goes on and fails
        // again at the archive that was not made.
        ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
    }
};

// The file name a stored name becomes: UTF-8 as it is, code page 437 turned into UTF-8.
std::string file_name_of(const test::ZipEntry& e) {
    if ((e.member.flags & 0x800) != 0) {
        return e.name;
    }
    iconv_t cd = iconv_open("UTF-8", "CP437");
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string in = e.name;
    std::string out(in.size() * 4, '\0');
    char* src = in.data();
    char* dst = out.data();
    std::size_t src_left = in.size();
    std::size_t dst_left = out.size();
    EXPECT_NE(iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<std::size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - dst_left);
    return out;
}

// Real archives --------------------------------------------------------------------------------

std::vector<std::string> fixture_archives() {
    std::vector<std::string> names;
    // Without the fixtures no test is instantiated, which GoogleTest reports as a failure.
    std::error_code error;
    // With an error code, a missing directory gives an empty list where the plain form would
    // throw. This list is needed to register the tests, before there is a test that could report
    // an exception.
    for (const auto& e : fs::directory_iterator(fixture_dir() + "/zip-legacy", error)) {
        if (e.path().extension() == ".zip") {
            names.push_back(e.path().filename().string());
        }
    }
    // Sorted, so that the tests have the same order on every file system.
    std::sort(names.begin(), names.end());
    return names;
}

// The parameter is the file name of one fixture, so each archive becomes a test of its own and a
// failure names it.
class RealArchive : public Package, public ::testing::WithParamInterface<std::string> {};

// Every member arrives with its size, CRC-32 and time; encrypted members are skipped (end of
// input answers Yes to going on without them), and the exit code then says so.
TEST_P(RealArchive, ExtractsEveryMemberWithItsBytesAndTime) {
    const std::string zip = test::read_file(fixture_dir() + "/zip-legacy/" + GetParam());
    const test::RunResult r = run(zip);
    const std::vector<test::ZipEntry> entries = test::read_zip(zip);
    EXPECT_FALSE(entries.empty()) << "no central directory";
    const bool any_encrypted =
        std::any_of(entries.begin(), entries.end(),
                    [](const test::ZipEntry& e) { return (e.member.flags & 1) != 0; });
    ASSERT_EQ(r.exit_code, any_encrypted ? 2 : 0) << r.out;
    int extracted = 0;
    for (const test::ZipEntry& e : entries) {
        SCOPED_TRACE(e.name);
        const std::string path = HostPath(file_name_of(e));
        if ((e.member.flags & 1) != 0) {
            EXPECT_TRUE(r.has_line(e.name + ": Encrypted File Continue?")) << r.out;
            EXPECT_FALSE(fs::exists(path));
            continue;
        }
        ++extracted;
        const std::string data = test::read_file(path);
        EXPECT_EQ(data.size(), e.member.size);
        EXPECT_EQ(test::zip_crc(data), e.member.crc32);
        EXPECT_EQ(test::mtime_of(path), dos_time_in_test_tz(e.dos_date, e.dos_time));
    }
    EXPECT_TRUE(r.has_line(extracted != 0 ? complete(extracted) : NOTHING)) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RealArchive, ::testing::ValuesIn(fixture_archives()),
                         [](const ::testing::TestParamInfo<std::string>& param) {
                             // Drops the four characters of ".zip" and replaces what GoogleTest
                             // does not allow in a test name, so "a-b.zip" becomes a_b. Two
                             // fixtures must not become equal this way, since GoogleTest refuses
                             // duplicate names.
                             std::string name = param.param.substr(0, param.param.size() - 4);
                             std::replace_if(
                                 name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                                 '_');
                             return name;
                         });

// Archives made by tools ------------------------------------------------------------------------

TEST_F(Package, ZipToolArchiveWithAndWithoutDirectoryMembers) {
    // With -r zip stores a member for each directory, with -D it stores none. The directories on
    // the way to a file must be made in both cases.
    for (const char* options : {"-r", "-r -D"}) {
        SCOPED_TRACE(options);
        shell(
            "rm -rf src out.zip && mkdir -p src/docs/deep/er src/empty && "
            "seq 1 30000 > src/docs/deep/er/numbers.txt && echo top > src/top.txt && "
            "head -c 100000 /dev/urandom > src/docs/random.bin && "
            "cd src && zip -q " +
            std::string(options) +
            " ../out.zip . && cd .. && "
            "mkdir run");
        // The package gets a directory of its own, so that the extracted docs and top.txt are
        // compared with those in src and do not mix with them.
        make_package(HostPath("run/package"), test::read_file(HostPath("out.zip")));
        const test::RunResult r = run_program({HostPath("run/package")}, "", HostPath("run"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // Three files, in both rounds: the directory members that -r adds are not counted.
        EXPECT_TRUE(r.has_line(complete(3))) << r.out;
        for (const char* file : {"top.txt", "docs/random.bin", "docs/deep/er/numbers.txt"}) {
            EXPECT_EQ(test::read_file(HostPath(std::string("run/") + file)),
                      test::read_file(HostPath(std::string("src/") + file)))
                << file;
        }
        // No file lies in empty, so it can come from its own member alone: it must exist after -r
        // and must be missing after -r -D.
        EXPECT_EQ(fs::is_directory(HostPath("run/empty")), std::string(options) == "-r");
        // The script above makes run with a plain mkdir, which would fail in the second round if
        // the directory were still there.
        shell("rm -rf run");
    }
}

TEST_F(Package, PythonArchiveKeepsEveryPathBelowTheTarget) {
    // Backslashes pass through two readers on their way to Python: four in this source are two in
    // the script, and the shell's double quotes turn those into one. Python keeps it, since
    // neither \. nor \w is an escape in a string.
    shell(
        "mkdir target && python3 -c \"\n"
        "import zipfile\n"
        "z = zipfile.ZipFile('py.zip', 'w')\n"
        "def add(name, data, method=zipfile.ZIP_DEFLATED):\n"
        "    i = zipfile.ZipInfo(name, date_time=(2019, 11, 28, 23, 45, 10))\n"
        "    i.compress_type = method\n"
        "    z.writestr(i, data)\n"
        "add('C:/drive/d.txt', 'drive')\n"
        "add('/lead/l.txt', 'lead', zipfile.ZIP_STORED)\n"
        "add('../../up.txt', 'up')\n"
        "add('a/../../b/../c.txt', 'c')\n"
        "add('D:..\\\\..\\\\win.txt', 'win')\n"
        "add('x/C:../C:../colon.txt', 'colon')\n"
        "add('\\u00fcber/gr\\u00fc\\u00df.txt', 'utf8')\n"
        "z.close()\n\"");
    make_package(HostPath("target/package"), test::read_file(HostPath("py.zip")));
    const test::RunResult r = run_program({HostPath("target/package")}, "", HostPath("target"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.has_line(complete(7))) << r.out;
    // A leading drive or slash is dropped, and so is each "..", without taking back the level
    // before it: a/../../b/../c.txt becomes a/b/c.txt, not c.txt. A colon further down becomes
    // "_", and "C_.." is then an ordinary name.
    const std::map<std::string, std::string> expected = {
        {"drive/d.txt", "drive"},
        {"lead/l.txt", "lead"},
        {"up.txt", "up"},
        {"a/b/c.txt", "c"},
        {"win.txt", "win"},
        {"x/C_../C_../colon.txt", "colon"},
        {"\xC3\xBC"
         "ber/gr\xC3\xBC\xC3\x9F.txt",
         "utf8"},
    };
    for (const auto& [name, data] : expected) {
        EXPECT_EQ(test::read_file(HostPath("target/" + name)), data) << name;
        // The date packs the years since 1980, the month and the day, so 39, 11 and 28 are
        // 2019-11-28. The time counts seconds in twos: 5 stands for the 10 of 23:45:10.
        EXPECT_EQ(test::mtime_of(HostPath("target/" + name)),
                  dos_time_in_test_tz((39 << 9) | (11 << 5) | 28, (23 << 11) | (45 << 5) | 5));
    }
    // Nothing appeared beside the target.
    std::vector<std::string> top;
    // A ".." that was followed would have put up.txt or another file here, one level above the
    // target.
    for (const auto& e : fs::directory_iterator(dir_)) {
        top.push_back(e.path().filename().string());
    }
    std::sort(top.begin(), top.end());
    EXPECT_EQ(top, (std::vector<std::string>{"py.zip", "target"}));
    // The listing shows the name as stored, with its leading slash, although the file lands in
    // lead/l.txt.
    EXPECT_TRUE(r.has_line("Size:           4 Compressed:           4 Component: /lead/l.txt"))
        << r.out;
}

// Archives written to a pipe: zip -0 gives sizes but no CRC-32 in the local headers, Python's
// zipfile on a stream it cannot seek gives neither, zip's deflated members give no
// compressed size. Each is decided before its file is touched.
TEST_F(Package, ArchivesWrittenToAPipe) {
    struct Case {
        const char* what;
        std::string command;  // makes pipe.zip from the files in src
        int exit_code;
        std::string last_line;
        bool extracted;  // first.txt and second.txt arrive (else first.txt keeps "old")
    };
    const std::string python =
        "python3 -c \"\n"
        "import io, zipfile\n"
        "class Pipe(io.RawIOBase):\n"
        "    def __init__(self, f): self.f = f\n"
        "    def writable(self): return True\n"
        "    def write(self, b): return self.f.write(b)\n"
        "with open('../pipe.zip', 'wb') as f:\n"
        "    z = zipfile.ZipFile(Pipe(f), 'w', zipfile.ZIP_STORED)\n"
        "    z.write('first.txt'); z.write('second.txt'); z.close()\n"
        "\"";
    const Case cases[] = {
        {"zip -0", "zip -q -0 - first.txt second.txt | cat > ../pipe.zip", 0, complete(2), true},
        // Both members are refused (the end of input answers Yes to going on).
        {"python", python, 2, complete(2), false},
        {"zip", "zip -q - first.txt second.txt | cat > ../pipe.zip", 1,
         "package: File type not supported\npackage: first.txt", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell(
            "rm -rf src run pipe.zip && mkdir src run && cd src && echo 'hello world' > "
            "first.txt && seq 1 1000 > second.txt && " +
            c.command);
        test::write_file(HostPath("run/first.txt"), "old");
        make_package(HostPath("run/package"), test::read_file(HostPath("pipe.zip")));
        const test::RunResult r = run_program({HostPath("run/package")}, "", HostPath("run"));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(last_lines(r, c.last_line), c.last_line) << r.out;
        if (c.extracted) {
            EXPECT_EQ(test::read_file(HostPath("run/first.txt")),
                      test::read_file(HostPath("src/first.txt")));
            EXPECT_EQ(test::read_file(HostPath("run/second.txt")),
                      test::read_file(HostPath("src/second.txt")));
        } else {
            EXPECT_EQ(test::read_file(HostPath("run/first.txt")), "old");
            EXPECT_FALSE(fs::exists(HostPath("run/second.txt")));
        }
    }
}

// Hand-made archives ------------------------------------------------------------------------------

TEST_F(Package, ListingAndExtractionLinesAndTheDialog) {
    fs::create_directory(HostPath("sub"));
    const test::RunResult r =
        run(test::make_zip({{.name = "ONE.TXT", .data = "one"},
                            {.name = "DIR/TWO.TXT", .data = std::string(5000, 't'), .method = 8},
                            {.name = "LOCKED.TXT", .data = "x", .flags = 1}}));
    ASSERT_EQ(r.exit_code, 2) << r.out;
    const std::vector<std::string> expected = {
        "package",
        "This Self Extracting  File will be Unzipped To The Target Directory Shown Below.",
        "If you want to set a different target directory, use the listbox on the right to "
        "select it. You can also use the make directory option below then select it with the "
        "lisbox. ",
        "Select OK to begin.                          Choose Cancel to exit.",
        "Target Directory: " + dir_,
        "New Directory Name:",
        "Original:    5004         Compressed:      37   Ratio: 100%                    3 "
        "Files \xC3\xB8 Marks encrypted files - Not Supported",
        "Size:           3 Compressed:           3 Component: ONE.TXT",
        "Size:        5000 Compressed:          21 Component: DIR/TWO.TXT",
        "Size:           1 Compressed:           1 Component:\xC3\xB8LOCKED.TXT",
        "Original:    5004         Compressed:      25   Ratio: 100%                    3 "
        "Files \xC3\xB8 Marks encrypted files - Not Supported",
        "[..]",
        "[sub]",
        "[-c-]",
        "Command (ok, cancel, cd ENTRY, mkdir NAME, help) [ok]:",
        " ONE.TXT ",
        " DIR/TWO.TXT ",
        "LOCKED.TXT: Encrypted File Continue?",
        "(yes/no) [yes]:",
        "package: Extraction Complete 2 files processed",
    };
    const std::vector<std::string> lines = r.lines();
    ASSERT_GE(lines.size(), expected.size()) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        if (i == 6 || i == 10) {
            // The totals line's sizes depend on zlib's output; its shape does not.
            EXPECT_EQ(lines[i].substr(0, 9), "Original:") << lines[i];
            EXPECT_NE(lines[i].find("3 Files \xC3\xB8 Marks encrypted files - Not Supported"),
                      std::string::npos)
                << lines[i];
            continue;
        }
        if (i == 8) {
            EXPECT_EQ(lines[i].substr(0, 29), expected[i].substr(0, 29));
            continue;
        }
        EXPECT_EQ(lines[i], expected[i]) << i;
    }
    EXPECT_EQ(lines.size(), expected.size()) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"DIR/", "DIR/TWO.TXT", "ONE.TXT", "sub/"}));
}

// A member that begins past 4 GiB into the package (behind a hole of a sparse file) is found
// through the ZIP64 offset of its directory entry and extracted, with the one in front of it.
TEST_F(Package, AMemberPast4GiBIsFoundThroughItsZip64Offset) {
    const std::string package = HostPath("package");
    test::write_spread_zip(
        package, test::read_file(stub_path()),
        {{.name = "near.txt", .data = "near"}, {.name = "far/far.txt", .data = "beyond 4 GiB"}},
        (uint64_t{1} << 32) + 4096);
    fs::permissions(package, fs::perms::owner_exec, fs::perm_options::add);
    const test::RunResult listed = run_program({package, "--list"}, "", dir_);
    EXPECT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_TRUE(
        listed.has_line("          12           12  2003-04-15 12:34:56             far/far.txt"))
        << listed.out;
    const test::RunResult r = run_program({package, "--quiet"}, "", dir_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree(), (std::vector<std::string>{"far/", "far/far.txt", "near.txt"}));
    EXPECT_EQ(test::read_file(HostPath("far/far.txt")), "beyond 4 GiB");
    EXPECT_EQ(test::read_file(HostPath("near.txt")), "near");
}

// A Deflate64 member of 7z's that begins past 4 GiB: its 64 KiB window and its ZIP64 offset
// meet in one member.
TEST_F(Package, ADeflate64MemberPast4GiBExtractsByteExact) {
    shell(
        "seq 1 300000 | sed 's/$/ deflate64 reaches back further/' > numbers.txt && "
        "7z a -tzip -mm=Deflate64 -bso0 d64.zip numbers.txt");
    const std::string zip = test::read_file(HostPath("d64.zip"));
    const std::vector<test::ZipEntry> entries = test::read_zip(zip);
    ASSERT_EQ(entries.size(), 1u);
    ASSERT_EQ(entries[0].member.method, 9);
    const std::string numbers = test::read_file(HostPath("numbers.txt"));
    fs::remove(HostPath("d64.zip"));
    fs::remove(HostPath("numbers.txt"));
    const std::string package = HostPath("package");
    test::write_spread_zip(
        package, test::read_file(stub_path()),
        {{.name = "near.txt", .data = "near"},
         {.name = "numbers.txt",
          .data = numbers,
          .method = 9,
          .payload = zip.substr(entries[0].data_offset, entries[0].member.packed_size)}},
        (uint64_t{1} << 32) + 12345);
    fs::permissions(package, fs::perms::owner_exec, fs::perm_options::add);
    const test::RunResult r = run_program({package, "--quiet"}, "", dir_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(tree(), (std::vector<std::string>{"near.txt", "numbers.txt"}));
    EXPECT_TRUE(test::read_file(HostPath("numbers.txt")) == numbers) << "byte for byte";
}

// Regression: an archive bound by hand behind padding or a prefix, its members off the walk's
// grid of four bytes, ended "Nothing Extracted - Bound Zip File Not Present" with exit 0. Its
// central directory finds them, whether its offsets count the bytes in front (zip -A) or not,
// and whatever zero padding follows its end record (as a block-writing archiver leaves it).
TEST_F(Package, ArchivesBoundByHandOffTheGridAreFoundThroughTheirDirectory) {
    shell(
        "mkdir -p src/sub && seq 1 3000 > src/sub/numbers.txt && echo top > src/top.txt && "
        "cd src && zip -q -r ../plain.zip .");
    const std::string stub = test::read_file(stub_path());
    const std::string plain = test::read_file(HostPath("plain.zip"));
    struct Case {
        const char* what;
        std::string prefix;
        std::string suffix;  // behind the archive
        bool adjusted;       // zip -A makes the offsets count what is in front
    };
    const Case cases[] = {
        {"1 byte in front", std::string(1, '\0'), "", false},
        {"3 bytes in front", std::string(3, '\0'), "", false},
        {"89 bytes in front", std::string(89, 'x'), "", false},
        {"89 bytes in front, counted", std::string(89, 'x'), "", true},
        {"3 bytes in front, zero padding behind", std::string(3, '\0'), std::string(4079, '\0'),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(HostPath("out"));
        fs::create_directory(HostPath("out"));
        const std::string package = HostPath("out/package");
        test::write_file(package, stub + c.prefix + plain + c.suffix);
        if (c.adjusted) {
            shell("zip -q -A out/package");
        }
        fs::permissions(package, fs::perms::owner_exec, fs::perm_options::add);
        const test::RunResult r = run_program({package}, "", HostPath("out"));
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_TRUE(r.has_line("package: Extraction Complete 2 files processed")) << r.out;
        EXPECT_EQ(test::read_file(HostPath("out/sub/numbers.txt")),
                  test::read_file(HostPath("src/sub/numbers.txt")));
        EXPECT_EQ(test::read_file(HostPath("out/top.txt")), "top\n");
    }
}

TEST_F(Package, StubWithNothingBound) {
    const test::RunResult r = run("");
    EXPECT_EQ(r.exit_code, 3) << "nothing bound";
    EXPECT_TRUE(r.has_line("Not A Bound Zip File")) << r.out;
    EXPECT_TRUE(r.has_line(NOTHING)) << r.out;
    EXPECT_TRUE(tree().empty());
}

TEST_F(Package, OnlyDirectoryMembersMakeDirectoriesAndExtractNothing) {
    const test::RunResult r =
        run(test::make_zip({{.name = "a/"}, {.name = "a/b/c/"}, {.name = "C:\\d\\"}}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.has_line(NOTHING)) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"a/", "a/b/", "a/b/c/", "d/"}));
}

TEST_F(Package, ReadOnlyFileIsReplaced) {
    fs::create_directory(HostPath("dir"));
    test::write_file(HostPath("dir/file.txt"), "old contents");
    ::chmod(HostPath("dir/file.txt").c_str(), 0444);
    const test::RunResult r =
        run(test::make_zip({{.name = "dir/file.txt", .data = "new", .method = 8}}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath("dir/file.txt")), "new");
}

TEST_F(Package, EncryptedMemberAnsweredYesIsSkippedAndNoStops) {
    const std::vector<test::ZipMember> members = {{.name = "first.txt", .data = "1"},
                                                  {.name = "secret.txt", .data = "s", .flags = 1},
                                                  {.name = "last.txt", .data = "3"}};
    test::RunResult r = run(test::make_zip(members), "\ny\n");
    EXPECT_EQ(r.exit_code, 2) << "a member was left out";
    EXPECT_TRUE(r.has_line(complete(2))) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"first.txt", "last.txt"}));
    fs::remove(HostPath("first.txt"));
    fs::remove(HostPath("last.txt"));
    r = run(test::make_zip(members), "\nno\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.has_line("package: Stopped at your request")) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"first.txt"}));
    fs::remove(HostPath("first.txt"));
    r = run(test::make_zip({{.name = "only.txt", .data = "o", .flags = 1}}));
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_TRUE(r.has_line(NOTHING)) << r.out;
    EXPECT_TRUE(tree().empty());
}

// Regression: the unsupported member's existing file of that name was deleted and replaced
// by an empty one although the member is not extracted.
TEST_F(Package, UnsupportedMethodLeavesExistingFilesAlone) {
    for (const uint16_t method : {uint16_t{7}, uint16_t{12}, uint16_t{99}}) {
        SCOPED_TRACE(method);
        test::write_file(HostPath("keep.txt"), "user's data");
        const std::vector<test::ZipMember> members = {
            {.name = "keep.txt", .data = "???", .method = method},
            {.name = "next.txt", .data = "n"}};
        test::RunResult r = run(test::make_zip(members), "\nyes\n");
        EXPECT_EQ(r.exit_code, 2) << r.out;
        EXPECT_TRUE(r.has_line(" keep.txt ")) << r.out;
        EXPECT_TRUE(r.has_line("keep.txt:  Unable To Extract The Above Component Continue? "))
            << r.out;
        EXPECT_TRUE(r.has_line(complete(2))) << r.out;
        EXPECT_EQ(test::read_file(HostPath("keep.txt")), "user's data");
        EXPECT_EQ(test::read_file(HostPath("next.txt")), "n");
        fs::remove(HostPath("next.txt"));
        r = run(test::make_zip(members), "\nn\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.has_line("package: Stopped at your request")) << r.out;
        EXPECT_EQ(test::read_file(HostPath("keep.txt")), "user's data");
        EXPECT_FALSE(fs::exists(HostPath("next.txt")));
    }
}

TEST_F(Package, DataDescriptors) {
    // Behind a deflated member whose header has its sizes, a descriptor is passed over.
    test::RunResult r = run(test::make_zip(
        {{.name = "a.txt", .data = std::string(3000, 'a'), .method = 8, .descriptor = true},
         {.name = "b.txt", .data = "b"}}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath("a.txt")), std::string(3000, 'a'));
    EXPECT_EQ(test::read_file(HostPath("b.txt")), "b");
    // A deflated member whose sizes follow its data is refused before its file is touched.
    test::write_file(HostPath("a.txt"), "mine");
    r = run(test::make_zip({{.name = "a.txt",
                             .data = "new",
                             .method = 8,
                             .flags = 8,
                             .crc32 = 0,
                             .packed_size = 0,
                             .size = 0,
                             .descriptor = true}}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.has_line(" a.txt ")) << r.out;
    EXPECT_TRUE(r.has_line("package: File type not supported")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("a.txt")), "mine");
}

// Regression: a stored member whose local header has sizes 0 (its sizes follow the data)
// was written as an empty file over the existing one, and the run said it was complete.
TEST_F(Package, StoredMemberWithoutItsSizesIsRefusedBeforeItsFileIsTouched) {
    // Its data and descriptor are a multiple of 4 bytes long, so the next header is found.
    const std::string zip = test::make_zip({{.name = "s.txt",
                                             .data = "stored!!",
                                             .flags = 8,
                                             .crc32 = 0,
                                             .packed_size = 0,
                                             .size = 0,
                                             .descriptor = true},
                                            {.name = "t.txt", .data = "t"}});
    test::write_file(HostPath("s.txt"), "mine");
    test::RunResult r = run(zip, "\nyes\n");
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(r.has_line("s.txt:  Unable To Extract The Above Component Continue? ")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("s.txt")), "mine");
    EXPECT_EQ(test::read_file(HostPath("t.txt")), "t");
    fs::remove(HostPath("t.txt"));
    r = run(zip, "\nno\n");
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.has_line("package: Stopped at your request")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("s.txt")), "mine");
    EXPECT_FALSE(fs::exists(HostPath("t.txt")));
}

// The four bytes of v, least significant first.
std::string le32(uint32_t v) {
    std::string s;
    // The shift grows by 8 bits with each round, so the lowest byte is appended first.
    for (int i = 0; i < 4; ++i) {
        s += static_cast<char>((v >> (8 * i)) & 0xFF);
    }
    return s;
}

// Regression: a stored member whose local header has its sizes but a CRC-32 of 0 (as zip
// writes to a pipe) failed with "CRC error" although its descriptor gives the right one.
TEST_F(Package, StoredMemberWithItsSizesTakesTheDescriptorsCrc) {
    const std::string data = "stored with a descriptor";
    const uint32_t crc = test::zip_crc(data);
    const uint32_t n = static_cast<uint32_t>(data.size());
    struct Case {
        const char* what;
        std::optional<uint32_t> local_crc;
        std::string descriptor;  // the bytes behind the data
        int exit_code;
        const char* last_line;
    };
    const Case cases[] = {
        {"signed, local CRC 0", 0, "PK\x07\x08" + le32(crc) + le32(n) + le32(n), 0,
         "package: Extraction Complete 2 files processed"},
        {"unsigned, local CRC 0", 0, le32(crc) + le32(n) + le32(n), 0,
         "package: Extraction Complete 2 files processed"},
        {"signed, local CRC given", crc, "PK\x07\x08" + le32(crc) + le32(n) + le32(n), 0,
         "package: Extraction Complete 2 files processed"},
        {"descriptor CRC wrong", 0, "PK\x07\x08" + le32(crc ^ 1) + le32(n) + le32(n), 1,
         "package: CRC error -- SFX stopped\npackage: d.txt"},
        {"local and descriptor CRC differ", crc ^ 1, "PK\x07\x08" + le32(crc) + le32(n) + le32(n),
         1, "package: CRC error -- SFX stopped\npackage: d.txt"},
        {"descriptor sizes differ", 0, "PK\x07\x08" + le32(crc) + le32(n + 1) + le32(n + 1), 1,
         "package: Data integrity error -- run stopped\npackage: d.txt"},
        {"no descriptor", 0, "", 1, "package: Data integrity error -- run stopped\npackage: d.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = run(test::make_zip({{.name = "d.txt",
                                                       .data = data,
                                                       .flags = 8,
                                                       .payload = data + c.descriptor,
                                                       .crc32 = c.local_crc,
                                                       .packed_size = n,
                                                       .central_packed_size = n,
                                                       .central_size = n},
                                                      {.name = "after.txt", .data = "a"}}));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(last_lines(r, c.last_line), c.last_line) << r.out;
        EXPECT_EQ(test::read_file(HostPath("d.txt")), data) << "written (and kept) as decoded";
        fs::remove(HostPath("d.txt"));
        fs::remove(HostPath("after.txt"));
    }
    // An empty member, sizes 0, whose signed descriptor says so.
    test::write_file(HostPath("e.txt"), "old");
    const test::RunResult r = run(test::make_zip(
        {{.name = "e.txt", .data = "", .flags = 8, .crc32 = 0, .descriptor = true}}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath("e.txt")), "");
}

TEST_F(Package, ArchiveCommentIsPassedOver) {
    const std::string hidden = test::make_zip({{.name = "hidden.txt", .data = "h"}}, "", false);
    const test::RunResult r =
        run(test::make_zip({{.name = "shown.txt", .data = "s"}}, hidden + std::string(65000, '#')));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"shown.txt"}));
    EXPECT_TRUE(r.has_line(complete(1)));
}

TEST_F(Package, CancelAskedNoGoesOnAndYesStops) {
    const std::string zip = test::make_zip({{.name = "f.txt", .data = "f"}});
    test::RunResult r = run(zip, "cancel\nn\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.has_line("package: Are You Sure You Want To Cancel?")) << r.out;
    EXPECT_TRUE(r.has_line(complete(1))) << r.out;
    fs::remove(HostPath("f.txt"));
    r = run(zip, "cancel\n\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.has_line("package: Stopped at your request")) << r.out;
    EXPECT_TRUE(tree().empty());
}

TEST_F(Package, CdAndMkdirChooseTheTarget) {
    fs::create_directories(HostPath("a/b"));
    const std::string zip = test::make_zip({{.name = "f.txt", .data = "f"}});
    test::RunResult r = run(zip, "mkdir new\ncd new\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.has_line("Made \"new\".")) << r.out;
    EXPECT_TRUE(r.has_line("[new]  (selected)")) << r.out;
    EXPECT_TRUE(r.has_line("Target Directory: " + HostPath("new"))) << r.out;
    EXPECT_EQ(test::read_file(HostPath("new/f.txt")), "f");
    r = run(zip, "cd [a]\ncd b\ncd [..]\ncd nowhere\nhelp\nbogus\nok\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.has_line("No entry \"nowhere\" in the directory list.")) << r.out;
    EXPECT_TRUE(r.has_line("Commands:")) << r.out;
    EXPECT_TRUE(r.has_line("Unknown command \"bogus\"; type help for the commands.")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("a/f.txt")), "f");
    EXPECT_FALSE(fs::exists(HostPath("a/b/f.txt")));
    // The package's own directory is the default target, wherever it is started from.
    fs::remove(HostPath("a/f.txt"));
    make_package(HostPath("a/b/package"), zip);
    r = run_program({HostPath("a/b/package")}, "", dir_);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath("a/b/f.txt")), "f");
}

// Regression: mkdir in the terminal dialog said nothing of a name that existed already or
// could not be made, and did not show which entry the new directory was.
TEST_F(Package, MkdirSaysWhatCameOfItAndSelectsTheNewDirectory) {
    fs::create_directory(HostPath("there"));
    test::write_file(HostPath("plain"), "a file");
    const std::string zip = test::make_zip({{.name = "f.txt", .data = "f"}});
    struct Case {
        const char* name;
        const char* said;
        bool listed_as_selected;
    };
    const std::string missing =
        "Cannot make \"no/such/parent\": " + std::string(std::strerror(ENOENT)) + ".";
    const Case cases[] = {
        {"made", "Made \"made\".", true},
        {"there", "\"there\" exists already.", true},
        {"plain", "\"plain\" exists already, and is no directory.", false},
        {"no/such/parent", missing.c_str(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::RunResult r = run(zip, std::string("mkdir ") + c.name + "\ncancel\nyes\n");
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(r.has_line(c.said)) << r.out;
        EXPECT_EQ(r.has_line(std::string("[") + c.name + "]  (selected)"), c.listed_as_selected)
            << r.out;
        // The new directory is not entered: OK would still extract into the package's own.
        EXPECT_TRUE(r.has_line("Target Directory: " + dir_)) << r.out;
    }
    EXPECT_TRUE(fs::is_directory(HostPath("made")));
    const test::RunResult r = run(zip, "mkdir\ncancel\nyes\n");
    EXPECT_TRUE(r.has_line("mkdir needs the name of the directory to make: mkdir NAME")) << r.out;
    // Piped input and output: no prompt for Enter (see OnATerminalTheLastBoxAsksForEnter).
    EXPECT_FALSE(r.has_line("Press Enter to close.")) << r.out;
}

// Runs argv from dir with standard input and output on a terminal of its own, input typed
// ahead; returns what the terminal showed, and the exit code in exit_code.
std::string run_on_terminal(const std::vector<std::string>& argv, const std::string& input,
                            const std::string& dir, int& exit_code) {
    int terminal = -1;
    const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
    if (pid == 0) {
        std::vector<char*> args;
        for (const std::string& a : argv) {
            args.push_back(const_cast<char*>(a.c_str()));
        }
        args.push_back(nullptr);
        if (::chdir(dir.c_str()) == 0) {
            ::execv(args[0], args.data());
        }
        ::_exit(127);
    }
    exit_code = -1;
    if (pid < 0) {
        return "";
    }
    std::string shown;
    if (::write(terminal, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        shown = "(input not typed)";
    }
    for (;;) {
        pollfd p{terminal, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char buffer[4096];
        const ssize_t n = ::read(terminal, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        shown.append(buffer, static_cast<std::size_t>(n));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::close(terminal);
    return shown;
}

// Regression: on a terminal the package waited after "Extraction Complete" without a word,
// and took the next command typed for its Enter.
TEST_F(Package, OnATerminalTheLastBoxAsksForEnter) {
    make_package(HostPath("package"), test::make_zip({{.name = "f.txt", .data = "f"}}));
    int exit_code = 0;
    const std::string shown = run_on_terminal({HostPath("package")}, "\n\n", dir_, exit_code);
    EXPECT_EQ(exit_code, 0) << shown;
    EXPECT_NE(shown.find("package: Extraction Complete 1 files processed\r\nPress Enter to "
                         "close.\r\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(test::read_file(HostPath("f.txt")), "f");
}

TEST_F(Package, CrcMismatchStopsAfterTheMember) {
    const test::RunResult r = run(
        test::make_zip({{.name = "bad.txt", .data = "payload", .method = 8, .crc32 = 0x12345678},
                        {.name = "after.txt", .data = "a"}}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.has_line("package: CRC error -- SFX stopped")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("bad.txt")), "payload") << "kept as decoded";
    EXPECT_EQ(test::mtime_of(HostPath("bad.txt")),
              dos_time_in_test_tz(test::ZipMember{}.dos_date, test::ZipMember{}.dos_time));
    EXPECT_FALSE(fs::exists(HostPath("after.txt")));
}

TEST_F(Package, LeftOverCompressedBytesAreADataError) {
    const std::string data = "left over";
    const test::RunResult r = run(test::make_zip({{.name = "x.txt",
                                                   .data = data,
                                                   .method = 8,
                                                   .payload = test::zlib_deflate(data) + "junk"}}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.has_line("package: Data integrity error -- run stopped")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("x.txt")), data);
}

TEST_F(Package, MemberDirectoryOrFileThatCannotBeMade) {
    test::write_file(HostPath("a"), "a file where a directory is needed");
    test::RunResult r = run(test::make_zip({{.name = "a/b.txt", .data = "b"}}));
    EXPECT_EQ(r.exit_code, 1);
    // The box names the member, and gives the system's reason, on the line below its text.
    const std::string no_directory =
        "package: Unable to create output directory\npackage: a/b.txt: " +
        std::string(std::strerror(ENOTDIR));
    EXPECT_EQ(last_lines(r, no_directory), no_directory) << r.out;
    fs::create_directories(HostPath("d/inside"));
    r = run(test::make_zip({{.name = "d", .data = "a file where a directory is"}}));
    EXPECT_EQ(r.exit_code, 1);
    const std::string no_file =
        "package: Error opening output file\npackage: d: " + std::string(std::strerror(EISDIR));
    EXPECT_EQ(last_lines(r, no_file), no_file) << r.out;
    // Regression: a directory member that could not be made was passed over without a word.
    r = run(test::make_zip({{.name = "a/"}, {.name = "next.txt", .data = "n"}}));
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(r.has_line("a/:  Unable To Extract The Above Component Continue? ")) << r.out;
    EXPECT_EQ(test::read_file(HostPath("next.txt")), "n");
}

// Regression: a link to a directory outside the target, met as a directory of a member's
// path, was followed and the member written outside.
TEST_F(Package, LinksInTheTargetAreNeverWrittenThrough) {
    fs::create_directories(HostPath("outside"));
    fs::create_directories(HostPath("target/real"));
    test::write_file(HostPath("outside/victim.txt"), "precious");
    fs::create_directory_symlink("../outside", HostPath("target/dirlink"));
    fs::create_directory_symlink("../../outside", HostPath("target/real/deeplink"));
    fs::create_symlink("../outside/victim.txt", HostPath("target/filelink.txt"));
    fs::create_symlink("../outside/created.txt", HostPath("target/dangling.txt"));
    fs::create_directory_symlink("../outside", HostPath("target/linkname"));
    const std::string zip = test::make_zip({{.name = "dirlink/evil.txt", .data = "evil"},
                                            {.name = "dirlink/sub/"},
                                            {.name = "real/deeplink/evil.txt", .data = "evil"},
                                            {.name = "filelink.txt", .data = "new", .method = 8},
                                            {.name = "dangling.txt", .data = "d"},
                                            {.name = "linkname", .data = "l"},
                                            {.name = "ok/ok.txt", .data = "ok"}});
    make_package(HostPath("target/package"), zip);
    test::RunResult r = run_program({HostPath("target/package")}, "", HostPath("target"));
    EXPECT_EQ(r.exit_code, 2) << r.out;
    for (const char* name : {"dirlink/evil.txt", "dirlink/sub/", "real/deeplink/evil.txt"}) {
        EXPECT_TRUE(
            r.has_line(std::string(name) + ":  Unable To Extract The Above Component Continue? "))
            << name << "\n"
            << r.out;
    }
    EXPECT_TRUE(r.has_line(complete(6))) << r.out;
    // Nothing outside changed; the links in the way of files became the files.
    std::vector<std::string> outside;
    for (const auto& e : fs::directory_iterator(HostPath("outside"))) {
        outside.push_back(e.path().filename().string());
    }
    EXPECT_EQ(outside, std::vector<std::string>{"victim.txt"});
    EXPECT_EQ(test::read_file(HostPath("outside/victim.txt")), "precious");
    for (const auto& [name, data] : std::map<std::string, std::string>{
             {"filelink.txt", "new"}, {"dangling.txt", "d"}, {"linkname", "l"}}) {
        EXPECT_FALSE(fs::is_symlink(HostPath("target/" + name))) << name;
        EXPECT_EQ(test::read_file(HostPath("target/" + name)), data) << name;
    }
    EXPECT_TRUE(fs::is_symlink(HostPath("target/dirlink")));
    EXPECT_EQ(test::read_file(HostPath("target/ok/ok.txt")), "ok");

    // No to the question stops the run there.
    fs::remove_all(HostPath("target/ok"));
    r = run_program({HostPath("target/package")}, "\nno\n", HostPath("target"));
    EXPECT_EQ(r.exit_code, 1) << r.out;
    EXPECT_TRUE(r.has_line("package: Stopped at your request")) << r.out;
    EXPECT_FALSE(fs::exists(HostPath("target/ok")));
    EXPECT_FALSE(fs::exists(HostPath("outside/evil.txt")));
}

// The directory chosen as the target may be a link: only links inside the tree matter.
TEST_F(Package, TargetReachedThroughALinkIsUsed) {
    fs::create_directories(HostPath("real"));
    fs::create_directory_symlink("real", HostPath("via"));
    const test::RunResult r =
        run(test::make_zip({{.name = "d/f.txt", .data = "f"}}), "cd [via]\nok\n");
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath("real/d/f.txt")), "f");
}

// Regression: a name longer than member_name was cut: cut just behind a separator it made
// a directory member (the file's data skipped without a word), cut inside a component it
// wrote the file under another name (two long names into one file).
TEST_F(Package, NamesThatDoNotFitAreRefusedNeverCut) {
    // 21 directories of 194 letters: the 4095 bytes the stub's member_name holds end with a
    // separator.
    std::string deep;
    for (int i = 0; i < 21; ++i) {
        deep += std::string(194, static_cast<char>('a' + i)) + "/";
    }
    ASSERT_EQ(deep.size(), 4095u);
    const std::string shared = deep.substr(0, deep.size() - 1) + "x";
    const test::RunResult r = run(test::make_zip({{.name = deep + "file.txt", .data = "lost"},
                                                  {.name = shared + "1", .data = "one"},
                                                  {.name = shared + "2", .data = "two"},
                                                  {.name = "next.txt", .data = "n"}}));
    EXPECT_EQ(r.exit_code, 2) << r.out;
    int questions = 0;
    for (const std::string& line : r.lines()) {
        questions +=
            line.find(":  Unable To Extract The Above Component Continue? ") != std::string::npos
                ? 1
                : 0;
    }
    EXPECT_EQ(questions, 3);
    EXPECT_TRUE(r.has_line(complete(4))) << r.out;
    EXPECT_EQ(tree(), std::vector<std::string>{"next.txt"}) << "nothing made for the three";
}

// Regression: members the walk could not find (here one whose signature is damaged) were
// passed over without a word, and the run said it was complete. The first member's damage
// leaves the central directory without its first local header: the walk alone finds the
// others.
TEST_F(Package, MembersTheWalkMissesEndTheRunIncomplete) {
    std::string zip = test::make_zip({{.name = "a.txt", .data = "a"},
                                      {.name = "b.txt", .data = "b"},
                                      {.name = "c.txt", .data = "c"}});
    // Each local record is 36 bytes, so the walk passes over the damaged one in step.
    ASSERT_EQ(zip.compare(0, 4, "PK\x03\x04"), 0);
    zip[3] = 9;
    const test::RunResult r = run(zip);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(r.has_line("package: Extraction Incomplete - the archive lists 3 members, 2 found"))
        << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"b.txt", "c.txt"}));
}

// A member whose local header is not where its central directory entry says is refused with
// its reason; the central directory finds the members behind it.
TEST_F(Package, AMemberWithoutItsLocalHeaderIsRefusedAndTheOthersExtracted) {
    std::string zip = test::make_zip({{.name = "a.txt", .data = "a"},
                                      {.name = "b.txt", .data = "b"},
                                      {.name = "c.txt", .data = "c"}});
    ASSERT_EQ(zip.compare(36, 4, "PK\x03\x04"), 0);
    zip[39] = 9;
    const test::RunResult r = run(zip);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(r.has_line("b.txt:  Unable To Extract The Above Component Continue? ")) << r.out;
    EXPECT_TRUE(r.has_line(complete(3))) << "a refused member counts, as it always has\n" << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"a.txt", "c.txt"}));
    make_package(HostPath("package"), zip);
    const test::RunResult quiet = run_program({HostPath("package"), "--quiet"}, "", dir_);
    EXPECT_NE(quiet.err.find("package: b.txt: there is no local header where the central "
                             "directory says, left out\n"),
              std::string::npos)
        << quiet.err;
}

TEST_F(Package, ControlCharactersInNamesDoNotReachTheTerminal) {
    const test::RunResult r = run(test::make_zip({{.name = "esc\x1b[2Jname.txt", .data = "e"}}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    EXPECT_TRUE(r.has_line(" esc?[2Jname.txt ")) << r.out;
}

TEST_F(Package, CodePage437NamesBecomeUtf8FileNames) {
    const test::RunResult r =
        run(test::make_zip({{.name = "\x8E"
                                     "RGER.TXT",
                             .data = "cp437"},
                            {.name = "\xC3\x84rger.txt", .data = "utf8", .flags = 0x800}}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath("\xC3\x84RGER.TXT")), "cp437");
    EXPECT_EQ(test::read_file(HostPath("\xC3\x84rger.txt")), "utf8");
    EXPECT_TRUE(r.has_line(" \xC3\x84RGER.TXT ")) << r.out;
}

// Names -------------------------------------------------------------------------------------------

// The tree of the name tests: a directory and a file whose names are not ASCII.
constexpr const char* UNICODE_DIR =
    "\xC3\x9Cn\xC3\xAF"
    "c\xC3\xB6"
    "d\xC3\xA9 dir";                                                      // Ünïcödé dir
constexpr const char* JAPANESE = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";  // 日本語
constexpr const char* FILE_NAME =
    "\xE3\x83\x95\xE3\x82\xA1\xE3\x82\xA4\xE3\x83\xAB.txt";  // ファイル.txt

// Regression: zip stores UTF-8 names without the UTF-8 flag, and they came out in code page
// 437 ("├£n├»c├╢d├⌐ dir/µùÑµ£¼Φ¬₧/..."); names are shown with "/". A name that is not UTF-8
// is code page 437; flagged names are UTF-8.
TEST_F(Package, NamesFromZipPythonAnd7zComeOutAsStored) {
    const std::string deep = std::string(UNICODE_DIR) + "/" + JAPANESE + "/" + FILE_NAME;
    // Ends inside src, so each command appended to it packs the current directory and writes
    // names.zip one level up, where it cannot pack itself.
    const std::string make_tree = "rm -rf src run names.zip && mkdir -p \"src/" +
                                  std::string(UNICODE_DIR) + "/" + JAPANESE +
                                  "\" run && echo deep > \"src/" + deep + "\" && cd src && ";
    // Python writes ASCII names as they are and flags every other name as UTF-8; the script
    // checks that it did.
    const std::string python =
        "python3 -c \"\n"
        "import zipfile\n"
        "z = zipfile.ZipFile('../names.zip', 'w')\n"
        "z.writestr('\\u00fcber.txt', 'flagged')\n"
        "z.writestr('" +
        std::string(JAPANESE) + "/" + FILE_NAME +
        "', 'utf8')\n"
        "z.close()\n"
        "flags = [i.flag_bits & 0x800 for i in zipfile.ZipFile('../names.zip').infolist()]\n"
        "assert flags == [0x800, 0x800], flags\n"
        "\"";
    struct Case {
        const char* tool;
        std::string command;
        std::map<std::string, std::string> files;  // name (UTF-8) and content
    };
    // In the second case printf's octal 201 is byte 81, the ü of code page 437. The pattern *.txt
    // matches that file alone, because the other .txt file lies further down in the tree. It thus
    // yields a name that is not valid UTF-8.
    const Case cases[] = {
        {"zip", "zip -qr ../names.zip .", {{deep, "deep\n"}}},
        // zip stores a name's bytes as they are: a file named in code page 437 ("über.txt").
        {"zip, code page 437",
         "printf cp437 > \"$(printf '\\201ber.txt')\" && LC_ALL=C zip -q ../names.zip *.txt",
         {{"\xC3\xBC"
           "ber.txt",
           "cp437"}}},
        {"7z", "7z a -tzip ../names.zip . > /dev/null", {{deep, "deep\n"}}},
        {"python",
         python,
         {{"\xC3\xBC"
           "ber.txt",
           "flagged"},
          {std::string(JAPANESE) + "/" + FILE_NAME, "utf8"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        shell(make_tree + c.command);
        make_package(HostPath("run/package"), test::read_file(HostPath("names.zip")));
        const test::RunResult r = run_program({HostPath("run/package")}, "", HostPath("run"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        for (const auto& [name, data] : c.files) {
            SCOPED_TRACE(name);
            EXPECT_EQ(test::read_file(HostPath("run/" + name)), data);
            // A name has to come out right in three places: as the file on disk, in the line
            // printed during extraction, and in the dialog's listing, which the loop below
            // searches.
            EXPECT_TRUE(r.has_line(" " + name + " ")) << r.out;
            bool listed = false;
            for (const std::string& line : r.lines()) {
                // A listing line starts with "Size:" and ends with the name, and the 11 characters
                // before the name must be "Component: ". Checking the end of the line keeps the
                // sizes, which vary with the tool, out of the comparison.
                listed = listed ||
                         (line.rfind("Size:", 0) == 0 && line.size() > name.size() &&
                          line.compare(line.size() - name.size() - 11, 11, "Component: ") == 0 &&
                          line.compare(line.size() - name.size(), name.size(), name) == 0);
            }
            EXPECT_TRUE(listed) << r.out;
        }
    }
}

// Regression: the extra field was passed over, so a name stored in the local code page with
// its UTF-8 form in a Unicode Path field (zip in a non-UTF-8 locale) lost its characters.
TEST_F(Package, UnicodePathFieldGivesTheNameWhenItsCrcMatches) {
    const std::string latin1 =
        "\xFC"
        "ber.txt";  // "über.txt" in ISO 8859-1
    const std::string utf8 =
        "\xC3\xBC"
        "ber.txt";
    const test::RunResult r = run(test::make_zip(
        {{.name = latin1, .data = "field", .extra = test::unicode_path_field(latin1, utf8)},
         {.name = "\x81"
                  "x.txt",
          .data = "stale",
          .extra = test::unicode_path_field("other", utf8)}}));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_file(HostPath(utf8)), "field");
    // A field for another name is not this name's: code page 437 it is.
    EXPECT_EQ(test::read_file(HostPath("\xC3\xBC"
                                       "x.txt")),
              "stale");
    EXPECT_TRUE(r.has_line(" " + utf8 + " ")) << r.out;
}

// Modes
// ---------------------------------------------------------------------------------------------

std::string mode_text(const std::string& path) {
    struct stat st {};
    // lstat looks at the entry itself, so a link would show its own mode and not that of the file
    // it leads to. A missing file becomes a text of its own, which shows up in the failed
    // comparison.
    if (::lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    char text[8];
    // The mask 07777 keeps the setuid, setgid and sticky bits, so an expected "0750" also proves
    // that none of them is set. Four octal digits and the terminator fit into the 8 characters.
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return text;
}

// Runs package in run_dir with the umask 027, so that the masking shows.
test::RunResult run_with_umask(const std::string& package, const std::string& run_dir) {
    // With sh -c the word behind the script becomes $0, so the path needs no quoting of its own.
    // exec replaces the shell, and the exit code is the package's. The umask 027 takes write from
    // the group and everything from others.
    return run_program({"/bin/sh", "-c", "umask 027 && exec \"$0\"", package}, "", run_dir);
}

// Regression: the permission bits of members made on Unix were lost (a script 0755 became
// 0644). They come back masked by the umask, also through a package made by mksfx.
TEST_F(Package, PermissionBitsOfUnixMembersAreRestored) {
    // Adds the directories as members too, since their modes can be stored nowhere else. The [2:]
    // cuts the "./" that os.walk puts in front of each path.
    const std::string python =
        "python3 -c \"\n"
        "import os, zipfile\n"
        "z = zipfile.ZipFile('../modes.zip', 'w')\n"
        "for root, dirs, files in sorted(os.walk('.')):\n"
        "    for n in sorted(dirs + files): z.write(os.path.join(root, n)[2:])\n"
        "z.close()\n\"";
    struct Case {
        const char* tool;
        std::string command;
        bool mksfx;
    };
    const Case cases[] = {
        {"zip", "zip -qr ../modes.zip .", false},
        {"zip through mksfx", "zip -qr ../modes.zip .", true},
        {"7z", "7z a -tzip ../modes.zip . > /dev/null", false},
        {"python", python, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tool);
        // The modes are set by chmod and not left to mkdir and the redirections, whose results
        // would depend on the umask of whoever runs the tests.
        shell(
            "rm -rf src run modes.zip && mkdir -p src/bin src/private run && "
            "printf '#!/bin/sh\\necho run\\n' > src/bin/run.sh && echo data > src/data.txt && "
            "echo secret > src/private/secret && chmod 755 src/bin/run.sh src/bin && "
            "chmod 644 src/data.txt && chmod 700 src/private && chmod 600 src/private/secret && "
            "cd src && " +
            c.command);
        // Goes through the mksfx program itself instead of the test's own make_package, to show
        // that the package it makes keeps the archive's mode bits.
        if (c.mksfx) {
            test::write_file(HostPath("in.zip"), test::read_file(HostPath("modes.zip")));
            const test::RunResult made = run_program(
                {mksfx_path(), stub_path(), HostPath("in.zip"), HostPath("run/package")}, "", dir_);
            ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
        } else {
            make_package(HostPath("run/package"), test::read_file(HostPath("modes.zip")));
        }
        const test::RunResult r = run_with_umask(HostPath("run/package"), HostPath("run"));
        ASSERT_EQ(r.exit_code, 0) << r.out;
        // Each mode with the bits of 027 removed: 0755 becomes 0750 and 0644 becomes 0640, while
        // 0700 and 0600 have nothing to lose.
        const std::map<std::string, std::string> expected = {
            {"bin", "0750"},     {"bin/run.sh", "0750"},     {"data.txt", "0640"},
            {"private", "0700"}, {"private/secret", "0600"},
        };
        for (const auto& [name, mode] : expected) {
            EXPECT_EQ(mode_text(HostPath("run/" + name)), mode) << name;
        }
        EXPECT_EQ(test::read_file(HostPath("run/bin/run.sh")), "#!/bin/sh\necho run\n");
    }
}

TEST_F(Package, PermissionBitsAreNeverSpecialAndOnlyForWhatThePassMade) {
    fs::create_directories(HostPath("outside"));
    fs::create_directories(HostPath("run"));
    test::write_file(HostPath("outside/x.sh"), "outside");
    test::write_file(HostPath("run/kept.sh"), "the user's");
    ::chmod(HostPath("outside/x.sh").c_str(), 0644);
    ::chmod(HostPath("run/kept.sh").c_str(), 0644);
    fs::create_directory_symlink("../outside", HostPath("run/dirlink"));
    fs::create_directories(HostPath("run/existing"));
    ::chmod(HostPath("run/existing").c_str(), 0755);
    constexpr uint16_t UNIX = 3 << 8 | 30;
    constexpr uint16_t DOS = 0 << 8 | 20;
    const auto mode = [](uint32_t m) { return m << 16; };
    const std::string zip = test::make_zip({
        {.name = "setuid", .data = "s", .made_by = UNIX, .external_attributes = mode(0104755)},
        {.name = "sticky/", .made_by = UNIX, .external_attributes = mode(041777)},
        {.name = "typeless", .data = "t", .made_by = UNIX, .external_attributes = mode(0750)},
        {.name = "link", .data = "target", .made_by = UNIX, .external_attributes = mode(0120777)},
        {.name = "dos", .data = "d", .made_by = DOS, .external_attributes = mode(0100777) | 0x20},
        {.name = "none", .data = "n", .made_by = UNIX, .external_attributes = 0x20},
        {.name = "kept.sh",
         .data = "k",
         .flags = 1,
         .made_by = UNIX,
         .external_attributes = mode(0100755)},
        {.name = "dirlink/x.sh",
         .data = "x",
         .made_by = UNIX,
         .external_attributes = mode(0100755)},
        // Directories made on the way to a file take the bits of their own member behind it.
        {.name = "made/on/way.txt",
         .data = "w",
         .made_by = UNIX,
         .external_attributes = mode(0100644)},
        {.name = "made/on/", .made_by = UNIX, .external_attributes = mode(040711)},
        {.name = "made/", .made_by = UNIX, .external_attributes = mode(040500)},
        {.name = "existing/", .made_by = UNIX, .external_attributes = mode(040700)},
    });
    make_package(HostPath("run/package"), zip);
    const test::RunResult r = run_with_umask(HostPath("run/package"), HostPath("run"));
    EXPECT_EQ(r.exit_code, 2) << r.out;
    const std::map<std::string, std::string> expected = {
        {"run/setuid", "0750"},  {"run/sticky", "0750"},   {"run/typeless", "0750"},
        {"run/link", "0640"},    {"run/dos", "0640"},      {"run/none", "0640"},
        {"run/kept.sh", "0644"}, {"outside/x.sh", "0644"}, {"outside", "0755"},
        {"run/made", "0700"},    {"run/made/on", "0710"},  {"run/existing", "0755"},
    };
    for (const auto& [name, mode_wanted] : expected) {
        EXPECT_EQ(mode_text(HostPath(name)), mode_wanted) << name;
    }
    EXPECT_EQ(test::read_file(HostPath("run/kept.sh")), "the user's");
    EXPECT_EQ(test::read_file(HostPath("outside/x.sh")), "outside");
}

// Regression: a directory that its entry gives only by its MS-DOS directory attribute (no
// trailing slash, as some Windows tools store them) became a file, and the member inside it
// stopped the run with "Unable to create output directory". An entry of Unix with a
// directory's mode is one too; a file member with data never is.
TEST_F(Package, ADirectoryGivenByItsAttributesAloneIsMadeAsADirectory) {
    constexpr uint16_t DOS = 0 << 8 | 20;
    constexpr uint16_t UNIX = 3 << 8 | 30;
    const std::string zip = test::make_zip({
        {.name = "def", .made_by = DOS, .external_attributes = 0x10},
        {.name = "def/foo", .data = "foo", .made_by = DOS, .external_attributes = 0x20},
        {.name = "unix", .made_by = UNIX, .external_attributes = 040755u << 16},
        {.name = "unix/bar", .data = "bar"},
        {.name = "data", .data = "d", .made_by = DOS, .external_attributes = 0x10},
    });
    const test::RunResult r = run(zip);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{"data", "def/", "def/foo", "unix/", "unix/bar"}));
    EXPECT_EQ(test::read_file(HostPath("def/foo")), "foo");
}

// Times ------------------------------------------------------------------------------------------

// Members that go down and up one tree, into directories met before, their parents, longer
// names beginning alike and directories not yet made, each land in their own directory, and
// the directories made on the way take the bits of their own members behind them.
TEST_F(Package, MembersUpAndDownATreeLandInTheirDirectories) {
    struct Entry {
        const char* name;
        uint32_t mode;  // Unix mode in the central header, 0 for none
    };
    const Entry entries[] = {
        {"a/b/c/one.txt", 0},
        {"a/b/two.txt", 0},
        {"a/three.txt", 0},
        {"a/b/c/d/four.txt", 0},
        {"a/bb/five.txt", 0100640},
        {"a/b/c/six.txt", 0},
        {"top.txt", 0},
        {"e/", 0},
        {"e/seven.txt", 0},
        {"e/f/eight.txt", 0},
        {"a/b/nine.txt", 0},
        {"a/b/c/d/", 040750},
        {"e/f/", 040700},
    };
    std::vector<test::ZipMember> members;
    std::map<std::string, std::string> expected;
    for (const Entry& e : entries) {
        const std::string name = e.name;
        const bool directory = name.back() == '/';
        members.push_back({.name = name,
                           .data = directory ? "" : "data of " + name,
                           .made_by = 3 << 8 | 30,
                           .external_attributes = e.mode << 16});
        if (!directory) {
            expected[name] = "data of " + name;
        }
    }
    fs::create_directories(HostPath("target"));
    make_package(HostPath("target/package"), test::make_zip(members));
    const test::RunResult r = run_with_umask(HostPath("target/package"), HostPath("target"));
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.has_line(complete(10))) << r.out;
    std::map<std::string, std::string> tree = test::file_tree(HostPath("target"));
    tree.erase("package");
    EXPECT_EQ(tree, expected);
    for (const auto& [name, mode] : std::map<std::string, std::string>{
             {"a/b/c/d", "0750"}, {"a/bb/five.txt", "0640"}, {"e/f", "0700"}}) {
        EXPECT_EQ(mode_text(HostPath("target/" + name)), mode) << name;
    }
}

// Each member's local time is taken with the offset in force at its date, summer or winter.
TEST_F(Package, FileTimesTakeTheOffsetOfTheirDate) {
    const auto dos_date = [](int year, int month, int day) {
        return static_cast<uint16_t>((year - 1980) << 9 | month << 5 | day);
    };
    const uint16_t noon = 12 << 11;
    const std::string zip = test::make_zip(
        {{.name = "summer.txt", .data = "s", .dos_time = noon, .dos_date = dos_date(2003, 7, 15)},
         {.name = "winter.txt", .data = "w", .dos_time = noon, .dos_date = dos_date(2003, 1, 15)}});
    make_package(HostPath("package"), zip);
    const test::RunResult r = test::run(
        {.argv = {HostPath("package")}, .dir = dir_, .env = {{"TZ", "America/New_York"}}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // 12:00 EDT is 16:00 UTC; 12:00 EST is 17:00 UTC.
    EXPECT_EQ(test::mtime_of(HostPath("summer.txt")), 1058270400 + 4 * 3600);
    EXPECT_EQ(test::mtime_of(HostPath("winter.txt")), 1042632000 + 5 * 3600);
}

// Bad input ends with a message or the "nothing" sentence, never a crash, a hang or a file
// beside the target.
TEST_F(Package, TruncatedAndGarbledArchives) {
    const std::string zip =
        test::make_zip({{.name = "d/a.txt", .data = std::string(70000, 'a'), .method = 8},
                        {.name = "b.txt", .data = std::string(40000, 'b')}});
    fs::create_directory(HostPath("t"));
    // A cut archive never ends as complete: a cut in the first header leaves nothing bound.
    for (std::size_t cut = 1; cut < zip.size(); cut += zip.size() / 37) {
        SCOPED_TRACE(cut);
        make_package(HostPath("t/package"), zip.substr(0, cut));
        const test::RunResult r = run_program({HostPath("t/package")}, "", HostPath("t"));
        ASSERT_FALSE(r.lines().empty());
        if (r.exit_code == 3) {
            EXPECT_EQ(r.lines().back(), NOTHING) << r.out;
        } else {
            EXPECT_TRUE(r.exit_code == 1 || r.exit_code == 2) << r.exit_code;
            EXPECT_TRUE(r.lines().back().rfind("package: ", 0) == 0) << r.out;
        }
    }
    std::string garbled = zip;
    for (std::size_t i = 40; i < garbled.size(); i += 97) {
        garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
    }
    make_package(HostPath("t/package"), garbled);
    const test::RunResult r = run_program({HostPath("t/package")}, "", HostPath("t"));
    EXPECT_TRUE(r.exit_code >= 0 && r.exit_code <= 3) << r.exit_code;
    for (const auto& e : fs::directory_iterator(dir_)) {
        EXPECT_EQ(e.path().filename(), "t");
    }
}

// Hostile trees, names and ends ------------------------------------------------------------------

// Waits until done() holds, looking every millisecond, for at most a minute (the runs it
// waits on take a fraction of a second); false when it never did.
template <typename Done>
bool wait_until(Done done) {
    for (int i = 0; i < 60000; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The names in dir that begin like the pass's temporary files.
std::vector<std::string> temporaries_in(const std::string& dir) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& e : fs::recursive_directory_iterator(dir, error)) {
        const std::string name = e.path().filename().string();
        if (name.rfind(".kld", 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

// Regression: a member's directory was checked once and later members of it were opened by
// their paths, so a directory renamed away and replaced by a link to another directory sent
// them there. Here the swap happens while the package asks about an encrypted member, after
// the first member of a/b has been written.
TEST_F(Package, ADirectorySwappedForALinkDuringTheRunIsNotFollowed) {
    fs::create_directories(HostPath("outside"));
    fs::create_directories(HostPath("target"));
    const std::string zip = test::make_zip({{.name = "a/b/first.txt", .data = "1"},
                                            {.name = "secret.txt", .data = "s", .flags = 1},
                                            {.name = "a/b/second.txt", .data = "2"},
                                            {.name = "a/b/c/third.txt", .data = "3"},
                                            {.name = "a/fourth.txt", .data = "4"}});
    make_package(HostPath("target/package"), zip);
    ASSERT_EQ(::mkfifo(HostPath("answers").c_str(), 0600), 0);
    test::Child child = test::start({.argv = {"/bin/sh", "-c", "exec \"$0\" < \"$1\"",
                                              HostPath("target/package"), HostPath("answers")},
                                     .dir = HostPath("target"),
                                     .env = {{"TZ", TEST_TZ}}});
    const int answers = ::open(HostPath("answers").c_str(), O_WRONLY);
    ASSERT_GE(answers, 0);
    ASSERT_EQ(::write(answers, "ok\n", 3), 3);
    ASSERT_TRUE(wait_until([&] { return fs::exists(HostPath("target/a/b/first.txt")); }));
    fs::rename(HostPath("target/a/b"), HostPath("target/a/moved"));
    fs::create_directory_symlink(HostPath("outside"), HostPath("target/a/b"));
    ASSERT_EQ(::write(answers, "y\n", 2), 2);
    ::close(answers);
    const test::RunResult r = child.wait();
    EXPECT_EQ(r.exit_code, 2) << r.out;
    for (const char* name : {"a/b/second.txt", "a/b/c/third.txt"}) {
        EXPECT_TRUE(
            r.has_line(std::string(name) + ":  Unable To Extract The Above Component Continue? "))
            << name << "\n"
            << r.out;
    }
    EXPECT_TRUE(fs::is_empty(HostPath("outside"))) << "nothing written through the link";
    EXPECT_EQ(test::read_file(HostPath("target/a/moved/first.txt")), "1");
    EXPECT_EQ(test::read_file(HostPath("target/a/fourth.txt")), "4");
}

// Deflated zeros of size bytes, as a member's payload, and their CRC-32, made a piece at a
// time so that the data itself is never held whole.
struct Zeros {
    std::string payload;
    uint32_t crc = 0;
};

Zeros deflated_zeros(std::size_t size) {
    const std::string chunk(1 << 20, '\0');
    Zeros zeros;
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    char out[1 << 16];
    uLong crc = crc32(0, nullptr, 0);
    for (std::size_t done = 0; done < size || z.avail_in != 0;) {
        if (z.avail_in == 0) {
            const std::size_t n = std::min(chunk.size(), size - done);
            z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.data()));
            z.avail_in = static_cast<uInt>(n);
            crc = crc32(crc, z.next_in, static_cast<uInt>(n));
            done += n;
        }
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        deflate(&z, Z_NO_FLUSH);
        zeros.payload.append(out, sizeof out - z.avail_out);
    }
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        z.next_out = reinterpret_cast<Bytef*>(out);
        z.avail_out = sizeof out;
        status = deflate(&z, Z_FINISH);
        zeros.payload.append(out, sizeof out - z.avail_out);
    }
    deflateEnd(&z);
    zeros.crc = static_cast<uint32_t>(crc);
    return zeros;
}

// Regression: SIGTERM in the middle of a large member left the member's file cut short under
// its name, and the file that stood there before was already gone.
TEST_F(Package, AnInterruptedExtractionLeavesTheFileItWouldReplaceAsItWas) {
    constexpr std::size_t SIZE = std::size_t{256} << 20;
    const Zeros zeros = deflated_zeros(SIZE);
    const std::string zip = test::make_zip({{.name = "first.txt", .data = "first"},
                                            {.name = "big.bin",
                                             .method = 8,
                                             .payload = zeros.payload,
                                             .crc32 = zeros.crc,
                                             .size = static_cast<uint32_t>(SIZE),
                                             .central_size = static_cast<uint32_t>(SIZE)}});
    make_package(HostPath("package"), zip);
    for (const int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        fs::remove_all(HostPath("t"));
        fs::create_directories(HostPath("t"));
        test::write_file(HostPath("t/big.bin"), "precious");
        test::Child child = test::start(
            {.argv = {HostPath("package"), "--quiet", "--target", HostPath("t")}, .dir = dir_});
        // The big member's temporary: the first member is in place by then.
        ASSERT_TRUE(wait_until([&] {
            return fs::exists(HostPath("t/first.txt")) && !temporaries_in(HostPath("t")).empty();
        }));
        ASSERT_EQ(::kill(static_cast<pid_t>(child.id()), signal_number), 0);
        const test::RunResult r = child.wait();
        EXPECT_EQ(r.signal, signal_number) << r.err;
        EXPECT_EQ(test::read_file(HostPath("t/big.bin")), "precious");
        EXPECT_EQ(test::read_file(HostPath("t/first.txt")), "first");
        EXPECT_EQ(temporaries_in(HostPath("t")), std::vector<std::string>{});
    }
}

// Regression: a member whose data did not decode, or decoded to another size than its
// header says, was written over the file of its name, which was lost, and left as far as it
// had come.
TEST_F(Package, AMemberThatFailsToDecodeLeavesTheFileItWouldReplace) {
    const std::string data(100, 'b');
    struct Case {
        const char* what;
        test::ZipMember member;
    };
    const Case cases[] = {
        {"data that does not decode",
         {.name = "broken.txt",
          .data = data,
          .method = 8,
          .payload = "\xff\xff\xff\xff\xff\xff\xff\xff"}},
        {"less than its size",
         {.name = "broken.txt", .data = data, .method = 8, .size = 1000, .central_size = 1000}},
        {"more than its size",
         {.name = "broken.txt", .data = data, .method = 8, .size = 10, .central_size = 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::write_file(HostPath("broken.txt"), "precious");
        fs::remove(HostPath("fine.txt"));
        const test::RunResult r =
            run(test::make_zip({{.name = "fine.txt", .data = "fine"}, c.member}));
        EXPECT_EQ(r.exit_code, 1) << r.out;
        EXPECT_TRUE(r.has_line("package: Data integrity error -- run stopped")) << r.out;
        EXPECT_EQ(test::read_file(HostPath("broken.txt")), "precious");
        EXPECT_EQ(test::read_file(HostPath("fine.txt")), "fine");
        EXPECT_EQ(temporaries_in(dir_), std::vector<std::string>{});
    }
}

// Regression: a write past the file size limit (ulimit -f) killed the package with SIGXFSZ,
// without a word, and left the member cut short under its name.
TEST_F(Package, AFileSizeLimitEndsTheRunWithTheErrorAndItsReason) {
    fs::create_directories(HostPath("t"));
    test::write_file(HostPath("t/big.bin"), "precious");
    make_package(
        HostPath("package"),
        test::make_zip({{.name = "big.bin", .data = std::string(1 << 20, 'x'), .method = 8}}));
    const test::RunResult r = run_program(
        {"/bin/sh", "-c", "ulimit -f 64 && exec \"$0\" --quiet --target t", HostPath("package")},
        "", dir_);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err, "package: Error writing output file\npackage: big.bin: " +
                         std::string(std::strerror(EFBIG)) + "\n");
    EXPECT_EQ(test::read_file(HostPath("t/big.bin")), "precious");
    EXPECT_EQ(temporaries_in(HostPath("t")), std::vector<std::string>{});
    // Regression: the dialog's box gave the text alone, without the member or the reason.
    const test::RunResult boxed = run_program(
        {"/bin/sh", "-c", "ulimit -f 64 && cd t && exec \"$0\"", HostPath("package")}, "", dir_);
    EXPECT_EQ(boxed.exit_code, 1) << boxed.out;
    const std::string box = "package: Error writing output file\npackage: big.bin: " +
                            std::string(std::strerror(EFBIG));
    EXPECT_EQ(last_lines(boxed, box), box) << boxed.out;
    EXPECT_EQ(test::read_file(HostPath("t/big.bin")), "precious");
}

// Regression: a name with a component longer than the file system takes, or with nothing
// left once made safe, ended the run with "Error opening output file", the members behind it
// never extracted; and a package of such names only ended as complete.
TEST_F(Package, NamesTheHostCannotHoldAreRefusedAndTheRestExtracted) {
    std::string cjk;
    for (int i = 0; i < 100; ++i) {
        cjk += "\xE6\x97\xA5";  // 100 characters of three bytes: legal on Windows, not here
    }
    const std::vector<test::ZipMember> members = {
        {.name = std::string(256, 'a'), .data = "long"},
        {.name = "dir/" + cjk + ".txt", .data = "cjk", .flags = 0x800},
        {.name = "..", .data = "dots"},
        {.name = "/"},
        {.name = "\\"},
        {.name = std::string(255, 'b'), .data = "fits"},
        {.name = "next.txt", .data = "n"},
    };
    test::RunResult r = run(test::make_zip(members));
    EXPECT_EQ(r.exit_code, 2) << r.out;
    int questions = 0;
    for (const std::string& line : r.lines()) {
        questions +=
            line.find(":  Unable To Extract The Above Component Continue? ") != std::string::npos
                ? 1
                : 0;
    }
    EXPECT_EQ(questions, 3) << r.out;
    EXPECT_EQ(tree(), (std::vector<std::string>{std::string(255, 'b'), "next.txt"}));

    fs::remove(HostPath(std::string(255, 'b')));
    fs::remove(HostPath("next.txt"));
    make_package(HostPath("package"), test::make_zip(members));
    r = run_program({HostPath("package"), "--quiet", "--target", "q"}, "", dir_);
    EXPECT_EQ(r.exit_code, 2) << r.err;
    for (const std::string& line :
         {"package: " + std::string(256, 'a') +
              ": a part of its name is longer than the 255 bytes a file name may have, left out",
          "package: dir/" + cjk +
              ".txt: a part of its name is longer than the 255 bytes a file name may have, left "
              "out",
          std::string("package: ..: nothing is left of its name without its drive, separators "
                      "and dot components, left out")}) {
        EXPECT_NE(r.err.find(line + "\n"), std::string::npos) << line << "\n" << r.err;
    }
    EXPECT_EQ(test::read_file(HostPath("q/next.txt")), "n");

    // Nothing but names of nothing: not a complete run.
    r = run(test::make_zip({{.name = "/"}, {.name = "//"}, {.name = "\\"}}));
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(r.has_line(NOTHING)) << r.out;
}

// Regression: a local Unicode Path field naming another file than the central directory
// does was followed: Python's zipfile and 7z list "shown.txt", the package wrote
// "really.txt".
TEST_F(Package, ALocalNameTheCentralDirectoryDoesNotGiveIsRefused) {
    const std::string zip =
        test::make_zip({{.name = "shown.txt",
                         .data = "hidden",
                         .extra = test::unicode_path_field("shown.txt", "../../really.txt"),
                         .central_extra = ""},
                        {.name = "next.txt", .data = "n"}});
    test::write_file(HostPath("listed.zip"), zip);
    const test::RunResult listed = test::run(
        {.argv =
             {"/bin/sh", "-c",
              "python3 -c \"import zipfile; print(zipfile.ZipFile('listed.zip').namelist()[0])\""},
         .dir = dir_});
    ASSERT_EQ(listed.out, "shown.txt\n") << listed.err;
    fs::remove(HostPath("listed.zip"));
    const test::RunResult r = run(zip);
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_TRUE(r.has_line("../../really.txt:  Unable To Extract The Above Component Continue? "))
        << r.out;
    EXPECT_EQ(tree(), std::vector<std::string>{"next.txt"});
    // The same member with the same Unicode Path field in both headers is what it says.
    fs::remove(HostPath("next.txt"));
    const test::RunResult agreed =
        run(test::make_zip({{.name = "shown.txt",
                             .data = "plain",
                             .extra = test::unicode_path_field("shown.txt", "dir/really.txt")}}));
    EXPECT_EQ(agreed.exit_code, 0) << agreed.out;
    EXPECT_EQ(test::read_file(HostPath("dir/really.txt")), "plain");
}

// Regression: a stored member with flag bit 3 whose local header gives its CRC-32 and sizes,
// and behind which no data descriptor follows, ended the run with a data integrity error.
TEST_F(Package, StoredMemberWithItsCrcAndSizesButNoDescriptorTakesTheLocalCrc) {
    const std::string data = "stored, sizes local";
    const uint32_t crc = test::zip_crc(data);
    const uint32_t n = static_cast<uint32_t>(data.size());
    struct Case {
        const char* what;
        uint32_t local_crc;
        std::string behind;  // the bytes behind the data
        int exit_code;
        const char* last_line;
    };
    const Case cases[] = {
        {"no descriptor", crc, "", 0, "package: Extraction Complete 2 files processed"},
        {"a descriptor of other sizes", crc, "PK\x07\x08" + le32(crc) + le32(n + 4) + le32(n + 4),
         0, "package: Extraction Complete 2 files processed"},
        {"no descriptor, local CRC wrong", crc ^ 1, "", 1,
         "package: CRC error -- SFX stopped\npackage: d.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = run(test::make_zip({{.name = "d.txt",
                                                       .data = data,
                                                       .flags = 8,
                                                       .payload = data + c.behind,
                                                       .crc32 = c.local_crc,
                                                       .packed_size = n,
                                                       .central_packed_size = n,
                                                       .central_size = n},
                                                      {.name = "after.txt", .data = "a"}}));
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
        EXPECT_EQ(last_lines(r, c.last_line), c.last_line) << r.out;
        EXPECT_EQ(test::read_file(HostPath("d.txt")), data);
        fs::remove(HostPath("d.txt"));
        fs::remove(HostPath("after.txt"));
    }
}

// mksfx ----------------------------------------------------------------------------------------

TEST_F(Package, MksfxChecksTheStubAndTheArchive) {
    const std::string zip = test::make_zip({{.name = "m.txt", .data = "m"}});
    test::write_file(HostPath("in.zip"), zip);
    test::RunResult r =
        run_program({mksfx_path(), stub_path(), HostPath("in.zip"), HostPath("out")}, "", dir_);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(test::read_file(HostPath("out")), test::read_file(stub_path()) + zip);
    EXPECT_NE(fs::status(HostPath("out")).permissions() & fs::perms::owner_exec, fs::perms::none);
    r = run_program({HostPath("out")}, "", dir_);
    EXPECT_TRUE(r.has_line("out: Extraction Complete 1 files processed")) << r.out;

    test::write_file(HostPath("odd"), "12345");
    test::write_file(HostPath("signed"), std::string("abcdPK\x01\x02", 8));
    test::write_file(HostPath("empty.zip"), std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    test::write_file(HostPath("text.zip"), "not a zip");
    struct Case {
        std::string stub, zip;
        int exit_code;
    };
    const Case cases[] = {
        {HostPath("odd"), HostPath("in.zip"), 1},
        {HostPath("signed"), HostPath("in.zip"), 1},
        // A package as the archive: the archive behind its stub is bound again.
        {stub_path(), HostPath("text.zip"), 1},
        {stub_path(), HostPath("out"), 0},
        {stub_path(), HostPath("missing.zip"), 1},
        {stub_path(), HostPath("empty.zip"), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stub + " " + c.zip);
        EXPECT_EQ(run_program({mksfx_path(), c.stub, c.zip, HostPath("made")}, "", dir_).exit_code,
                  c.exit_code);
    }
    EXPECT_EQ(run_program({mksfx_path(), stub_path()}, "", dir_).exit_code, 2);
}

TEST(Stub, BuiltStubKeepsItsLayout) {
    const std::string stub = test::read_file(stub_path());
    ASSERT_FALSE(stub.empty());
    // The archive is appended right behind the stub, so this length puts its first header on a
    // multiple of 4.
    EXPECT_EQ(stub.size() % 4, 0u);
    // Looks at multiples of 4 alone, so the same bytes at another offset do no harm. At an aligned
    // one they would be a signature that mksfx refuses, as in its test with "abcd" in front.
    for (std::size_t at = 0; at + 4 <= stub.size(); at += 4) {
        if (stub[at] == 'P' && stub[at + 1] == 'K') {
            const std::string pair = stub.substr(at + 2, 2);
            EXPECT_TRUE(pair != "\x03\x04" && pair != "\x01\x02" && pair != "\x05\x06") << at;
        }
    }
}

}  // namespace
