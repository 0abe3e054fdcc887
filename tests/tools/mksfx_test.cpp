// mksfx_test.cpp - mksfx end to end: archives made by zip, Python's zipfile and 7z at test
// time, bound to the built native stub, and the packages run.
//
// A package is run in a directory of its own with an empty line on standard input, which
// presses OK; it extracts into its own directory. Each case that needs a tool the host lacks
// is skipped with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "keldra/stub_mark.h"
#include "tests/keldra/pe_head.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/zip.h"
#include "tests/tools/tool_test.h"

namespace {

namespace fs = std::filesystem;

uint32_t Le(const std::string& s, std::size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i)
        v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

bool HasZip64Field(const std::string& extra) {
    for (std::size_t at = 0; at + 4 <= extra.size(); at += 4 + Le(extra, at + 2, 2)) {
        if (Le(extra, at, 2) == 1)
            return true;
    }
    return false;
}

// Whether the archive behind the stub in package has the plain shape: local headers without
// bit 3 or ZIP64 fields, each right behind the data before it, then the central directory
// agreeing with them, the end records and nothing more.
::testing::AssertionResult PlainArchive(const std::string& package, std::size_t stub_size) {
    const std::string zip = package.substr(stub_size);
    struct Local {
        std::size_t offset;
        uint32_t crc, packed, size;
    };
    std::vector<Local> locals;
    std::size_t at = 0;
    while (zip.compare(at, 4, "PK\x03\x04") == 0) {
        const uint32_t name = Le(zip, at + 26, 2);
        const uint32_t extra = Le(zip, at + 28, 2);
        if ((Le(zip, at + 6, 2) & 8) != 0 || HasZip64Field(zip.substr(at + 30 + name, extra)))
            return ::testing::AssertionFailure() << "local header at " << at << " not plain";
        locals.push_back({at, Le(zip, at + 14, 4), Le(zip, at + 18, 4), Le(zip, at + 22, 4)});
        at += 30 + name + extra + Le(zip, at + 18, 4);
    }
    const std::size_t directory = at;
    for (const Local& l : locals) {
        if (zip.compare(at, 4, "PK\x01\x02") != 0)
            return ::testing::AssertionFailure() << "no central header at " << at;
        if ((Le(zip, at + 8, 2) & 8) != 0 || Le(zip, at + 16, 4) != l.crc ||
            Le(zip, at + 20, 4) != l.packed || Le(zip, at + 24, 4) != l.size ||
            Le(zip, at + 42, 4) != l.offset)
            return ::testing::AssertionFailure() << "central header at " << at << " disagrees";
        const uint32_t name = Le(zip, at + 28, 2);
        if (HasZip64Field(zip.substr(at + 46 + name, Le(zip, at + 30, 2))))
            return ::testing::AssertionFailure() << "central header at " << at << " has ZIP64";
        at += 46 + name + Le(zip, at + 30, 2) + Le(zip, at + 32, 2);
    }
    const std::size_t directory_size = at - directory;
    if (locals.size() > 0xFFFE) {
        if (zip.compare(at, 4, "PK\x06\x06") != 0 || zip.compare(at + 56, 4, "PK\x06\x07") != 0)
            return ::testing::AssertionFailure() << "no ZIP64 end record for the count";
        at += 76;
    }
    if (zip.compare(at, 4, "PK\x05\x06") != 0 || Le(zip, at + 12, 4) != directory_size ||
        Le(zip, at + 16, 4) != directory ||
        Le(zip, at + 10, 2) != std::min<std::size_t>(locals.size(), 0xFFFF) ||
        at + 22 + Le(zip, at + 20, 2) != zip.size())
        return ::testing::AssertionFailure() << "end record at " << at << " does not fit";
    return ::testing::AssertionSuccess();
}

// Whether two trees of files hold the same names and contents; on failure the names that
// differ, and their sizes (the contents can be large).
::testing::AssertionResult SameFiles(const std::map<std::string, std::string>& got,
                                     const std::map<std::string, std::string>& expected) {
    if (got == expected)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    for (const auto& [name, data] : expected) {
        const auto found = got.find(name);
        if (found == got.end())
            failure << "missing " << name << "; ";
        else if (found->second != data)
            failure << name << ": " << found->second.size() << " bytes, not " << data.size()
                    << "; ";
    }
    for (const auto& [name, data] : got) {
        if (expected.count(name) == 0)
            failure << "unexpected " << name << "; ";
    }
    return failure;
}

// The longest member name the native stub takes, from its mark.
std::size_t StubNameLimit() {
    const std::string stub = test::read_file(KELDRA_STUB);
    for (std::size_t at = 0; at + stub_mark::kFormat1Size <= stub.size(); ++at) {
        if (const auto info = stub_mark::Decode(reinterpret_cast<const uint8_t*>(stub.data()) + at,
                                                stub.size() - at))
            return info->name_limit;
    }
    ADD_FAILURE() << "no mark in " << KELDRA_STUB;
    return 0;
}

// Writes an archive of the files of the current directory with Python's zipfile: to a file,
// or to a stream it cannot seek; with the method given; with ZIP64 headers forced.
constexpr const char* kPythonZip = R"(import io, os, sys, zipfile
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): return self.f.write(b)
out, method, unseekable, zip64 = sys.argv[1], getattr(zipfile, sys.argv[2]), sys.argv[3] == '1', sys.argv[4] == '1'
with open(out, 'wb') as f:
    z = zipfile.ZipFile(Pipe(f) if unseekable else f, 'w', method)
    for root, dirs, files in sorted(os.walk('.')):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)[2:]
            if zip64:
                with open(path, 'rb') as src, z.open(path, 'w', force_zip64=True) as dst:
                    dst.write(src.read())
            else:
                z.write(path)
    z.close()
)";

// The Python command that writes ../in.zip from the current directory.
std::string Python(const char* method, bool unseekable, bool zip64) {
    return std::string("python3 ../zip.py ../in.zip ") + method + (unseekable ? " 1" : " 0") +
           (zip64 ? " 1" : " 0");
}

class Mksfx : public tool_test::ToolTest {
  protected:
    void SetUp() override {
        tool_test::ToolTest::SetUp();
        test::write_file(Dir() / "zip.py", kPythonZip);
    }

    // The tools these tests make archives with come from scripts/setup.sh; one that is missing
    // fails the test instead of leaving its cases out, so a machine set up without it cannot pass.
    static bool RequireTool(const std::string& tool) {
        if (test::run({.argv = {"/bin/sh", "-c", "command -v " + tool}}).exit_code == 0)
            return true;
        ADD_FAILURE() << "no " << tool << " on this host (scripts/setup.sh installs it)";
        return false;
    }

    // Runs a script of the POSIX shell in Dir().
    void Shell(const std::string& script) const {
        const test::RunResult r = RunProgram("/bin/sh", {"-c", script});
        ASSERT_EQ(r.exit_code, 0) << script << "\n" << r.out << r.err;
    }

    test::RunResult Bind(const std::string& stub, const std::string& zip,
                         const std::string& out) const {
        return RunProgram(MKSFX_PATH, {stub, zip, out});
    }

    // A sample folder src: texts, random bytes, an empty file and nested directories.
    void MakeSource() const {
        Shell(
            "mkdir -p src/docs/deep/er src/empty && seq 1 30000 > src/docs/deep/er/numbers.txt "
            "&& echo top > src/top.txt && head -c 100000 /dev/urandom > src/docs/random.bin && "
            ": > src/docs/nothing.txt && echo deeper > src/docs/deep/readme");
    }

    // Runs the package at Dir()/path in a fresh directory run/ beside it; the files it
    // extracted (without itself) by their relative paths, with their contents.
    std::map<std::string, std::string> RunPackage(const std::string& path,
                                                  test::RunResult& result) const {
        fs::remove_all(Dir() / "run");
        fs::create_directory(Dir() / "run");
        fs::copy_file(Dir() / path, Dir() / "run" / "package");
        fs::permissions(Dir() / "run" / "package", fs::perms::owner_all, fs::perm_options::add);
        result = test::run({.argv = {(Dir() / "run" / "package").string()},
                            .input = "\n",
                            .dir = (Dir() / "run").string()});
        std::map<std::string, std::string> files = test::file_tree((Dir() / "run").string());
        files.erase("package");
        return files;
    }

    // Whether Python's zipfile reads every member of the package with its CRC-32.
    bool PythonTestsIt(const std::string& path) const {
        return RunProgram("/usr/bin/env",
                          {"python3", "-c",
                           "import sys, zipfile\n"
                           "sys.exit(zipfile.ZipFile(sys.argv[1]).testzip() is not None)",
                           path})
                   .exit_code == 0;
    }
};

// Archives written to a pipe (sizes and CRC-32 in data descriptors), with forced ZIP64
// headers, and by 7z: each becomes a package that extracts every file byte for byte. Before
// the archive was normalised, the stub refused zip's deflated members ("File type not
// supported") and Python's unseekable ones, and mistook forced ZIP64 sizes for 4294967295.
TEST_F(Mksfx, PackagesFromEveryToolExtractByteExact) {
    MakeSource();
    struct Case {
        const char* what;
        const char* tool;
        std::string command;  // run in src, writes ../in.zip
    };
    const Case cases[] = {
        {"zip, deflated, to a pipe", "zip", "zip -q -r - . | cat > ../in.zip"},
        {"zip, stored, to a pipe", "zip", "zip -q -r -0 - . | cat > ../in.zip"},
        {"zip, to a file", "zip", "zip -q -r ../in.zip ."},
        {"Python, deflated, unseekable", "python3", Python("ZIP_DEFLATED", true, false)},
        {"Python, stored, unseekable", "python3", Python("ZIP_STORED", true, false)},
        {"Python, force_zip64", "python3", Python("ZIP_DEFLATED", false, true)},
        {"Python, force_zip64, unseekable", "python3", Python("ZIP_STORED", true, true)},
        {"7z", "7z", "7z a -tzip -bso0 ../in.zip ."},
        {"7z to standard output", "7z", "7z a -tzip -so . > ../in.zip"},
    };
    const std::map<std::string, std::string> source = test::file_tree((Dir() / "src").string());
    const std::string stub = test::read_file(KELDRA_STUB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!RequireTool(c.tool))
            continue;
        fs::remove(Dir() / "in.zip");
        Shell("cd src && " + c.command);
        const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
        ASSERT_EQ(bound.exit_code, 0) << bound.err;
        EXPECT_EQ(bound.err, "");
        EXPECT_EQ(bound.out.rfind("pkg: ", 0), 0u) << bound.out;
        const std::string package = test::read_file((Dir() / "pkg").string());
        EXPECT_EQ(package.compare(0, stub.size(), stub), 0);
        EXPECT_TRUE(PlainArchive(package, stub.size()));
        EXPECT_TRUE(PythonTestsIt("pkg"));

        test::RunResult run;
        EXPECT_TRUE(SameFiles(RunPackage("pkg", run), source));
        EXPECT_EQ(run.exit_code, 0) << run.out;
        EXPECT_TRUE(run.has_line("package: Extraction Complete 5 files processed")) << run.out;
    }
}

// Archives that Python's zipfile reads though they are off the plain shape: behind bytes that
// their offsets do not count (a prefix, a package bound before), ZIP64 records behind a
// prefix, bsdtar's block padding behind the end record, comments whose stated length is not
// what follows. Before, mksfx refused each of them ("bytes lie in front of the archive ...",
// "no end of central directory record"); now each binds and extracts byte for byte.
TEST_F(Mksfx, BindsArchivesOffThePlainShapeThatPythonReads) {
    MakeSource();
    for (const char* tool : {"zip", "bsdtar", "python3"}) {
        if (!RequireTool(tool))
            return;
    }
    Shell("cd src && zip -q -r ../plain.zip . && zip -q -r -fz ../zip64.zip .");
    ASSERT_EQ(Bind(KELDRA_STUB, "plain.zip", "before").exit_code, 0);
    // Sets the archive comment's stated length of in.zip (an archive with the comment "note").
    const auto comment_length = [](int length) {
        return "cp ../plain.zip ../in.zip && printf note | "
               "zip -q -z ../in.zip && python3 -c \"import sys; d = bytearray(open('../in.zip', "
               "'rb').read()); d[-6:-4] = (" +
               std::to_string(length) +
               ").to_bytes(2, 'little'); open('../in.zip', 'wb').write(d)\"";
    };
    struct Case {
        const char* what;
        std::string command;  // run in src, writes ../in.zip
    };
    const Case cases[] = {
        {"89 bytes in front",
         "head -c 89 /dev/zero | tr '\\0' x > ../in.zip && cat ../plain.zip >> "
         "../in.zip"},
        {"a package bound before", "cp ../before ../in.zip"},
        {"ZIP64 records behind a prefix",
         "head -c 1000 /dev/zero | tr '\\0' y > ../in.zip && cat ../zip64.zip >> ../in.zip"},
        {"bsdtar to a pipe", "bsdtar -c --format zip -f - . | cat > ../in.zip"},
        {"a comment stated longer than the file", comment_length(300)},
        {"a comment stated shorter than it is", comment_length(2)},
    };
    const std::map<std::string, std::string> source = test::file_tree((Dir() / "src").string());
    const std::string stub = test::read_file(KELDRA_STUB);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(Dir() / "in.zip");
        Shell("cd src && " + c.command);
        ASSERT_TRUE(PythonTestsIt("in.zip")) << "Python's zipfile reads it";
        const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
        ASSERT_EQ(bound.exit_code, 0) << bound.err;
        EXPECT_EQ(bound.err, "");
        const std::string package = test::read_file((Dir() / "pkg").string());
        EXPECT_TRUE(PlainArchive(package, stub.size()));
        EXPECT_TRUE(PythonTestsIt("pkg"));
        test::RunResult run;
        EXPECT_TRUE(SameFiles(RunPackage("pkg", run), source));
        EXPECT_EQ(run.exit_code, 0) << run.out;
    }
}

// An archive read from a pipe binds as the same archive read from a file does.
TEST_F(Mksfx, ReadsTheArchiveFromAPipe) {
    if (!RequireTool("zip"))
        return;
    MakeSource();
    Shell("cd src && zip -q -r ../in.zip .");
    ASSERT_EQ(Bind(KELDRA_STUB, "in.zip", "from-file").exit_code, 0);
    Shell(std::string("cat in.zip | ") + MKSFX_PATH + " " + KELDRA_STUB +
          " /dev/stdin from-pipe > /dev/null");
    EXPECT_EQ(test::read_file((Dir() / "from-pipe").string()),
              test::read_file((Dir() / "from-file").string()));
}

// 7z's Deflate64 members (method 9) are bound and extracted as deflated ones are. Python's
// zipfile cannot decode them, so 7z tests the package.
TEST_F(Mksfx, Deflate64PackagesOf7zExtractByteExact) {
    MakeSource();
    if (!RequireTool("7z"))
        return;
    Shell("cd src && 7z a -tzip -mm=Deflate64 -bso0 ../in.zip .");
    const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
    ASSERT_EQ(bound.exit_code, 0) << bound.err;
    EXPECT_NE(bound.out.find("deflate64 "), std::string::npos) << bound.out;
    EXPECT_TRUE(PlainArchive(test::read_file((Dir() / "pkg").string()),
                             test::read_file(KELDRA_STUB).size()));
    EXPECT_EQ(
        test::run({.argv = {"/bin/sh", "-c", "7z t -bso0 pkg"}, .dir = Dir().string()}).exit_code,
        0);

    test::RunResult run;
    EXPECT_TRUE(SameFiles(RunPackage("pkg", run), test::file_tree((Dir() / "src").string())));
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(run.has_line("package: Extraction Complete 5 files processed")) << run.out;
}

TEST_F(Mksfx, SameInputSameBytesAndASummaryLine) {
    test::write_file(Dir() / "src" / "ten.txt", std::string(10000, 'x'));
    test::write_file(Dir() / "src" / "more.txt", std::string(2345, 'y'));
    test::write_file(Dir() / "src" / "none.txt", "");
    if (!RequireTool("zip"))
        return;
    Shell("cd src && zip -q - ten.txt more.txt none.txt | cat > ../in.zip");
    const test::RunResult first = Bind(KELDRA_STUB, "in.zip", "one");
    ASSERT_EQ(first.exit_code, 0) << first.err;
    EXPECT_EQ(first.out, "one: 3 members, 12,345 bytes (deflated 2, stored 1)\n");
    ASSERT_EQ(Bind(KELDRA_STUB, "in.zip", "two").exit_code, 0);
    EXPECT_EQ(test::read_file((Dir() / "one").string()), test::read_file((Dir() / "two").string()));
    EXPECT_NE(fs::status(Dir() / "one").permissions() & fs::perms::owner_exec, fs::perms::none);
    // A package written again replaces the file, and only the file.
    ASSERT_EQ(Bind(KELDRA_STUB, "in.zip", "two").exit_code, 0);
    std::vector<std::string> entries;
    for (const auto& e : fs::directory_iterator(Dir()))
        entries.push_back(e.path().filename().string());
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"in.zip", "one", "src", "two", "zip.py"}));
}

// Flips bytes of the archive at path: the local header's name, or its CRC-32.
void Damage(const fs::path& path, std::size_t offset) {
    std::string zip = test::read_file(path.string());
    ASSERT_LT(offset, zip.size());
    zip[offset] = static_cast<char>(zip[offset] ^ 0x20);
    test::write_file(path.string(), zip);
}

// Sets the method of the first member, in its local header and its central entry.
void SetMethod(const fs::path& path, uint16_t method) {
    std::string zip = test::read_file(path.string());
    const std::size_t central = zip.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    for (const std::size_t at : {std::size_t{8}, central + 10}) {
        zip[at] = static_cast<char>(method & 0xFF);
        zip[at + 1] = static_cast<char>(method >> 8);
    }
    test::write_file(path.string(), zip);
}

// An archive of one stored member "shown.txt" whose local header alone holds a Unicode Path
// field, which names "../../really.txt": Python's zipfile and 7z list "shown.txt".
std::string NamesDiffer() {
    return test::make_zip({{.name = "shown.txt",
                            .data = "hidden",
                            .dos_time = 0,
                            .dos_date = 0x21,
                            .extra = test::unicode_path_field("shown.txt", "../../really.txt"),
                            .central_extra = ""}});
}

// What mksfx refuses, each with its reason (and the member, where one is at fault); it
// then writes nothing.
TEST_F(Mksfx, RefusesWhatThePackageCouldNotExtract) {
    if (!RequireTool("python3"))
        return;
    test::write_file(Dir() / "src" / "a.txt", std::string(3000, 'a'));
    test::write_file(Dir() / "src" / "b.txt", "b");
    Shell("cd src && " + Python("ZIP_STORED", false, false));
    fs::copy_file(KELDRA_STUB, Dir() / "stub");
    ASSERT_EQ(Bind("stub", "in.zip", "pkg").exit_code, 0);
    const std::size_t limit = StubNameLimit();
    ASSERT_GT(limit, 0u);
    const std::string long_name = std::string(limit - 4, 'n') + ".txt";
    struct Case {
        const char* what;
        const char* tool;  // needed to prepare, or nullptr
        std::function<void()> prepare;
        std::vector<std::string> args;
        std::string message;  // part of standard error
    };
    const auto python = [&](const char* method) {
        return [this, method] { Shell("cd src && " + Python(method, false, false)); };
    };
    const Case cases[] = {
        {"a program that is no stub",
         nullptr,
         nullptr,
         {"/bin/ls", "in.zip", "out"},
         "mksfx: /bin/ls: not a keldra stub of this project (it carries no stub mark)"},
        {"primer",
         nullptr,
         nullptr,
         {PRIMER_PATH, "in.zip", "out"},
         std::string(PRIMER_PATH) + ": not a keldra stub"},
        {"mksfx, which holds the mark's magic",
         nullptr,
         nullptr,
         {MKSFX_PATH, "in.zip", "out"},
         std::string(MKSFX_PATH) + ": not a keldra stub"},
        {"a package as the stub",
         nullptr,
         nullptr,
         {"pkg", "in.zip", "out"},
         "mksfx: pkg: ZIP record signature at offset "},
        {"a ZIP cut short",
         nullptr,
         [this] { Shell("head -c 1000 in.zip > cut.zip"); },
         {"stub", "cut.zip", "out"},
         "mksfx: cut.zip: no end of central directory record at the end of the file"},
        {"OUT is ZIP",
         nullptr,
         nullptr,
         {"stub", "in.zip", "in.zip"},
         "mksfx: in.zip: is the same file as in.zip"},
        {"OUT is a link to ZIP",
         nullptr,
         [this] { Shell("ln -s in.zip link"); },
         {"stub", "in.zip", "link"},
         "mksfx: link: is the same file as in.zip"},
        {"OUT is a hard link to ZIP",
         nullptr,
         [this] { Shell("ln in.zip hard"); },
         {"stub", "in.zip", "hard"},
         "mksfx: hard: is the same file as in.zip"},
        {"OUT is STUB",
         nullptr,
         nullptr,
         {"stub", "in.zip", "stub"},
         "mksfx: stub: is the same file as stub"},
        {"method 7",
         nullptr,
         [&] { SetMethod(Dir() / "in.zip", 7); },
         {"stub", "in.zip", "out"},
         "mksfx: in.zip: \"a.txt\": method 7 (tokenized), which the stub cannot extract"},
        {"method 98",
         "7z",
         [this] { Shell("rm in.zip && cd src && 7z a -tzip -mm=PPMd -bso0 ../in.zip a.txt"); },
         {"stub", "in.zip", "out"},
         "\"a.txt\": method 98 (PPMd)"},
        {"method 12",
         nullptr,
         python("ZIP_BZIP2"),
         {"stub", "in.zip", "out"},
         "\"a.txt\": method 12 (bzip2)"},
        {"method 14",
         nullptr,
         python("ZIP_LZMA"),
         {"stub", "in.zip", "out"},
         "\"b.txt\": method 14 (LZMA)"},
        {"a name too long for the stub",
         nullptr,
         [&] {
             Shell("python3 -c \"import zipfile; zipfile.ZipFile('in.zip', 'w').writestr('" +
                   long_name + "x', 'x')\"");
         },
         {"stub", "in.zip", "out"},
         "\"" + long_name + "x\": its name is " + std::to_string(limit + 1) +
             " bytes long; the stub takes names of up to " + std::to_string(limit) + " bytes"},
        {"a local header naming another member",
         nullptr,
         [this] { Damage(Dir() / "in.zip", 30); },
         {"stub", "in.zip", "out"},
         "\"a.txt\": its local header names another member (\"A.txt\")"},
        {"a local header with another CRC-32",
         nullptr,
         [this] { Damage(Dir() / "in.zip", 14); },
         {"stub", "in.zip", "out"},
         "\"a.txt\": its local header and the central directory give different CRC-32"},
        {"zip -fz to a pipe",
         "zip",
         [this] { Shell("cd src && zip -q -fz - a.txt | cat > ../in.zip"); },
         {"stub", "in.zip", "out"},
         "defers to a ZIP64 end record that is not there"},
        // Regression: names the stub's file system cannot hold were bound, and the package
        // stopped at them with "Error opening output file".
        {"a part of a name longer than a file name may have",
         nullptr,
         nullptr,
         {"stub", "long-part.zip", "out"},
         "\"dir/" + std::string(256, 'c') +
             "\": a part of its name is longer than the 255 bytes a file name may have; the stub "
             "would not extract it"},
        {"a name of nothing",
         nullptr,
         nullptr,
         {"stub", "dots.zip", "out"},
         "\"..\": nothing is left of its name without its drive, separators and dot components; "
         "the stub would not extract it"},
        // Regression: a local Unicode Path field naming another file than the central
        // directory does was bound; the package wrote the file the local header named.
        {"a local name the central directory does not give",
         nullptr,
         nullptr,
         {"stub", "names-differ.zip", "out"},
         "\"shown.txt\": its local header names it \"../../really.txt\", the central "
         "directory \"shown.txt\""},
        // Regression: a device was read without end, a FIFO waited on.
        {"a device as the archive",
         nullptr,
         nullptr,
         {"stub", "/dev/zero", "out"},
         "mksfx: cannot read /dev/zero: it is not a regular file or a pipe"},
        {"a device as the stub",
         nullptr,
         nullptr,
         {"/dev/zero", "in.zip", "out"},
         "mksfx: cannot read /dev/zero: it is not a regular file"},
        {"a FIFO as the stub",
         nullptr,
         [this] { Shell("mkfifo fifo"); },
         {"fifo", "in.zip", "out"},
         "mksfx: cannot read fifo: it is not a regular file"},
        {"a directory as the stub",
         nullptr,
         nullptr,
         {"src", "in.zip", "out"},
         "mksfx: cannot read src: it is a directory"},
        {"a stub larger than any",
         nullptr,
         [this] { Shell("truncate -s 65M huge"); },
         {"huge", "in.zip", "out"},
         "mksfx: huge: larger than 67,108,864 bytes, which no keldra stub is"},
    };
    Shell(
        "python3 -c \"import zipfile; z = zipfile.ZipFile('long-part.zip', 'w'); "
        "z.writestr('dir/" +
        std::string(256, 'c') +
        "', 'x'); z.writestr('ok', 'x')\" && "
        "python3 -c \"import zipfile; zipfile.ZipFile('dots.zip', 'w').writestr('..', 'x')\"");
    test::write_file(Dir() / "names-differ.zip", NamesDiffer());
    const std::string stub = test::read_file((Dir() / "stub").string());
    const std::string zip = test::read_file((Dir() / "in.zip").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.tool != nullptr && !RequireTool(c.tool))
            continue;
        test::write_file((Dir() / "in.zip").string(), zip);
        for (const char* name : {"link", "hard", "fifo", "huge"})
            fs::remove(Dir() / name);
        if (c.prepare)
            c.prepare();
        const std::string input = test::read_file((Dir() / "in.zip").string());
        const test::RunResult r = Bind(c.args[0], c.args[1], c.args[2]);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(Dir() / "out"));
        EXPECT_EQ(test::read_file((Dir() / "stub").string()), stub);
        EXPECT_EQ(test::read_file((Dir() / "in.zip").string()), input);
        for (const auto& e : fs::directory_iterator(Dir()))
            EXPECT_EQ(e.path().filename().string().find(".mksfx-"), std::string::npos) << e.path();
    }
}

// The native stub's mark with its system set to system (stub_mark.h), or turned into a
// mark of format 1, which names none.
std::string StubMarked(uint16_t system, bool format1) {
    std::string stub = test::read_file(KELDRA_STUB);
    const std::string magic(stub_mark::kMagic.begin(), stub_mark::kMagic.end());
    const std::size_t at = stub.find(magic + '\x02');
    EXPECT_NE(at, std::string::npos);
    if (at == std::string::npos)
        return stub;
    auto* mark = reinterpret_cast<uint8_t*>(stub.data() + at);
    if (format1) {
        mark[12] = 1;
        const uint32_t check = stub_mark::Crc32(mark, 16);
        for (std::size_t i = 0; i < 4; ++i)
            mark[16 + i] = static_cast<uint8_t>(check >> (8 * i));
        mark[20] = mark[21] = mark[22] = mark[23] = 0;
        return stub;
    }
    mark[16] = static_cast<uint8_t>(system);
    mark[17] = 0;
    const uint32_t check = stub_mark::Crc32(mark, 20);
    for (std::size_t i = 0; i < 4; ++i)
        mark[20 + i] = static_cast<uint8_t>(check >> (8 * i));
    return stub;
}

// Which names a stub can hold follows from the system its mark names: 100 characters of
// three UTF-8 bytes are a name Windows takes and Linux does not, 256 ASCII characters one
// neither does. A mark of format 1 names no system; the stub's image then tells.
TEST_F(Mksfx, TheSystemOfTheStubsMarkDecidesWhichNamesItCanHold) {
    if (!RequireTool("python3"))
        return;
    std::string cjk;
    for (int i = 0; i < 100; ++i)
        cjk += "\xE6\x97\xA5";
    Shell(
        "python3 -c \"import zipfile; zipfile.ZipFile('cjk.zip', 'w').writestr('d/' + "
        "bytes.fromhex('" +
        std::string("e697a5") +
        "').decode() * 100, 'x')\" && "
        "python3 -c \"import zipfile; zipfile.ZipFile('ascii.zip', 'w').writestr('a' * 256, "
        "'x')\"");
    test::write_file(Dir() / "posix-stub", StubMarked(stub_mark::kSystemPosix, false));
    test::write_file(Dir() / "windows-stub", StubMarked(stub_mark::kSystemWindows, false));
    test::write_file(Dir() / "old-stub", StubMarked(stub_mark::kSystemUnknown, true));
    const std::string bytes_reason =
        "a part of its name is longer than the 255 bytes a file name may have; the stub would "
        "not extract it";
    const std::string characters_reason =
        "a part of its name is longer than the 255 characters a file name may have on Windows; "
        "the stub would not extract it";
    struct Case {
        const char* stub;
        const char* zip;
        std::string message;  // empty: bound
    };
    const Case cases[] = {
        {"posix-stub", "cjk.zip", "\"d/" + cjk + "\": " + bytes_reason},
        {"old-stub", "cjk.zip", "\"d/" + cjk + "\": " + bytes_reason},
        {"windows-stub", "cjk.zip", ""},
        {"windows-stub", "ascii.zip", "\"" + std::string(256, 'a') + "\": " + characters_reason},
        {"posix-stub", "ascii.zip", "\"" + std::string(256, 'a') + "\": " + bytes_reason},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.stub) + " " + c.zip);
        fs::remove(Dir() / "out");
        const test::RunResult r = Bind(c.stub, c.zip, "out");
        if (c.message.empty()) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_TRUE(fs::exists(Dir() / "out"));
        } else {
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(Dir() / "out"));
        }
    }
}

// The longest name the stub's mark allows, made of the characters that grow most from code
// page 437 to UTF-8, is extracted whole.
TEST_F(Mksfx, TheLongestNameTheStubTakesIsExtracted) {
    if (!RequireTool("python3"))
        return;
    const std::size_t limit = StubNameLimit();
    ASSERT_GT(limit, 0u);
    // Components of up to 80 light shades (0xB0, three bytes each in UTF-8) with "/" between
    // them. Python's zipfile writes the name in ASCII first (no UTF-8 flag), then the shades
    // take the place of its letters.
    std::string name;
    std::string path;
    while (name.size() < limit) {
        if (!name.empty()) {
            name += '/';
            path += '/';
        }
        for (std::size_t n = std::min<std::size_t>(80, limit - name.size()); n > 0; --n) {
            name += '\xB0';
            path += "\xE2\x96\x91";
        }
    }
    ASSERT_EQ(name.size(), limit);
    ASSERT_NE(name.back(), '/');
    std::string ascii = name;
    std::replace(ascii.begin(), ascii.end(), '\xB0', 'x');
    Shell("python3 -c \"import zipfile; zipfile.ZipFile('in.zip', 'w').writestr('" + ascii +
          "', 'long')\"");
    std::string zip = test::read_file((Dir() / "in.zip").string());
    for (std::size_t at = zip.find(ascii); at != std::string::npos; at = zip.find(ascii, at))
        zip.replace(at, name.size(), name);
    test::write_file((Dir() / "in.zip").string(), zip);
    const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
    ASSERT_EQ(bound.exit_code, 0) << bound.err;
    test::RunResult run;
    const std::map<std::string, std::string> files = RunPackage("pkg", run);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(files, (std::map<std::string, std::string>{{path, "long"}}));
}

// Regression: an encrypted member written to a pipe was refused, its local header holding
// zip's check value where the CRC-32 would be.
TEST_F(Mksfx, EncryptedMembersAreBoundWithAWarning) {
    if (!RequireTool("zip") || !RequireTool("python3"))
        return;
    test::write_file(Dir() / "src" / "secret.txt", "secret");
    test::write_file(Dir() / "src" / "open.txt", "open");
    // Python's zipfile adds the open member and leaves the piped one as it is.
    Shell(
        "cd src && zip -q -P pw - secret.txt | cat > ../in.zip && python3 -c \"import zipfile; "
        "zipfile.ZipFile('../in.zip', 'a').write('open.txt')\"");
    const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
    EXPECT_EQ(bound.exit_code, 0) << bound.err;
    EXPECT_EQ(bound.err,
              "mksfx: in.zip: \"secret.txt\": warning: encrypted; the package cannot decrypt it "
              "and will ask whether to go on without it\n");
    test::RunResult run;
    EXPECT_EQ(RunPackage("pkg", run), (std::map<std::string, std::string>{{"open.txt", "open"}}));
    EXPECT_TRUE(run.has_line("secret.txt: Encrypted File Continue?")) << run.out;
}

// A symbolic link stored as one by zip -y or 7z -snl is bound with a warning that names it,
// and the package extracts it as a file holding the link's text.
TEST_F(Mksfx, SymbolicLinksAreBoundWithAWarning) {
    Shell("mkdir src && echo data > src/a.txt && ln -s a.txt src/link");
    const struct {
        const char* tool;
        const char* command;
    } cases[] = {
        {"zip", "zip -q -y ../in.zip a.txt link"},
        {"7z", "7z a -tzip -snl -bso0 ../in.zip a.txt link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        if (!RequireTool(c.tool))
            continue;
        fs::remove(Dir() / "in.zip");
        Shell(std::string("cd src && ") + c.command);
        const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
        EXPECT_EQ(bound.exit_code, 0) << bound.err;
        EXPECT_EQ(bound.err,
                  "mksfx: in.zip: \"link\": warning: a symbolic link; the package extracts it "
                  "as a file holding the link's text\n");
        test::RunResult run;
        EXPECT_EQ(RunPackage("pkg", run),
                  (std::map<std::string, std::string>{{"a.txt", "data\n"}, {"link", "a.txt"}}));
        EXPECT_EQ(run.exit_code, 0) << run.out;
    }
}

// More members than the classic end record counts: a ZIP64 end record carries the count,
// and the stub finds every member.
TEST_F(Mksfx, ManyMembersKeepAZip64EndRecord) {
    if (!RequireTool("python3"))
        return;
    Shell(
        "python3 -c \"\n"
        "import zipfile\n"
        "with zipfile.ZipFile('in.zip', 'w') as z:\n"
        "    for i in range(65535): z.writestr('d%d/%d' % (i % 100, i), '')\n"
        "\"");
    const test::RunResult bound = Bind(KELDRA_STUB, "in.zip", "pkg");
    ASSERT_EQ(bound.exit_code, 0) << bound.err;
    EXPECT_EQ(bound.out, "pkg: 65,535 members, 0 bytes (stored 65,535)\n");
    const std::string stub = test::read_file(KELDRA_STUB);
    EXPECT_TRUE(PlainArchive(test::read_file((Dir() / "pkg").string()), stub.size()));
    EXPECT_TRUE(PythonTestsIt("pkg"));
    test::RunResult run;
    EXPECT_EQ(RunPackage("pkg", run).size(), 65535u);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.has_line("package: Extraction Complete 65535 files processed"));
}

// A folder of more members than the classic end record counts: 100 directories and 65,435
// files in them.
TEST_F(Mksfx, AFolderOfManyMembersGetsAZip64EndRecord) {
    if (!RequireTool("python3"))
        return;
    Shell(
        "python3 -c \"\n"
        "import os\n"
        "for i in range(65435):\n"
        "    os.makedirs('src/d%d' % (i % 100), exist_ok=True)\n"
        "    open('src/d%d/%d' % (i % 100, i), 'w').close()\n"
        "\"");
    const test::RunResult bound = Bind(KELDRA_STUB, "src", "pkg");
    ASSERT_EQ(bound.exit_code, 0) << bound.err;
    EXPECT_EQ(bound.out, "pkg: 65,535 members, 0 bytes (stored 65,535)\n");
    const std::string stub = test::read_file(KELDRA_STUB);
    EXPECT_TRUE(PlainArchive(test::read_file((Dir() / "pkg").string()), stub.size()));
    EXPECT_TRUE(PythonTestsIt("pkg"));
    test::RunResult run;
    EXPECT_EQ(RunPackage("pkg", run).size(), 65435u);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_TRUE(run.has_line("package: Extraction Complete 65435 files processed")) << run.out;
}

// A stub signed before its archive is bound would carry its certificate table in front of
// the archive, where a change of the archive no longer breaks the signature. The built stub
// gets a Windows program's headers in place of its first bytes, once with a certificate
// table and once without.
TEST_F(Mksfx, RefusesASignedStubAndSaysToSignThePackageInstead) {
    Shell("mkdir src && echo a > src/a.txt && cd src && zip -q ../in.zip a.txt");
    const std::string stub = test::read_file(KELDRA_STUB);
    for (const bool is_signed : {false, true}) {
        SCOPED_TRACE(is_signed ? "signed" : "unsigned");
        const std::string head = pe_head::Make({.certificate_offset = is_signed ? 0x20000u : 0u,
                                                .certificate_size = is_signed ? 0x5A8u : 0u});
        test::write_file(Dir() / "stub.exe", head + stub.substr(head.size()));
        fs::remove(Dir() / "out");
        const test::RunResult r = Bind("stub.exe", "in.zip", "out");
        if (!is_signed) {
            EXPECT_EQ(r.exit_code, 0) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  "mksfx: stub.exe: the stub is signed already (it carries a certificate "
                  "table); bind the unsigned stub and sign the finished package instead\n");
        EXPECT_FALSE(fs::exists(Dir() / "out"));
    }
}

// Python's view of the archive of a package: per member its name, method, Unix mode (octal),
// date and time and size, one line each, and "ok" when every CRC-32 matches.
constexpr const char* kPythonList = R"(import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    print(i.filename, i.compress_type, oct(i.external_attr >> 16), '%04d-%02d-%02d %02d:%02d:%02d' % i.date_time, i.file_size)
print('ok' if z.testzip() is None else 'bad')
)";

// A folder becomes a package: its files and directories in name order, a directory in front
// of what it holds, empty ones kept, each with its time and mode; a link to a file packed as
// the file; text deflated and random bytes stored. Python's zipfile and 7z test it, and the
// package extracts the folder as it was.
TEST_F(Mksfx, PackagesAFolderWithItsTimesModesAndEmptyDirectories) {
    if (!RequireTool("python3") || !RequireTool("7z"))
        return;
    MakeSource();
    Shell(
        "cd src && chmod 750 docs/deep/readme && ln -s top.txt link.txt && "
        "touch -h -d '2001-02-03 04:05:06' docs/deep/er/numbers.txt docs/deep/readme "
        "docs/deep top.txt");
    test::write_file(Dir() / "list.py", kPythonList);
    const test::RunResult bound = Bind(KELDRA_STUB, "src", "pkg");
    ASSERT_EQ(bound.exit_code, 0) << bound.err;
    EXPECT_EQ(bound.err, "");
    EXPECT_EQ(bound.out, "pkg: 10 members, 268,909 bytes (stored 9, deflated 1)\n");
    const std::string package = test::read_file((Dir() / "pkg").string());
    const std::string stub = test::read_file(KELDRA_STUB);
    EXPECT_EQ(package.compare(0, stub.size(), stub), 0);
    EXPECT_TRUE(PlainArchive(package, stub.size()));

    const test::RunResult listed = RunProgram("/usr/bin/env", {"python3", "list.py", "pkg"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    // Names and methods; the times that were set, in local time as the DOS fields hold them.
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = listed.out.find('\n', at)) != std::string::npos;
         at = end + 1)
        lines.push_back(listed.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), 11u) << listed.out;
    const char* const expected[] = {
        "docs/ 0 0o40755 ",
        "docs/deep/ 0 0o40755 2001-02-03 04:05:06 0",
        "docs/deep/er/ 0 0o40755 ",
        "docs/deep/er/numbers.txt 8 0o100644 2001-02-03 04:05:06 168894",
        "docs/deep/readme 0 0o100750 2001-02-03 04:05:06 7",
        "docs/nothing.txt 0 0o100644 ",
        "docs/random.bin 0 0o100644 ",
        "empty/ 0 0o40755 ",
        "link.txt 0 0o100644 2001-02-03 04:05:06 4",
        "top.txt 0 0o100644 2001-02-03 04:05:06 4",
        "ok",
    };
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(expected[i], 0), 0u) << lines[i];
    EXPECT_EQ(RunProgram("/usr/bin/env", {"7z", "t", "pkg"}).exit_code, 0);

    std::map<std::string, std::string> source = test::file_tree((Dir() / "src").string());
    test::RunResult run;
    EXPECT_TRUE(SameFiles(RunPackage("pkg", run), source));
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_TRUE(fs::is_directory(Dir() / "run" / "empty"));
    EXPECT_EQ(fs::status(Dir() / "run" / "docs" / "deep" / "readme").permissions(),
              fs::perms(0750));
    EXPECT_EQ(test::mtime_of((Dir() / "run" / "top.txt").string()),
              test::mtime_of((Dir() / "src" / "top.txt").string()));
}

// A name that is UTF-8 beyond ASCII gets the ZIP's UTF-8 flag, and the package extracts it
// under that name; a name that is no UTF-8 (Latin-1 here) is stored as it is, without it.
TEST_F(Mksfx, FolderNamesInUtf8GetTheUtf8Flag) {
    if (!RequireTool("python3"))
        return;
    test::write_file(Dir() / "src" / "caf\xC3\xA9.txt", "utf-8");
    test::write_file(Dir() / "src" / "\xE9t\xE9.txt", "latin-1");
    test::write_file(Dir() / "src" / "plain.txt", "ascii");
    ASSERT_EQ(Bind(KELDRA_STUB, "src", "pkg").exit_code, 0);
    const test::RunResult listed = RunProgram(
        "/usr/bin/env", {"python3", "-c",
                         "import sys, zipfile\n"
                         "for i in zipfile.ZipFile('pkg').infolist():\n"
                         "    print(i.orig_filename.encode('utf-8' if i.flag_bits & 0x800 else "
                         "'cp437').hex(), i.flag_bits & 0x800)\n"});
    ASSERT_EQ(listed.exit_code, 0) << listed.err;
    EXPECT_EQ(listed.out,
              "636166c3a92e747874 2048\n"  // café.txt
              "706c61696e2e747874 0\n"     // plain.txt
              "e974e92e747874 0\n");       // été.txt in Latin-1
    test::RunResult run;
    const std::map<std::string, std::string> files = RunPackage("pkg", run);
    EXPECT_EQ(run.exit_code, 0) << run.out;
    EXPECT_EQ(files.count("caf\xC3\xA9.txt"), 1u);
}

// The same folder gives the same package at every level, also copied elsewhere with its
// times: nothing of the host (paths, owners, inodes, the number of threads) goes in. The
// levels differ in their bytes, and each package extracts the folder.
TEST_F(Mksfx, TheSameFolderGivesTheSameBytes) {
    MakeSource();
    Shell("cp -a src copy");
    const std::map<std::string, std::string> source = test::file_tree((Dir() / "src").string());
    std::vector<std::string> packages;
    for (const char* level : {"1", "6", "12"}) {
        SCOPED_TRACE(level);
        ASSERT_EQ(RunProgram(MKSFX_PATH, {"--level", level, KELDRA_STUB, "src", "one"}).exit_code,
                  0);
        ASSERT_EQ(RunProgram(MKSFX_PATH, {"--level", level, KELDRA_STUB, "copy", "two"}).exit_code,
                  0);
        const std::string one = test::read_file((Dir() / "one").string());
        EXPECT_EQ(one, test::read_file((Dir() / "two").string()));
        packages.push_back(one);
        test::RunResult run;
        EXPECT_TRUE(SameFiles(RunPackage("one", run), source));
        EXPECT_EQ(run.exit_code, 0) << run.out;
    }
    EXPECT_NE(packages[0], packages[1]);
    EXPECT_NE(packages[1], packages[2]);
    // Without --level: the best.
    ASSERT_EQ(Bind(KELDRA_STUB, "src", "default").exit_code, 0);
    EXPECT_EQ(test::read_file((Dir() / "default").string()), packages[2]);
}

// What the walk cannot pack is skipped with a message, and the package holds the rest
// (exit 1); the package itself, written into the folder, is left out without a word.
TEST_F(Mksfx, FolderEntriesWithoutContentsAreSkippedAndThePackageHoldsTheRest) {
    Shell(
        "mkdir -p src/sub outside && echo a > src/a.txt && echo b > src/sub/b.txt && "
        "echo o > outside/o.txt && ln -s nowhere src/dangling && ln -s ../outside src/dirlink "
        "&& mkfifo src/fifo && echo x > 'src/back\\slash'");
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "new package" : "over the package of the first run");
        const test::RunResult r = Bind(KELDRA_STUB, "src", "src/pkg");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err,
                  "mksfx: skipping src/back\\slash: a backslash in its path would separate "
                  "directories in its member name\n"
                  "mksfx: skipping src/dangling: a symbolic link to nothing\n"
                  "mksfx: skipping src/dirlink: a symbolic link to a directory is not followed\n"
                  "mksfx: skipping src/fifo: not a regular file\n"
                  "mksfx: 4 entries skipped; the package holds the rest\n");
        EXPECT_EQ(r.out, "src/pkg: 3 members, 4 bytes (stored 3)\n");
    }
    fs::rename(Dir() / "src" / "pkg", Dir() / "pkg");
    test::RunResult run;
    EXPECT_EQ(RunPackage("pkg", run),
              (std::map<std::string, std::string>{{"a.txt", "a\n"}, {"sub/b.txt", "b\n"}}));
}

// A folder whose members the stub could not take is refused before a file is read, each
// member named as a ZIP archive's would be, and nothing is written; a package that was there
// stays as it was.
TEST_F(Mksfx, FolderMembersTheStubCannotTakeAreRefused) {
    const std::size_t limit = StubNameLimit();
    ASSERT_GT(limit, 0u);
    // Directories of 200 bytes each down to one whose name is the first too long, with a file
    // in it: both are named.
    std::string deep;
    while (deep.size() <= limit)
        deep += std::string(200, 'd') + "/";
    const std::string name = deep + "f.txt";
    auto too_long = [&](const std::string& what) {
        return "mksfx: src: \"" + what + "\": its name is " + std::to_string(what.size()) +
               " bytes long; the stub takes names of up to " + std::to_string(limit) + " bytes\n";
    };
    struct Case {
        const char* what;
        std::function<void()> make;
        std::string message;
    };
    const Case cases[] = {
        {"a name longer than the stub takes", [&] { test::write_file(Dir() / "src" / name, "x"); },
         too_long(deep) + too_long(name)},
        {"a file of 4 GiB",
         [&] {
             test::write_file(Dir() / "src" / "small.txt", "small");
             test::write_file(Dir() / "src" / "big.bin", "");
             fs::resize_file(Dir() / "src" / "big.bin", std::uint64_t{4} << 30);
         },
         "mksfx: src: \"big.bin\": it is 4 GiB or more (4,294,967,296 bytes); mksfx reads "
         "a folder's files whole and packs those below 4 GiB only; bind a ZIP archive of the "
         "folder made by zip or 7z\n"},
    };
    test::write_file(Dir() / "pkg", "the package of before");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Dir() / "src");
        fs::create_directory(Dir() / "src");
        c.make();
        const test::RunResult r = Bind(KELDRA_STUB, "src", "pkg");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(test::read_file((Dir() / "pkg").string()), "the package of before");
    }
}

// --level takes 1 to 12, and only for a folder.
TEST_F(Mksfx, LevelIsAWholeNumberFrom1To12ForAFolder) {
    Shell("mkdir src && echo a > src/a.txt && cd src && zip -q ../in.zip a.txt");
    const struct {
        std::vector<std::string> args;
        std::string message;
    } wrong[] = {
        {{"--level", "0", KELDRA_STUB, "src", "out"},
         "--level wants a whole number from 1 to 12, not '0'"},
        {{"--level", "13", KELDRA_STUB, "src", "out"},
         "--level wants a whole number from 1 to 12, not '13'"},
        {{"--level", "x", KELDRA_STUB, "src", "out"},
         "--level wants a whole number from 1 to 12, not 'x'"},
        {{KELDRA_STUB, "src", "out", "--level"}, "option --level needs a value"},
        {{"--level", "9", KELDRA_STUB, "in.zip", "out"},
         "--level is for a folder: the members of a ZIP archive are bound as they were "
         "compressed"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.message);
        const test::RunResult r = RunProgram(MKSFX_PATH, c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind("mksfx: " + c.message + "\nusage: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(Dir() / "out"));
    }
    const test::RunResult r = RunProgram(MKSFX_PATH, {KELDRA_STUB, "src", "out", "--level", "1"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Regression: --help gave one line without the exit codes, and an unknown option was taken
// for an operand, so that mksfx said "too few arguments".
TEST_F(Mksfx, UsageAndFilesThatCannotBeWritten) {
    const std::string usage = "usage: mksfx [--level N] STUB DIR OUT\n       mksfx STUB ZIP OUT\n";
    const struct {
        std::vector<std::string> args;
        const char* message;
    } wrong[] = {
        {{}, "mksfx: too few arguments\n"},
        {{"--bogus", KELDRA_STUB, "in.zip", "out"}, "mksfx: unknown option --bogus\n"},
        {{KELDRA_STUB, "-x", "out"}, "mksfx: unknown option -x\n"},
        {{KELDRA_STUB, "in.zip", "out", "more"}, "mksfx: too many arguments\n"},
    };
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.message);
        const test::RunResult r = RunProgram(MKSFX_PATH, c.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.rfind(c.message + usage, 0), 0u) << r.err;
        EXPECT_EQ(r.out, "");
    }
    test::RunResult r = RunProgram(MKSFX_PATH, {"--help"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind(usage, 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nExit code 0 on success, 1 after any error or a skipped file, 2 for"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
    // After "--" a name that begins with a dash is an operand.
    test::write_file((Dir() / "-in.zip").string(),
                     std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    r = RunProgram(MKSFX_PATH, {"--", KELDRA_STUB, "-in.zip", "-out"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(Dir() / "-out"));
    test::write_file((Dir() / "empty.zip").string(),
                     std::string("PK\x05\x06", 4) + std::string(18, '\0'));
    r = Bind(KELDRA_STUB, "empty.zip", "missing/out");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "mksfx: cannot write missing/out: No such file or directory\n");
    r = Bind(KELDRA_STUB, "missing.zip", "out");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "mksfx: cannot read missing.zip: No such file or directory\n");
}

}  // namespace
