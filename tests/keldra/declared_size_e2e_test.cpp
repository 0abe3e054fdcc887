// declared_size_e2e_test.cpp - the built stub with members whose headers declare another
// uncompressed size than their data decodes to: --test, --quiet extraction and the dialog
// all stop with the data integrity error, and no file grows past the declared size: the
// member's file, not whole, is not left at all.
//
// Each archive is written by Python's zipfile with one real member, whose declared size is
// then changed in its local and its central header; the CRC-32 stays that of the real data,
// so only the size tells that something is wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/keldra/support.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Writes a ZIP of one member (name, zipfile's method, the first size bytes of the text made
// below) to in.zip, and the same archive with declared as the member's size to out.zip.
constexpr const char* MAKE_ARCHIVE = R"(
import struct, sys, zipfile
name, method, size, declared = sys.argv[1], getattr(zipfile, sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
text = b''.join(b'line %06d of the member\n' % i for i in range(size // 24 + 1))[:size]
open('text', 'wb').write(text)
with zipfile.ZipFile('in.zip', 'w') as z:
    z.writestr(zipfile.ZipInfo(name, (2020, 1, 2, 3, 4, 6)), text, method)
b = bytearray(open('in.zip', 'rb').read())
struct.pack_into('<I', b, 22, declared)
central = b.find(b'PK\x01\x02')
struct.pack_into('<I', b, central + 24, declared)
open('out.zip', 'wb').write(b)
)";

class DeclaredSize : public test::TempDirTest {
  protected:
    // The package of one member whose data decodes to size bytes and whose headers say
    // declared; text_ is what the data decodes to.
    void make(const std::string& name, const char* method, unsigned size, unsigned declared) {
        const test::RunResult r =
            test::run({.argv = {"/bin/sh", "-c", "exec python3 -c \"$0\" \"$@\"", MAKE_ARCHIVE,
                                name, method, std::to_string(size), std::to_string(declared)},
                       .dir = dir_});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        text_ = test::read_file(HostPath("text"));
        fs::create_directory(HostPath("pkg"));
        make_package(HostPath("pkg/package"), test::read_file(HostPath("out.zip")));
    }

    test::RunResult run(const std::vector<std::string>& args, const std::string& input = "") {
        std::vector<std::string> argv = {HostPath("pkg/package")};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, input, dir_);
    }

    // The file at path (relative) holds data; only the sizes are shown when it does not.
    void expect_file(const std::string& path, const std::string& data) const {
        const std::string got = test::read_file(HostPath(path));
        EXPECT_EQ(got.size(), data.size()) << path;
        EXPECT_TRUE(got == data) << path;
    }

    // The directory dir (relative) holds nothing: neither the member's file nor a temporary.
    void expect_empty(const std::string& dir) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(HostPath(dir))) {
            names.push_back(e.path().filename().string());
        }
        EXPECT_EQ(names, std::vector<std::string>{}) << dir;
    }

    std::string text_;
};

// Regression: the declared size was never checked, so --test said ok and extraction wrote
// all the data decoded to (a deflated member of 10 declared bytes wrote 100,000), exit 0.
TEST_F(DeclaredSize, MemberThatDecodesToMoreOrLessIsADataIntegrityError) {
    struct Case {
        const char* what;
        const char* name;
        const char* method;
        unsigned size;      // what the data decodes to
        unsigned declared;  // what the headers say
    };
    const Case cases[] = {
        {"deflated, more than declared", "big.txt", "ZIP_DEFLATED", 100000, 10},
        {"stored, more than declared", "small.bin", "ZIP_STORED", 100, 10},
        {"deflated, less than declared", "short.txt", "ZIP_DEFLATED", 100, 100000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(HostPath("pkg"));
        make(c.name, c.method, c.size, c.declared);
        const std::string error =
            std::string("package: Data integrity error -- run stopped\npackage: ") + c.name + "\n";

        test::RunResult r = run({"--test"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, error);
        EXPECT_EQ(r.out, "");

        r = run({"--quiet", "--target", "quiet"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, error);
        expect_empty("quiet");

        // The dialog, OK pressed by the end of input.
        r = run({"--target", "dialog"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.has_line("package: Data integrity error -- run stopped")) << r.out;
        expect_empty("dialog");
    }
}

// The same archives with their sizes left as zipfile wrote them extract and test cleanly.
TEST_F(DeclaredSize, TheArchivesAsWrittenPass) {
    make("big.txt", "ZIP_DEFLATED", 100000, 100000);
    test::RunResult r = run({"--test"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.has_line("  ok big.txt")) << r.out;
    r = run({"--quiet", "--target", "quiet"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    expect_file("quiet/big.txt", text_);
}

}  // namespace
