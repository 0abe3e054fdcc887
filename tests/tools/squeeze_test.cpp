// squeeze_test.cpp - the squeeze archiver end to end: the built program on a temporary directory.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "squeezer/codec.h"
#include "squeezer/format.h"
#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;
using tool_test::MakeArchive;

// Drives the built squeeze program against files laid out under Dir(), and judges it by exit
// status, by what it prints and by the files it leaves. The statuses are the contract that the
// tests share: 0 when all was done, 1 when an archive, member or entry failed or was left out even
// though the rest went through, and 2 for a mistake on the command line. Many tests therefore
// check both the complaint and that the remaining members were still handled. Relative names in
// the arguments resolve against Dir().
class Squeeze : public tool_test::ToolTest {
  protected:
    // The result comes back unjudged, so each test must check exit_code itself. Setup steps use
    // ASSERT_EQ on it, since what follows would be meaningless without the archive.
    test::RunResult Run(const std::vector<std::string>& args) const {
        return RunProgram(SQUEEZE_PATH, args);
    }

    // A sample folder: text, a longer text, binary data, an empty file and subdirectories.
    void MakeSample(const fs::path& root) const {
        // Numbered lines share most of their words but are never identical, which gives the
        // compressing methods repeated strings rather than plain runs.
        std::string text;
        for (int i = 0; i < 3000; ++i)
            text += "line " + std::to_string(i) + " of the sample text\n";
        // The fixed seed makes data.bin the same on every run, because the standard specifies the
        // sequence of mt19937. A failure can then be reproduced, and the bytes hold little that a
        // method could compress.
        std::mt19937 random(5);
        std::string binary(20000, '\0');
        for (auto& c : binary)
            c = static_cast<char>(random());
        test::write_file(root / "readme.txt", "A small sample.\n");
        test::write_file(root / "docs" / "long.txt", text);
        test::write_file(root / "docs" / "deeper" / "data.bin", binary);
        test::write_file(root / "empty.txt", "");
        // Two long runs of one byte each, 8000 bytes in all, one of them outside ASCII and so
        // negative where char is signed. This is the fifth file; tests that expect "5 members"
        // depend on that count.
        test::write_file(root / "runs.txt", std::string(5000, 'x') + std::string(3000, '\x94'));
    }
};

TEST_F(Squeeze, CreatesListsTestsAndExpandsAFolderWithEveryMethod) {
    MakeSample(Dir() / "src");
    for (const std::string method : {"non", "rle", "lzh"}) {
        SCOPED_TRACE(method);
        // Files left by the previous method would otherwise satisfy the tree comparison below even
        // if this method expanded nothing.
        fs::remove_all(Dir() / "out");
        const test::RunResult a = Run({"a", "s.sqz", "-m", method, "-C", "src", "."});
        ASSERT_EQ(a.exit_code, 0) << a.err;
        EXPECT_EQ(a.err, "");

        const test::RunResult l = Run({"l", "s.sqz"});
        ASSERT_EQ(l.exit_code, 0) << l.err;
        // Member names are listed with backslashes, although the files were found under paths with
        // slashes.
        EXPECT_NE(l.out.find("docs\\deeper\\data.bin"), std::string::npos) << l.out;
        EXPECT_NE(l.out.find("5 members"), std::string::npos) << l.out;
        // The spaces around the method keep it from matching inside a longer word. The listing is
        // not checked for "non".
        if (method != "non") {
            EXPECT_NE(l.out.find(" " + method + " "), std::string::npos) << l.out;
        }

        const test::RunResult t = Run({"t", "s.sqz"});
        EXPECT_EQ(t.exit_code, 0) << t.err;
        EXPECT_NE(t.out.find("5 members tested"), std::string::npos) << t.out;

        const test::RunResult x = Run({"x", "s.sqz", "-d", "out"});
        ASSERT_EQ(x.exit_code, 0) << x.err;
        EXPECT_EQ(x.err, "") << "no progress bar when stderr is not a terminal";
        // Compares relative names and contents both ways, so a missing, extra or altered file
        // fails, the empty one included.
        EXPECT_EQ(test::file_tree(Dir() / "out"), test::file_tree(Dir() / "src"));
    }
}

TEST_F(Squeeze, ArchiveDatesTheMembersAndExpansionRestoresThem) {
    test::write_file(Dir() / "src" / "old.txt", "old");
    // 400 days back is far from the present, so an expansion that leaves the file with the current
    // time misses the 2 s tolerance by more than a year.
    const auto when = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);
    fs::last_write_time(Dir() / "src" / "old.txt", when);
    ASSERT_EQ(Run({"a", "d.sqz", "-C", "src", "old.txt"}).exit_code, 0);
    ASSERT_EQ(Run({"x", "d.sqz", "-d", "out"}).exit_code, 0);
    const auto restored = fs::last_write_time(Dir() / "out" / "old.txt");
    // The absolute difference accepts a time rounded either down or up to a step.
    EXPECT_LE(std::chrono::abs(restored - when), std::chrono::seconds(2))
        << "DOS times have 2 s steps";
}

TEST_F(Squeeze, LockedArchiveNeedsItsKey) {
    MakeSample(Dir() / "src");
    ASSERT_EQ(Run({"a", "k.sqz", "-k", "42", "-C", "src", "."}).exit_code, 0);
    // Listing needs no key and still shows the lock. No member of the sample has "yes" in its
    // name, so the match cannot come from a name.
    EXPECT_NE(Run({"l", "k.sqz"}).out.find("yes"), std::string::npos);
    struct Case {
        std::vector<std::string> key;
        int status;
    };
    // No key, a key off by one and the right key. The first two must fail with the same message,
    // so a missing key is treated like a wrong one.
    const Case cases[] = {{{}, 1}, {{"-k", "41"}, 1}, {{"-k", "42"}, 0}};
    for (const auto& c : cases) {
        // key[1] is the value behind "-k"; the empty vector of the first case has no such element,
        // hence the test before it.
        SCOPED_TRACE(c.key.empty() ? "no key" : c.key[1]);
        std::vector<std::string> t = {"t", "k.sqz"};
        t.insert(t.end(), c.key.begin(), c.key.end());
        const test::RunResult r = Run(t);
        EXPECT_EQ(r.exit_code, c.status);
        if (c.status != 0) {
            EXPECT_NE(r.err.find("File locked -- valid key required"), std::string::npos) << r.err;
        }
    }
    ASSERT_EQ(Run({"x", "k.sqz", "-k", "42", "-d", "out"}).exit_code, 0);
    EXPECT_EQ(test::file_tree(Dir() / "out"), test::file_tree(Dir() / "src"));
}

TEST_F(Squeeze, ExpandsOnlyTheNamedMembers) {
    MakeSample(Dir() / "src");
    ASSERT_EQ(Run({"a", "s.sqz", "-C", "src", "."}).exit_code, 0);
    const test::RunResult x =
        Run({"x", "s.sqz", "-d", "out", "docs/long.txt", "README.TXT", "missing.txt"});
    EXPECT_EQ(x.exit_code, 1) << "a name that is not in the archive is an error";
    EXPECT_NE(x.err.find("no member missing.txt"), std::string::npos) << x.err;
    const auto tree = test::file_tree(Dir() / "out");
    // Exactly the two names that matched are expanded: the unknown name neither stops the run nor
    // makes it fall back to all five members. The file appears as readme.txt, the archive's
    // spelling, not as the README.TXT that was typed.
    EXPECT_EQ(tree.size(), 2u);
    EXPECT_EQ(tree.count("docs/long.txt"), 1u);
    EXPECT_EQ(tree.count("readme.txt"), 1u) << "names match without regard to the case of A to Z";
}

TEST_F(Squeeze, NeverWritesOutsideTheTargetDirectory) {
    // The absolute name points into the test's own directory, outside out/.
    std::string absolute = (Dir() / "abs.txt").string();
    // With backslashes the name starts with "\" instead of "/", for example \tmp\t\abs.txt for
    // /tmp/t/abs.txt. The slash form of an absolute name is covered by /evil5.txt.
    for (char& c : absolute)
        if (c == '/')
            c = '\\';
    // The names cover a parent step, absolute names with either separator, a drive prefix, and a
    // path that goes down before it climbs: sub/../../evil3.txt enters out/sub, returns to out and
    // ends beside it in Dir(). The harmless member comes last, so it is expanded only if the run
    // continues past every refusal.
    MakeArchive(Dir() / "evil.sqz", {{"..\\evil1.txt", "1"},
                                     {absolute, "2"},
                                     {"sub/../../evil3.txt", "3"},
                                     {"C:evil4.txt", "4"},
                                     {"/evil5.txt", "5"},
                                     {"ok\\good.txt", "good"}});
    const test::RunResult x = Run({"x", "evil.sqz", "-d", "out"});
    EXPECT_EQ(x.exit_code, 1);
    const std::string refused[] = {"..\\evil1.txt", absolute, "sub/../../evil3.txt", "C:evil4.txt",
                                   "/evil5.txt"};
    // The colon after the name makes the message match the whole member name, in the spelling the
    // archive holds.
    for (const auto& name : refused)
        EXPECT_NE(x.err.find("refusing member " + name + ":"), std::string::npos) << x.err;
    EXPECT_EQ(test::file_tree(Dir() / "out"),
              (std::map<std::string, std::string>{{"ok/good.txt", "good"}}))
        << "the others are expanded";
    // These are the places where the names would land if taken literally. C:evil4.txt is looked
    // for in two places, since dropping the drive could put it in either the current or the target
    // directory.
    for (const char* stray : {"evil1.txt", "abs.txt", "evil3.txt", "evil4.txt", "out/evil4.txt"})
        EXPECT_FALSE(fs::exists(Dir() / stray)) << stray;
    EXPECT_FALSE(fs::exists("/evil5.txt"));
}

TEST_F(Squeeze, ReportsAFileItCannotCreateAndGoesOn) {
    MakeArchive(Dir() / "b.sqz", {{"blocked", "1"}, {"fine.txt", "2"}});
    // A directory already stands where the member's file should go, so opening it for writing
    // fails with EISDIR. The expected text comes from strerror in this process instead of a fixed
    // wording.
    fs::create_directories(Dir() / "out" / "blocked");
    const test::RunResult x = Run({"x", "b.sqz", "-d", "out"});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(x.err.find("cannot create file out\\blocked: " + std::string(std::strerror(EISDIR))),
              std::string::npos)
        << x.err;
    EXPECT_EQ(test::read_file(Dir() / "out" / "fine.txt"), "2");
}

TEST_F(Squeeze, ReportsDamagedAndMissingArchives) {
    MakeSample(Dir() / "src");
    ASSERT_EQ(Run({"a", "s.sqz", "-m", "rle", "-C", "src", "runs.txt"}).exit_code, 0);
    std::string damaged = test::read_file(Dir() / "s.sqz");
    // Flipping one bit near the end changes the member's stored data and leaves the headers whole.
    // The archive is therefore recognised and the fault shows only when the checksum is compared.
    damaged[damaged.size() - 5] ^= 0x01;
    test::write_file(Dir() / "damaged.sqz", damaged);
    test::write_file(Dir() / "text.sqz", std::string(100, 'z'));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each case fails for a reason of its own. The last one names ../s.sqz, which does exist: it
    // is turned down because it lies outside the -C folder, not because it cannot be found.
    const Case cases[] = {
        {{"t", "damaged.sqz"}, "runs.txt: Bad checksum during expansion -- data may be invalid"},
        {{"x", "damaged.sqz", "-d", "out"}, "Bad checksum during expansion"},
        {{"l", "missing.sqz"}, "cannot read missing.sqz: " + std::string(std::strerror(ENOENT))},
        {{"x", "missing.sqz"}, "cannot read missing.sqz: " + std::string(std::strerror(ENOENT))},
        {{"t", "missing.sqz"}, "cannot read missing.sqz: " + std::string(std::strerror(ENOENT))},
        {{"a", "missing/n.sqz", "-C", "src", "runs.txt"},
         "cannot write missing/n.sqz: " + std::string(std::strerror(ENOENT))},
        {{"t", "text.sqz"}, "Can't recognize compressed file header"},
        {{"a", "n.sqz", "-C", "src", "nothing"}, "no such file"},
        {{"a", "n.sqz", "-C", "src", "../s.sqz"}, "is not inside"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args[1]);
        const test::RunResult r = Run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // Two of the cases name n.sqz as their output, so this covers both a missing input and one
    // outside the folder.
    EXPECT_FALSE(fs::exists(Dir() / "n.sqz")) << "no archive is left after a failed a";
}

// A mistake on the command line pointed to --help; now the usage itself
// follows the reason, on standard error.
TEST_F(Squeeze, CommandLineMistakesPrintTheUsageOnStandardError) {
    // Neither s.sqz nor x exists here, so status 2 instead of 1 shows that the arguments are
    // judged before any file is opened. The keys cover text that is only partly a number (12x) and
    // a number too large for 32 bits (99999999999); other cases give an option to a command that
    // does not take it, or leave out its value.
    const std::vector<std::string> cases[] = {
        {},
        {"q", "s.sqz"},
        {"a"},
        {"a", "s.sqz"},
        {"a", "s.sqz", "-m", "zip", "x"},
        {"a", "s.sqz", "-k", "12x", "x"},
        {"a", "s.sqz", "-k", "99999999999", "x"},
        {"x", "s.sqz", "-m", "lzh"},
        {"l", "s.sqz", "extra"},
        {"t", "s.sqz", "-k"},
        {"a", "s.sqz", "-m", "non", "-k", "7", "x"},
    };
    for (const auto& args : cases) {
        std::string joined;
        for (const auto& a : args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        const test::RunResult r = Run(args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        // [^\n]+ keeps the reason to a single line with the usage directly beneath it.
        EXPECT_TRUE(std::regex_search(
            r.err, std::regex("^squeeze: [^\n]+\nusage: squeeze COMMAND ARCHIVE")))
            << r.err;
        EXPECT_NE(r.err.find("squeeze x ARCHIVE [-d DIR] [-k KEY] [NAME...]"), std::string::npos);
    }
    // Help that was asked for is a success and goes to standard output, whereas the same usage
    // line after a mistake goes to standard error.
    const test::RunResult help = Run({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_NE(help.out.find("squeeze x ARCHIVE [-d DIR] [-k KEY] [NAME...]"), std::string::npos);
}

TEST_F(Squeeze, VersionIsTheProjectsVersion) {
    const test::RunResult r = Run({"--version"});
    EXPECT_EQ(r.exit_code, 0);
    // regex_match must cover the whole output, so any extra line fails. The three numbers are left
    // open and a new version needs no change here.
    EXPECT_TRUE(std::regex_match(r.out, std::regex(R"(squeeze \(varnel_setup\) \d+\.\d+\.\d+\n)")))
        << r.out;
    EXPECT_EQ(r.err, "");
}

// -k with -m non made a "locked" archive that any key other than 0 opened:
// stored members carry no checksum that expansion tests.
TEST_F(Squeeze, RefusesAKeyForStoredMembers) {
    test::write_file(Dir() / "a.txt", "a");
    const test::RunResult r = Run({"a", "k.sqz", "-m", "non", "-k", "42", "a.txt"});
    // The combination is refused as a command-line mistake, before an archive is created.
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_NE(r.err.find("-k cannot lock members stored with -m non"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(Dir() / "k.sqz"));
}

// Links already in the target directory were followed: a file link let a
// member overwrite a file outside, a dangling one created its target outside,
// and a directory link put link\member outside.
TEST_F(Squeeze, NeverWritesThroughLinksInTheTarget) {
    const fs::path outside = Dir() / "outside";
    test::write_file(outside / "victim.txt", "precious");
    fs::create_directories(Dir() / "out" / "deep");
    fs::create_symlink(outside / "victim.txt", Dir() / "out" / "file.txt");
    // The target does not exist, so opening the link for writing would create outside/created.txt.
    fs::create_symlink(outside / "created.txt", Dir() / "out" / "dangling.txt");
    fs::create_directory_symlink(outside, Dir() / "out" / "dir");
    // Here the link sits in the middle of the member's path: making the directory "new" beneath it
    // would already write outside.
    fs::create_directory_symlink(outside, Dir() / "out" / "deep" / "dir");
    MakeArchive(Dir() / "l.sqz", {{"file.txt", "evil1"},
                                  {"dangling.txt", "evil2"},
                                  {"dir\\member.txt", "evil3"},
                                  {"deep\\dir\\new\\member.txt", "evil4"},
                                  {"fine.txt", "fine"}});
    // Expanding everything and expanding named members must both refuse the links. "x-selected" is
    // only a label; the command passed is x both times. The second pass runs over the same out/,
    // with the links still in place.
    for (const char* command : {"x", "x-selected"}) {
        SCOPED_TRACE(command);
        std::vector<std::string> args = {"x", "l.sqz", "-d", "out"};
        if (std::string(command) == "x-selected")
            args.insert(args.end(), {"file.txt", "dir/member.txt", "fine.txt"});
        const test::RunResult x = Run(args);
        EXPECT_EQ(x.exit_code, 1);
        EXPECT_NE(x.err.find("refusing member file.txt: out\\file.txt is a symbolic link"),
                  std::string::npos)
            << x.err;
        EXPECT_NE(x.err.find("refusing member dir\\member.txt: out\\dir is a symbolic link"),
                  std::string::npos)
            << x.err;
        EXPECT_EQ(test::read_file(Dir() / "out" / "fine.txt"), "fine") << "the run goes on";
        // One comparison covers all four links: the victim keeps its contents and no file has been
        // added beside it, including those whose messages are not checked above.
        EXPECT_EQ(test::file_tree(outside),
                  (std::map<std::string, std::string>{{"victim.txt", "precious"}}))
            << "nothing is written outside";
    }
}

// A directory of the target renamed away and replaced by a link to a directory outside,
// again and again while squeeze x ran: members were looked at for links, then written by
// their paths, and most of them landed outside. Now each is written below the target
// without following a link, or refused.
TEST_F(Squeeze, NeverWritesThroughADirectorySwappedForALinkWhileItRuns) {
    std::vector<std::pair<std::string, std::string>> members;
    for (int i = 0; i < 2000; ++i)
        members.emplace_back("a\\b\\f" + std::to_string(i), "x");
    MakeArchive(Dir() / "many.sqz", members);
    fs::create_directories(Dir() / "out" / "a" / "b");
    fs::create_directories(Dir() / "outside");
    tool_test::TLinkSwapper swapper(Dir() / "out" / "a" / "b", Dir() / "outside");
    const test::RunResult x = Run({"x", "many.sqz", "-d", "out"});
    EXPECT_GT(swapper.Stop(), 0);
    EXPECT_TRUE(fs::is_empty(Dir() / "outside")) << x.err;
    EXPECT_EQ(x.exit_code == 0, x.err.empty()) << x.err;
}

// Target path and name together were cut to 255 characters: a member of a
// 40-character name was written under the first few of them.
TEST_F(Squeeze, RefusesAPathTooLongInsteadOfCuttingIt) {
    // With L characters in Dir(), the long member's path has L + 1 + 200 + 1 + 40 = L + 242
    // characters and the path of short.txt has L + 211. The test needs the first above 255 and the
    // second not, so L must lie between 14 and 44.
    const std::string deep = std::string(200, 'd');
    fs::create_directories(Dir() / deep);
    const std::string name = std::string(40, 'n');
    MakeArchive(Dir() / "n.sqz", {{name, "long"}, {"short.txt", "short"}});
    // The target is given as an absolute path so that Dir() counts towards the length. Relative to
    // Dir(), the long member would need only 241 characters and would fit.
    const test::RunResult x = Run({"x", "n.sqz", "-d", Dir().string() + "/" + deep});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(x.err.find("refusing member " + name + ": its path would be longer than 255"),
              std::string::npos)
        << x.err;
    EXPECT_EQ(test::file_tree(Dir() / deep),
              (std::map<std::string, std::string>{{"short.txt", "short"}}));

    // A target that is too long by itself is reported once for the directory, not member by
    // member.
    const test::RunResult too_deep = Run({"x", "n.sqz", "-d", std::string(300, 'd')});
    EXPECT_EQ(too_deep.exit_code, 1);
    EXPECT_NE(too_deep.err.find("the target directory's path is longer than 254"),
              std::string::npos)
        << too_deep.err;
}

// An archive holding a member of its own name, expanded into its own
// directory, was truncated to 0 bytes ("Stream read error").
TEST_F(Squeeze, LeavesItsOwnArchiveAloneWhenAMemberHasItsName) {
    // The member with the archive's name stands between two others, so a.txt and b.txt show that
    // the archive stays readable after the refusal.
    MakeArchive(Dir() / "self.sqz", {{"a.txt", "a"}, {"self.sqz", "evil"}, {"b.txt", "b"}});
    const std::string before = test::read_file(Dir() / "self.sqz");
    // Without -d the members go to the current directory, which is where the archive lies.
    const test::RunResult x = Run({"x", "self.sqz"});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(x.err.find("cannot create file .\\self.sqz: it is the archive being expanded"),
              std::string::npos)
        << x.err;
    EXPECT_EQ(test::read_file(Dir() / "self.sqz"), before);
    EXPECT_EQ(test::read_file(Dir() / "a.txt"), "a");
    EXPECT_EQ(test::read_file(Dir() / "b.txt"), "b");
}

// A member walk that ended at a damaged header or at TotalSize left the
// members behind unseen while the tool exited 0.
TEST_F(Squeeze, SaysWhereTheMemberWalkStoppedBeforeTheEnd) {
    MakeArchive(Dir() / "good.sqz", {{"a.txt", "1"}, {"b.txt", "22"}, {"c.txt", "333"}});
    const std::string good = test::read_file(Dir() / "good.sqz");
    // Offset of the second member's header: past the archive header and the first member, which is
    // its header, the 5 characters of "a.txt" and its 1 byte of data. Changing the contents or
    // name of a.txt moves it.
    const std::size_t second = kArchiveHeaderSize + kMemberHeaderSize + 5 + 1;
    struct Case {
        const char* what;
        std::size_t offset;  // of the byte changed, or past the end to append
        char value;
        std::size_t stop;          // where the walk stops
        const char* list_message;  // what l says, "" for the walk's message
    };
    // The three header cases damage the second member, so the walk stops at its start; 0x80 in the
    // top byte of a size sets the sign. A TotalSize of 1 is reached by the single byte of a.txt,
    // which ends the walk at the same place. In the last case all three members are good and the
    // walk stops where the extra bytes begin.
    const Case cases[] = {
        {"name length 256", second + 1, 0x01, second, ""},
        {"negative expanded size", second + 11, '\x80', second, ""},
        {"negative stored size", second + 15, '\x80', second, ""},
        {"TotalSize smaller than the members", 8, 0x01, second,
         "more than the archive's TotalSize of 1"},
        {"bytes behind the last member", good.size() + 11, 'z', good.size(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Dir() / "out");
        std::string damaged = good;
        // An offset past the end serves as the new length: good.size() + 11 appends 11 bytes of
        // the value.
        if (c.offset < damaged.size())
            damaged[c.offset] = c.value;
        else
            damaged.resize(c.offset, c.value);
        test::write_file(Dir() / "bad.sqz", damaged);
        const std::string stop = std::to_string(c.stop);
        for (const char* command : {"x", "t", "l"}) {
            SCOPED_TRACE(command);
            std::vector<std::string> args = {command, "bad.sqz"};
            if (std::string(command) == "x")
                args.insert(args.end(), {"-d", "out"});
            const test::RunResult plain = Run(args);
            EXPECT_EQ(plain.exit_code, 1);
            // Only l has a wording of its own, and only where the case gives one; x and t always
            // report the offset at which the walk stopped.
            const std::string expected = std::string(command) == "l" && c.list_message[0] != '\0'
                                             ? std::string(c.list_message)
                                             : "bad.sqz: the members end at offset " + stop;
            EXPECT_NE(plain.err.find(expected), std::string::npos) << plain.err;
        }
        // In every case a.txt lies before the stop, so it must be expanded although the run ends
        // with status 1.
        EXPECT_EQ(test::read_file(Dir() / "out" / "a.txt"), "1") << "what came before is expanded";
    }
    // The counterpart to the cases above: an intact archive must end its walk without any message,
    // or the checks would also pass for a program that always complains.
    for (const char* command : {"x", "t", "l"}) {
        SCOPED_TRACE(std::string(command) + " of the intact archive");
        const test::RunResult r = Run({command, "good.sqz"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A member with an empty name read as "skip" to the test pass, so a damaged
// or locked one passed as "no errors".
TEST_F(Squeeze, TestsMembersWithEmptyOrStarNames) {
    for (const std::string name : {"", "*"}) {
        SCOPED_TRACE("name '" + name + "'");
        MakeArchive(Dir() / "e.sqz", {{"a.txt", "abc"}, {name, "xyz"}, {"b.txt", "b"}});
        std::string bytes = test::read_file(Dir() / "e.sqz");
        // Start of the second member's header, the one with the odd name: the first member takes
        // its header, 5 characters of name and the 3 bytes of "abc".
        const std::size_t second = kArchiveHeaderSize + kMemberHeaderSize + 5 + 3;
        bytes[second + 16] = kMethodRle;  // RLE, with a checksum of 0 that "xyz" does not have
        test::write_file(Dir() / "e.sqz", bytes);
        const test::RunResult t = Run({"t", "e.sqz"});
        EXPECT_EQ(t.exit_code, 1);
        EXPECT_NE(t.err.find("Bad checksum during expansion"), std::string::npos) << t.err;

        bytes[second + 17] = static_cast<char>(0x69 + 0x78 + 0x7A - 0x100);  // checksum of xyz
        bytes[second + 18] = 0x01;
        bytes[second + 21] = 0x01;  // locked, key 0
        test::write_file(Dir() / "e.sqz", bytes);
        const test::RunResult locked = Run({"t", "e.sqz"});
        EXPECT_EQ(locked.exit_code, 1);
        EXPECT_NE(locked.err.find("File locked -- valid key required"), std::string::npos)
            << locked.err;
        EXPECT_EQ(Run({"t", "e.sqz", "-k", "1"}).exit_code, 1) << "the key is not 0 but 0 locks";
    }
}

// Members of size 0 behind the last one with data were never reached by a
// reader that stops at TotalSize; the writer now puts them first, the same
// way every time.
TEST_F(Squeeze, PutsEmptyFilesFirstAndWritesTheSameBytesEachTime) {
    MakeSample(Dir() / "src");
    // By name this file sorts behind all the others, so finding it ahead of data.bin in the
    // listing shows that empty files are moved to the front and not merely sorted.
    test::write_file(Dir() / "src" / "zzz-empty.txt", "");
    test::write_file(Dir() / "src" / "docs" / "empty-too.txt", "");
    ASSERT_EQ(Run({"a", "one.sqz", "-C", "src", "."}).exit_code, 0);
    ASSERT_EQ(Run({"a", "two.sqz", "-C", "src", "."}).exit_code, 0);
    EXPECT_EQ(test::read_file(Dir() / "one.sqz"), test::read_file(Dir() / "two.sqz"));
    const test::RunResult l = Run({"l", "one.sqz"});
    const std::size_t last_empty = l.out.find("zzz-empty.txt");
    const std::size_t first_data = l.out.find("docs\\deeper\\data.bin");
    ASSERT_NE(last_empty, std::string::npos) << l.out;
    EXPECT_LT(last_empty, first_data) << l.out;
    ASSERT_EQ(Run({"x", "one.sqz", "-d", "out"}).exit_code, 0);
    EXPECT_EQ(test::file_tree(Dir() / "out"), test::file_tree(Dir() / "src"));
}

// A link to its own directory made a walks the tree until the path was too
// long, and a dangling link failed the whole archive.
TEST_F(Squeeze, ArchivesAFolderWithLinksWithoutFollowingDirectoryLinks) {
    test::write_file(Dir() / "src" / "sub" / "a.txt", "a");
    test::write_file(Dir() / "outside.txt", "linked");
    // The link points to the directory that contains it, so following it would lead to
    // sub/loop/loop and on without end. The link "twice" forms no loop, but following it would
    // archive a.txt a second time.
    fs::create_directory_symlink(".", Dir() / "src" / "sub" / "loop");
    fs::create_directory_symlink("sub", Dir() / "src" / "twice");
    fs::create_symlink(Dir() / "none", Dir() / "src" / "dangling");
    // A link to a file is followed even though its target lies outside the folder: the member is
    // named after the link and holds the target's contents.
    fs::create_symlink(Dir() / "outside.txt", Dir() / "src" / "file.txt");
    const test::RunResult a = Run({"a", "s.sqz", "-C", "src", "."});
    // Skipped entries give status 1, yet the archive is kept and usable, as the expansion below
    // shows.
    EXPECT_EQ(a.exit_code, 1);
    for (const char* skipped : {"sub/loop: a symbolic link to a directory is not followed",
                                "twice: a symbolic link to a directory is not followed",
                                "dangling: a symbolic link to nothing", "3 entries skipped"})
        EXPECT_NE(a.err.find(skipped), std::string::npos) << a.err;
    ASSERT_EQ(Run({"x", "s.sqz", "-d", "out"}).exit_code, 0);
    EXPECT_EQ(test::file_tree(Dir() / "out"),
              (std::map<std::string, std::string>{{"file.txt", "linked"}, {"sub/a.txt", "a"}}));
}

// A file whose name held a backslash could not be read back under its
// program path (the backslash read as a separator): the whole archive failed
// and was deleted.
TEST_F(Squeeze, SkipsFilesWhosePathHoldsABackslashAndArchivesTheRest) {
    test::write_file(Dir() / "src" / "a\\b.txt", "odd");
    // The backslash is in the directory's name here. The directory is skipped as one entry and
    // inside.txt is not reported separately, which is why two entries are counted and not three.
    test::write_file(Dir() / "src" / "c\\d" / "inside.txt", "odd too");
    test::write_file(Dir() / "src" / "fine.txt", "fine");
    const test::RunResult a = Run({"a", "s.sqz", "-C", "src", "."});
    EXPECT_EQ(a.exit_code, 1);
    const std::string reason =
        ": a backslash in its path would separate directories in its "
        "member name\n";
    // The last element is spelled as a std::string because the elements of a braced list in a
    // range-based for must all have the same type.
    for (const std::string& skipped :
         {"squeeze: skipping " + (Dir() / "src" / "a\\b.txt").string() + reason,
          "squeeze: skipping " + (Dir() / "src" / "c\\d").string() + reason,
          std::string("squeeze: 2 entries skipped")})
        EXPECT_NE(a.err.find(skipped), std::string::npos) << a.err;
    EXPECT_NE(a.out.find("1 file, 4 bytes"), std::string::npos) << a.out;
    ASSERT_EQ(Run({"x", "s.sqz", "-d", "out"}).exit_code, 0);
    EXPECT_EQ(test::file_tree(Dir() / "out"),
              (std::map<std::string, std::string>{{"fine.txt", "fine"}}));
}

// A member stored with slashes (as other archivers write names) expanded to
// nothing, its directory never made, and a NAME with slashes never found it.
TEST_F(Squeeze, ASlashInAMemberNameSeparatesAsABackslashDoes) {
    MakeArchive(Dir() / "slash.sqz", {{"sub/deeper/b.txt", "b"}, {"top.txt", "t"}});
    const test::RunResult x = Run({"x", "slash.sqz", "-d", "out"});
    EXPECT_EQ(x.exit_code, 0) << x.err;
    EXPECT_EQ(test::file_tree(Dir() / "out"),
              (std::map<std::string, std::string>{{"sub/deeper/b.txt", "b"}, {"top.txt", "t"}}));
    // The second name differs from the stored one in both separator and case and must still find
    // the member. The file is written under the stored spelling either way.
    for (const char* name : {"sub/deeper/b.txt", "SUB\\Deeper\\B.TXT"}) {
        SCOPED_TRACE(name);
        fs::remove_all(Dir() / "one");
        const test::RunResult named = Run({"x", "slash.sqz", "-d", "one", name});
        EXPECT_EQ(named.exit_code, 0) << named.err;
        EXPECT_EQ(test::file_tree(Dir() / "one"),
                  (std::map<std::string, std::string>{{"sub/deeper/b.txt", "b"}}));
    }
}

// Directories that could not be made were reported as "I/O error 5".
TEST_F(Squeeze, SaysWhichDirectoryCouldNotBeMadeAndWhy) {
    MakeArchive(Dir() / "d.sqz", {{"file\\sub.txt", "1"}, {"fine.txt", "2"}});
    // A regular file occupies the name that the first member needs as a directory, so its
    // directory cannot be made, while fine.txt does not depend on it.
    test::write_file(Dir() / "out" / "file", "in the way");
    const test::RunResult x = Run({"x", "d.sqz", "-d", "out"});
    EXPECT_EQ(x.exit_code, 1);
    EXPECT_NE(x.err.find("squeeze: cannot create directory out/file: "), std::string::npos)
        << x.err;
    EXPECT_EQ(x.err.find("I/O error"), std::string::npos) << x.err;
    EXPECT_EQ(test::read_file(Dir() / "out" / "fine.txt"), "2");
}

// A run of a that failed once it had begun to write truncated the archive that was there and
// then removed it.
TEST_F(Squeeze, AFailedCreateLeavesTheArchiveThatWasThereAsItWas) {
    test::write_file(Dir() / "a.txt", "a");
    ASSERT_EQ(Run({"a", "old.sqz", "a.txt"}).exit_code, 0);
    const std::string before = test::read_file(Dir() / "old.sqz");
    // A file named on the command line is archived under its path, however long: the writer
    // refuses the name once a.txt is written.
    const std::string deep = std::string(200, 'd') + "/" + std::string(60, 'f');
    test::write_file(Dir() / deep, "deep");
    const test::RunResult r = Run({"a", "old.sqz", "a.txt", deep});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Member name longer than 255 characters"), std::string::npos) << r.err;
    EXPECT_EQ(test::read_file(Dir() / "old.sqz"), before);
    for (const auto& entry : fs::directory_iterator(Dir()))
        EXPECT_EQ(entry.path().filename().string().find("old.sqz."), std::string::npos)
            << entry.path();
}

TEST_F(Squeeze, ArchiveInsideTheFolderIsNotAddedToItself) {
    test::write_file(Dir() / "a.txt", "a");
    ASSERT_EQ(Run({"a", "self.sqz", "."}).exit_code, 0);
    // The second run finds self.sqz in the folder from the start, whereas the first one creates
    // it; the archive must leave itself out in both situations.
    ASSERT_EQ(Run({"a", "self.sqz", "."}).exit_code, 0);
    const test::RunResult l = Run({"l", "self.sqz"});
    EXPECT_EQ(l.out.find("self.sqz"), std::string::npos) << l.out;
    EXPECT_NE(l.out.find("1 member"), std::string::npos) << l.out;
}

}  // namespace
