// threads_e2e_test.cpp - the built stub extracting on several threads against one thread.
//
// Each case binds an archive made by zip or Python's zipfile (or made byte by byte where no
// tool makes it) with many members, runs the package with --threads 1 and with more threads
// into targets of their own, and holds the runs to each other byte for byte: what they print,
// their exit codes, and the trees they leave (names, contents, modes and times). An error in
// the middle leaves the members before it in place and nothing of those behind it, not even
// a temporary.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldra/support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"

namespace {

namespace fs = std::filesystem;

// The thread counts every case is run with besides 1.
constexpr const char* MORE_THREADS[] = {"3", "8"};

// What a run printed, how it ended and what it left.
struct Outcome {
    int exit_code;
    std::string out;
    std::string err;
    std::vector<std::string> tree;  // "name size mode mtime", or "name/ mode" for a directory
};

class Threads : public test::CurrentDirTest {
  protected:
    // Runs the makers of an archive, a script of the POSIX shell, in dir_.
    void shell(const std::string& script) {
        const test::RunResult r = test::run({.argv = {"/bin/sh", "-c", script}, .dir = dir_});
        ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
    }

    // The tree below root but the package, sorted: a file's line holds its size and CRC-32,
    // and with meta its mode and time, a directory's its mode (with meta), a link's its
    // target.
    static std::vector<std::string> tree_of(const fs::path& root, bool meta = true) {
        std::vector<std::string> entries;
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            struct stat st {};
            EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
            std::string line = e.path().lexically_relative(root).string();
            if (line == "package") {
                continue;
            }
            if (S_ISLNK(st.st_mode)) {
                line += " -> " + fs::read_symlink(e.path()).string();
            } else if (S_ISDIR(st.st_mode)) {
                line += "/";
                if (meta) {
                    line += " " + std::to_string(st.st_mode & 07777);
                }
            } else {
                const std::string data = test::read_file(e.path().string());
                line +=
                    " " + std::to_string(data.size()) + " " + std::to_string(test::zip_crc(data));
                if (meta) {
                    line += " " + std::to_string(st.st_mode & 07777) + " " +
                            std::to_string(st.st_mtime);
                }
            }
            entries.push_back(line);
        }
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    // Binds the archive at zip_path to the stub as run-N/out/package, in a run-N made anew,
    // where prepare(target) may put things first, and runs it there with --threads N and arguments;
    // the target's path is taken out of what the run printed.
    Outcome run_with(const std::string& zip_path, const char* threads,
                     const std::vector<std::string>& arguments, const std::string& input,
                     void (*prepare)(const fs::path& target)) {
        const fs::path dir = fs::path(dir_) / (std::string("run-") + threads);
        const fs::path target = dir / "out";
        fs::remove_all(dir);
        fs::create_directories(target);
        if (prepare != nullptr) {
            prepare(target);
        }
        const std::string package = (target / "package").string();
        make_package(package, test::read_file(HostPath(zip_path)));
        std::vector<std::string> argv = {package, "--threads", threads};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        const test::RunResult r = run_program(argv, input, target.string());
        Outcome o{r.exit_code, r.out, r.err, tree_of(target)};
        for (std::string* text : {&o.out, &o.err}) {
            for (std::size_t at; (at = text->find(target.string())) != std::string::npos;) {
                text->replace(at, target.string().size(), "TARGET");
            }
        }
        return o;
    }

    // Runs the package of zip_path with one thread and with more, expects them alike, and
    // returns the run on one thread.
    Outcome run_alike(const std::string& zip_path, const std::vector<std::string>& arguments,
                      const std::string& input = "",
                      void (*prepare)(const fs::path& target) = nullptr) {
        const Outcome one = run_with(zip_path, "1", arguments, input, prepare);
        for (const char* threads : MORE_THREADS) {
            SCOPED_TRACE(std::string("--threads ") + threads);
            const Outcome more = run_with(zip_path, threads, arguments, input, prepare);
            EXPECT_EQ(more.exit_code, one.exit_code);
            EXPECT_EQ(more.out, one.out);
            EXPECT_EQ(more.err, one.err);
            EXPECT_EQ(more.tree, one.tree);
        }
        return one;
    }

    // The quiet and the dialog run of the package of zip_path, each alike on any number of
    // threads; returns them.
    std::pair<Outcome, Outcome> run_both(const std::string& zip_path,
                                         void (*prepare)(const fs::path& target) = nullptr) {
        Outcome quiet;
        {
            SCOPED_TRACE("--quiet");
            quiet = run_alike(zip_path, {"--quiet", "--target", "."}, "", prepare);
        }
        SCOPED_TRACE("the dialog");
        // OK, then Yes to every question and Enter at the end.
        return {quiet, run_alike(zip_path, {}, "\n" + std::string(64, 'y') + "\n", prepare)};
    }

    // A tree of files in directories for zip and Python to archive: texts of every size up
    // to 40 KiB, a few incompressible ones, in 12 directories, 240 files in all.
    void make_source() {
        shell(
            "python3 - <<'EOF'\n"
            "import os, random\n"
            "r = random.Random(7)\n"
            "for i in range(240):\n"
            "    d = 'src/d%02d' % (i % 12) + ('/deep' if i % 5 == 0 else '')\n"
            "    os.makedirs(d, exist_ok=True)\n"
            "    if i % 17 == 0:\n"
            "        data = bytes(r.getrandbits(8) for _ in range(20000))\n"
            "    else:\n"
            "        data = ''.join('line %d of %d\\n' % (k, i) for k in range(r.randrange(0, "
            "2000))).encode()\n"
            "    with open('%s/f%03d.txt' % (d, i), 'wb') as f:\n"
            "        f.write(data)\n"
            "    os.utime('%s/f%03d.txt' % (d, i), (1700000000 + i * 61, 1700000000 + i * 61))\n"
            "EOF");
    }
};

// Names in archive order of what test::read_zip finds in zip_path.
std::vector<std::string> member_names(const std::string& zip_path) {
    std::vector<std::string> names;
    for (const test::ZipEntry& e : test::read_zip(test::read_file(zip_path))) {
        names.push_back(e.name);
    }
    return names;
}

// True when the tree of a run holds a temporary of the writer.
bool holds_temporary(const Outcome& o) {
    return std::any_of(o.tree.begin(), o.tree.end(), [](const std::string& line) {
        return line.find(".kld") != std::string::npos;
    });
}

// True when the tree of a run holds the file of member name.
bool holds(const Outcome& o, const std::string& name) {
    return std::any_of(o.tree.begin(), o.tree.end(),
                       [&](const std::string& line) { return line.rfind(name + " ", 0) == 0; });
}

TEST_F(Threads, ATreeMadeByZipComesOutAsOnOneThread) {
    make_source();
    shell("cd src && zip -qr -6 ../tree.zip .");
    const auto [quiet, dialog] = run_both("tree.zip");
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(dialog.exit_code, 0) << dialog.out;
    EXPECT_NE(dialog.out.find("Extraction Complete 240 files processed"), std::string::npos);
    // Byte for byte the source.
    EXPECT_EQ(tree_of(fs::path(dir_) / "run-1" / "out", false),
              tree_of(fs::path(dir_) / "src", false));
}

TEST_F(Threads, MembersWithoutDirectoryEntriesFromPythonComeOutAsOnOneThread) {
    make_source();
    // Python's zipfile writes no entries for the directories: each is made on the way to the
    // first member in it, and stored and deflated members alternate.
    shell(
        "python3 - <<'EOF'\n"
        "import os, zipfile\n"
        "with zipfile.ZipFile('flat.zip', 'w') as z:\n"
        "    for i, (d, _, files) in enumerate(sorted(os.walk('src'))):\n"
        "        for f in sorted(files):\n"
        "            p = os.path.join(d, f)\n"
        "            z.write(p, os.path.relpath(p, 'src'), zipfile.ZIP_DEFLATED if i % 2 else "
        "zipfile.ZIP_STORED)\n"
        "EOF");
    const auto [quiet, dialog] = run_both("flat.zip");
    EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(dialog.exit_code, 0) << dialog.out;
    EXPECT_EQ(quiet.tree, dialog.tree);
}

// An error in the middle of a long archive, found by a worker ahead of the pass: the members
// before it are in place, the one it concerns as one thread leaves it, and nothing of the
// members behind it, on any number of threads: not their temporaries, nor the directories
// made ahead for them (ten members a directory, which the archive lists no entry for).
TEST_F(Threads, AnErrorInTheMiddleLeavesWhatOneThreadLeaves) {
    struct Case {
        const char* what;
        // Python, given names (the 200 member names) and z (an open zipfile.ZipFile) and
        // data(i) (member i's bytes), writes the archive; then patch(buf) may damage it.
        const char* write;
        const char* patch;
        const char* message;
        bool member_kept;  // the file of member 100 is left (as decoded)
    };
    const Case cases[] = {
        {"a CRC-32 that does not match, in its header and the central directory",
         "for i in range(200): z.writestr(names[i], data(i), zipfile.ZIP_DEFLATED)",
         "crc = b.find(struct.pack('<I', zlib.crc32(data(100))))\n"
         "while crc >= 0:\n"
         "    b[crc] ^= 1\n"
         "    crc = b.find(struct.pack('<I', zlib.crc32(data(100))), crc + 1)\n",
         "package: CRC error -- SFX stopped\npackage: d10/f100.txt\n", true},
        {"deflate data that does not decode",
         "for i in range(200): z.writestr(names[i], data(i), zipfile.ZIP_DEFLATED)",
         "at = b.find(names[100].encode()) + len(names[100])\n"
         "b[at:at + 40] = bytes([0xff]) * 40\n",
         "package: Data integrity error -- run stopped\npackage: d10/f100.txt\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        shell(std::string("python3 - <<'EOF'\n"
                          "import struct, zipfile, zlib\n"
                          "names = ['d%02d/f%03d.txt' % (i // 10, i) for i in range(200)]\n"
                          "def data(i): return ''.join('%d %d\\n' % (i, k) for k in range(600 + "
                          "i * 13)).encode()\n"
                          "with zipfile.ZipFile('bad.zip', 'w') as z:\n    ") +
              c.write +
              "\n"
              "b = bytearray(open('bad.zip', 'rb').read())\n" +
              c.patch +
              "open('bad.zip', 'wb').write(b)\n"
              "EOF");
        ASSERT_EQ(member_names(HostPath("bad.zip")).size(), 200u);
        const Outcome o = run_alike("bad.zip", {"--quiet", "--target", "."});
        EXPECT_EQ(o.exit_code, 1);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_TRUE(holds(o, "d09/f099.txt"));
        EXPECT_EQ(holds(o, "d10/f100.txt"), c.member_kept);
        EXPECT_FALSE(holds(o, "d10/f101.txt"));
        EXPECT_FALSE(holds(o, "d11/"));
        EXPECT_FALSE(holds_temporary(o));
        // 100 files and their 10 directories, and the directory of the one that failed.
        EXPECT_EQ(o.tree.size(), c.member_kept ? 112u : 111u);
    }
}

// Members whose file or directory cannot be made, in the middle: a file stands where a
// member's directory goes (the run stops), and a link (the member is left out after its
// question, and the run goes on).
TEST_F(Threads, MembersThatCannotBeMadeAreAnsweredAsOnOneThread) {
    shell(
        "python3 - <<'EOF'\n"
        "import zipfile\n"
        "with zipfile.ZipFile('paths.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    for i in range(150):\n"
        "        d = 'blocked/' if i == 60 else 'linked/' if i == 40 else 'd%d/' % (i % 4)\n"
        "        z.writestr(d + 'f%03d.txt' % i, ('%d\\n' % i) * (i * 7))\n"
        "EOF");
    const auto prepare = [](const fs::path& target) {
        test::write_file((target / "blocked").string(), "a file, not a directory");
        fs::last_write_time(target / "blocked", fs::file_time_type{});
        fs::create_directory(target.parent_path() / "elsewhere");
        fs::create_directory_symlink("../elsewhere", target / "linked");
    };
    const auto [quiet, dialog] = run_both("paths.zip", prepare);
    EXPECT_EQ(quiet.exit_code, 1);
    EXPECT_NE(quiet.err.find("package: linked/f040.txt: a link stands in its path, left out"),
              std::string::npos)
        << quiet.err;
    EXPECT_NE(
        quiet.err.find("package: Unable to create output directory\npackage: blocked/f060.txt: "
                       "Not a directory\n"),
        std::string::npos)
        << quiet.err;
    EXPECT_TRUE(holds(quiet, "d3/f059.txt"));
    EXPECT_FALSE(holds(quiet, "d1/f061.txt"));
    EXPECT_FALSE(holds_temporary(quiet));
    for (const char* threads : MORE_THREADS) {
        EXPECT_TRUE(fs::is_empty(fs::path(dir_) / (std::string("run-") + threads) / "elsewhere"));
    }
    EXPECT_EQ(dialog.exit_code, 1);
}

// A member that stops the run before its data is read (a deflated member whose sizes follow
// its data), among members the workers take ahead of it.
TEST_F(Threads, AMemberThatStopsTheRunInTheMiddleStopsItAsOnOneThread) {
    std::vector<test::ZipMember> members;
    for (int i = 0; i < 120; ++i) {
        members.push_back({.name = "m" + std::to_string(i) + ".txt",
                           .data = std::string(static_cast<std::size_t>(100 + i * 50),
                                               static_cast<char>('a' + i % 26)),
                           .method = 8});
    }
    members[70].flags = 8;
    members[70].crc32 = 0;
    members[70].packed_size = 0;
    members[70].size = 0;
    members[70].descriptor = true;
    test::write_file(HostPath("stop.zip"), test::make_zip(members));
    const Outcome o = run_alike("stop.zip", {"--quiet", "--target", "."});
    EXPECT_EQ(o.exit_code, 1);
    EXPECT_NE(o.err.find("package: File type not supported\npackage: m70.txt\n"), std::string::npos)
        << o.err;
    EXPECT_TRUE(holds(o, "m69.txt"));
    EXPECT_FALSE(holds(o, "m71.txt"));
    EXPECT_EQ(o.tree.size(), 70u);
}

TEST_F(Threads, TheNumberOfThreadsIsRefusedOutOfRange) {
    make_package(HostPath("package"), test::make_zip({{.name = "x.txt", .data = "x"}}));
    for (const char* n : {"0", "17", "two"}) {
        SCOPED_TRACE(n);
        const test::RunResult r =
            run_program({HostPath("package"), "--quiet", "--threads", n}, "", dir_);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  std::string("package: --threads needs a number from 1 to 16, not ") + n);
        EXPECT_NE(r.err.find("\nusage: package "), std::string::npos);
        EXPECT_FALSE(fs::exists(HostPath("x.txt")));
    }
}

}  // namespace
