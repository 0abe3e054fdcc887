// support_test.cpp - the support library itself: programs run with what the test hands them,
// fresh directories, whole files, and ZIP archives made and read.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"

namespace {

namespace fs = std::filesystem;

using Programs = test::TempDirTest;

// The probe echoes what it was handed in a fixed order (bracketed arguments, cwd, PROBE, then
// standard input), so the checks below go by position in its output.
TEST_F(Programs, HandsTheProgramItsArgumentsInputDirectoryAndEnvironment) {
    // Arguments that a shell, or the C run time's parser on Windows, would split, unquote or
    // expand unless each one reaches the program as it is.
    const std::vector<std::string> args = {
        "plain",          "two words", "",      "it's", "say \"hi\"", "back\\slash\\",
        "\\\"quoted\\\"", "tab\there", "$HOME", "*",    "a\\\\b c",
    };
    std::vector<std::string> argv = {PROBE_PROGRAM, "echo"};
    argv.insert(argv.end(), args.begin(), args.end());
    // run() starts the program and waits for its end, so the exit code and both outputs are
    // complete when it returns.
    const test::RunResult r =
        test::run({.argv = argv, .input = "one\ntwo\n", .dir = dir_, .env = {{"PROBE", "set"}}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.signal, 0);
    std::vector<std::string> expected;
    for (const std::string& arg : args)
        expected.push_back("[" + arg + "]");
    const std::vector<std::string> lines = r.lines();
    // Four lines follow the arguments: cwd, PROBE and the two input lines. The count is asserted
    // because the indexing below would otherwise run past the end of lines.
    ASSERT_EQ(lines.size(), expected.size() + 4) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(lines[i], expected[i]);
    const std::string cwd = lines[expected.size()];
    ASSERT_EQ(cwd.substr(0, 4), "cwd=");
    // Compared as directories rather than as text: the probe prints the path its host reports,
    // which can be spelled differently from dir_, for instance when a link lies on the way.
    EXPECT_TRUE(fs::equivalent(cwd.substr(4), dir_)) << cwd;
    EXPECT_EQ(lines[expected.size() + 1], "PROBE=set");
    EXPECT_EQ(lines[expected.size() + 2], "one");
    EXPECT_EQ(lines[expected.size() + 3], "two");
    EXPECT_TRUE(r.has_line("two"));
    EXPECT_EQ(r.err, "to stderr\n");
}

// Each case is one run of a program, with the exit code and signal that RunResult must show for
// it. Failing to start is reported as a result too, not as an exception, so those cases go through
// the same loop.
TEST_F(Programs, ReportsExitCodesSignalsAndProgramsThatCannotStart) {
    struct Case {
        const char* what;
        std::vector<std::string> argv;
        std::string dir;
        int exit_code;
        int signal;
    };
    // With SIGTERM as 15, the signal case expects exit code 143 and signal 15. The last case names
    // a program that would end with 0, so its 127 shows that the missing directory kept it from
    // running.
    const Case cases[] = {
        {"exit 0", {PROBE_PROGRAM, "exit", "0"}, "", 0, 0},
        {"exit 3", {PROBE_PROGRAM, "exit", "3"}, "", 3, 0},
#ifndef _WIN32
        {"SIGTERM", {PROBE_PROGRAM, "signal", std::to_string(SIGTERM)}, "", 128 + SIGTERM, SIGTERM},
#endif
        {"no such program", {HostPath("missing")}, "", 127, 0},
        {"no such directory", {PROBE_PROGRAM, "exit", "0"}, HostPath("missing"), 127, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const test::RunResult r = test::run({.argv = c.argv, .dir = c.dir});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.signal, c.signal);
    }
}

TEST(TempDir, IsFreshEachTimeAndGoesWithEverythingInIt) {
    // Declared outside the block so that the path outlives the TempDir that made it.
    std::string kept;
    {
        const test::TempDir first(::testing::TempDir(), "support");
        const test::TempDir second(::testing::TempDir(), "support");
        EXPECT_NE(first.path(), second.path());
        EXPECT_TRUE(fs::is_empty(first.path()));
        test::write_file(first.path() + "/sub/read-only.txt", "x");
        // Replaces the file's permissions with read access alone, so the destructor has to add the
        // owner's rights back before it removes the tree.
        fs::permissions(first.path() + "/sub/read-only.txt", fs::perms::owner_read);
        kept = first.path();
    }
    EXPECT_FALSE(fs::exists(kept));
    // The base lies below a directory that has just been removed, and create_directory makes no
    // parents, so each attempt at a name fails and the constructor throws.
    EXPECT_THROW(test::TempDir(kept + "/none", "support"), std::runtime_error);
}

// The permissions given back before removal once went through links too, to whatever they
// pointed at outside the directory.
TEST(TempDir, RemovalLeavesWhatALinkPointsAtAlone) {
    // Declared before the inner block so that the target is still there to be looked at once the
    // directory holding the link has been removed.
    const test::TempDir outside(::testing::TempDir(), "support");
    const std::string target = outside.path() + "/read-only.txt";
    test::write_file(target, "x");
    fs::permissions(target, fs::perms::owner_read);
    // Read back rather than taken to be owner_read, since a host may report other permissions than
    // those that were set.
    const fs::perms before = fs::status(target).permissions();
    {
        const test::TempDir inside(::testing::TempDir(), "support");
        std::error_code error;
        fs::create_symlink(target, inside.path() + "/link", error);
        // Making a link can need a privilege, as on Windows; without one there is nothing to test,
        // so the test is skipped instead of failing.
        if (error)
            GTEST_SKIP() << "no symbolic links here: " << error.message();
    }
    // The inner directory is gone by now. Had its removal followed the link, owner_all would have
    // been added to the target and the two values would differ.
    EXPECT_EQ(fs::status(target).permissions(), before);
}

using Files = test::TempDirTest;

TEST_F(Files, WholeFilesAreWrittenWithTheirDirectoriesAndReadBack) {
    // The length is given because the text holds a zero byte: without it the string would end
    // after the first 6 of its 24 bytes. The \r\n shows up any translation of line ends.
    const std::string data("bytes \0 and \r\n line ends", 24);
    test::write_file(HostPath("a/b/data.bin"), data);
    EXPECT_EQ(test::read_file(HostPath("a/b/data.bin")), data);
    EXPECT_EQ(test::read_bytes(HostPath("a/b/data.bin")), Bytes(data.begin(), data.end()));
    EXPECT_EQ(test::file_tree(dir_), (std::map<std::string, std::string>{{"a/b/data.bin", data}}));
    // A missing file reads as empty, so a caller cannot tell the two apart by the text alone.
    EXPECT_EQ(test::read_file(HostPath("missing")), "");
    EXPECT_THROW(test::write_file(HostPath("a/b/data.bin/below"), "x"), std::runtime_error)
        << "below a file";
}

TEST(Zip, CrcIsTheZipFormatsCrc32) {
    EXPECT_EQ(test::zip_crc(""), 0u);
    // The published check value of CRC-32 for these nine digits; the overload for Bytes must agree
    // with the one for strings.
    EXPECT_EQ(test::zip_crc("123456789"), 0xCBF43926u);
    const std::string text = "123456789";
    EXPECT_EQ(test::zip_crc(Bytes(text.begin(), text.end())), 0xCBF43926u);
}

// The members of every shape make_zip writes, read back by read_zip.
std::vector<test::ZipMember> shapes() {
    const std::string text(3000, 't');
    return {
        {.name = "stored.txt", .data = "stored"},
        {.name = "dir/deflated.txt", .data = text, .method = 8, .extra = "XY\x02\x00zz"},
        {.name = "streamed.txt", .data = text + "s", .method = 8, .streamed = true},
        {.name = "described.txt", .data = "d", .descriptor = true},
        {.name = "unsigned.txt", .data = "u", .descriptor = true, .descriptor_signature = false}};
}

TEST(Zip, MadeArchivesReadBackThroughTheirCentralDirectory) {
    const std::vector<test::ZipMember> members = shapes();
    const std::string zip = test::make_zip(members, "a comment");
    const std::vector<test::ZipEntry> entries = test::read_zip(zip);
    ASSERT_EQ(entries.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) {
        const test::ZipMember& m = members[i];
        const test::ZipEntry& e = entries[i];
        SCOPED_TRACE(m.name);
        // What the archive should hold for the member: method 8 is deflate, so the data is packed
        // again here and compared byte for byte; other members are held as they are.
        const std::string payload = m.method == 8 ? test::zlib_deflate(m.data) : m.data;
        EXPECT_EQ(e.name, m.name);
        EXPECT_EQ(e.member.method, m.method);
        // Flag bit 3 (value 8) says that sizes and CRC follow the data. It is expected for
        // streamed members, while those that merely have a descriptor keep flags of 0.
        EXPECT_EQ(e.member.flags, m.streamed ? 8 : 0);
        EXPECT_EQ(e.member.crc32, test::zip_crc(m.data));
        EXPECT_EQ(e.member.size, m.data.size());
        EXPECT_EQ(e.member.packed_size, payload.size());
        EXPECT_EQ(e.dos_time, m.dos_time);
        EXPECT_EQ(e.dos_date, m.dos_date);
        EXPECT_EQ(zip.substr(e.data_offset, payload.size()), payload);
        EXPECT_EQ(e.local_matches, !m.streamed) << "a streamed member's local header has zeros";
    }
    // The local headers are still there, but read_zip goes by the central directory and returns no
    // entries without one. The next check gives it the end record's signature with nothing after
    // it.
    EXPECT_TRUE(test::read_zip(test::make_zip(members, "", false)).empty()) << "no directory";
    EXPECT_TRUE(test::read_zip(std::string("PK\x05\x06", 4)).empty()) << "cut short";
}

#ifndef _WIN32
using ZipTools = test::TempDirTest;

// Python's zipfile, which knows ZIP by its central directory, takes every shape as written.
TEST_F(ZipTools, MadeArchivesAreWhatPythonsZipfileReads) {
    const std::vector<test::ZipMember> members = shapes();
    test::write_file(HostPath("made.zip"), test::make_zip(members));
    test::write_file(HostPath("check.py"),
                     "import zipfile, zlib\n"
                     "z = zipfile.ZipFile('made.zip')\n"
                     "assert z.testzip() is None\n"
                     "for i in z.infolist(): print(i.filename, zlib.crc32(z.read(i)))\n");
    // The shell finds python3 on PATH, which run() does not search, and dir lets the script name
    // the archive without a path.
    const test::RunResult r =
        test::run({.argv = {"/bin/sh", "-c", "python3 check.py"}, .dir = dir_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> expected;
    // The CRC is computed from the original data and printed in decimal, as the script prints the
    // one for what Python unpacked.
    for (const test::ZipMember& m : members)
        expected.push_back(m.name + " " + std::to_string(test::zip_crc(m.data)));
    EXPECT_EQ(r.lines(), expected);
}

// An archive spread over more than 4 GiB of holes is what Python's zipfile reads, behind a
// prefix its offsets do not count: the far member with its data, the near one without ZIP64.
TEST_F(ZipTools, SpreadArchivesAreWhatPythonsZipfileReads) {
    // 2^32 is one more than a 32-bit offset can hold, so the far member's offset needs ZIP64.
    const uint64_t gap = uint64_t{1} << 32;
    test::write_spread_zip(
        HostPath("spread.zip"), "prefix",
        {{.name = "near.txt", .data = "near"}, {.name = "far.txt", .data = "far"}}, gap);
    test::write_file(
        HostPath("check.py"),
        "import zipfile\n"
        "z = zipfile.ZipFile('spread.zip')\n"
        "for i in z.infolist(): print(i.filename, i.header_offset, z.read(i).decode(), "
        "len(i.extra))\n");
    const test::RunResult r =
        test::run({.argv = {"/bin/sh", "-c", "python3 check.py"}, .dir = dir_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // Python counts the 6 bytes of prefix in its offsets. The far member starts after them, the
    // near one's 30-byte header, 8-byte name and 4 bytes of data, and the gap: 48 + 4294967296 =
    // 4294967344. Its extra field of 12 bytes is a 4-byte head and an 8-byte offset.
    EXPECT_EQ(r.lines(), (std::vector<std::string>{
                             "near.txt 6 near 0",
                             "far.txt " + std::to_string(6 + 30 + 8 + 4 + gap) + " far 12"}));
}

TEST_F(ZipTools, ReadsTheArchivesZipMakes) {
    const std::map<std::string, std::string> files = {
        {"a.txt", "alpha"}, {"sub/b.txt", std::string(5000, 'b')}, {"sub/empty", ""}};
    for (const auto& [name, data] : files)
        test::write_file(HostPath("src/" + name), data);
    // With -D zip writes no entries for directories; one for sub/ would not be found in files. The
    // second call puts a.txt in again with -0, stored without compression.
    const test::RunResult r =
        test::run({.argv = {"/bin/sh", "-c",
                            "cd src && zip -qr -D ../made.zip . && zip -q0 ../made.zip a.txt"},
                   .dir = dir_});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string zip = test::read_file(HostPath("made.zip"));
    std::map<std::string, std::string> found;
    for (const test::ZipEntry& e : test::read_zip(zip)) {
        SCOPED_TRACE(e.name);
        // Asserted, since at() on the next line throws for an unknown name.
        ASSERT_EQ(files.count(e.name), 1u);
        const std::string& data = files.at(e.name);
        EXPECT_TRUE(e.local_matches);
        EXPECT_EQ(e.member.size, data.size());
        EXPECT_EQ(e.member.crc32, test::zip_crc(data));
        // A stored member's bytes can be compared in place; a deflated one is checked by its size
        // and CRC above.
        if (e.member.method == 0) {
            EXPECT_EQ(zip.substr(e.data_offset, e.member.size), data);
        }
        found[e.name] = data;
    }
    // Each name found was checked to be in files, so equality here means that none of them is
    // missing from the archive.
    EXPECT_EQ(found, files);
}
#endif

}  // namespace
