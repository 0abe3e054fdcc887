// mksfx_exe_test.cpp - mksfx.exe as built for Windows: it binds keldra.exe to an archive
// whose sizes follow its data (as zip writes to a pipe), and the package extracts it through
// its dialog; it refuses a program that is no stub and names longer than keldra.exe takes.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "keldra/dlg32.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/driver.h"

namespace {

const std::string kTitle = "pkg.exe";

void Put(std::string& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string DeflateRaw(const std::string& data) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(data.size())) + 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

struct Member {
    std::string name;
    std::string data;
    std::uint16_t method;  // 0 stored, 8 deflated
};

// A ZIP archive as written to a pipe: every local header has flag bit 3 and zeros for its
// CRC-32 and sizes, which a signed data descriptor behind the data gives.
std::string StreamedZip(const std::vector<Member>& members) {
    std::string zip;
    std::string directory;
    for (const Member& m : members) {
        const std::string packed = m.method == 8 ? DeflateRaw(m.data) : m.data;
        const auto crc = static_cast<std::uint32_t>(crc32(
            0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        const auto offset = static_cast<std::uint32_t>(zip.size());
        for (std::string* out : {&zip, &directory}) {
            const bool central = out == &directory;
            Put(*out, central ? 0x02014B50u : 0x04034B50u, 4);
            if (central)
                Put(*out, 20, 2);
            Put(*out, 20, 2);
            Put(*out, 8, 2);  // sizes follow the data
            Put(*out, m.method, 2);
            Put(*out, 0x6000, 2);  // 12:00
            Put(*out, 0x5A21, 2);  // 2025-01-01
            Put(*out, central ? crc : 0, 4);
            Put(*out, central ? static_cast<std::uint32_t>(packed.size()) : 0, 4);
            Put(*out, central ? static_cast<std::uint32_t>(m.data.size()) : 0, 4);
            Put(*out, static_cast<std::uint32_t>(m.name.size()), 2);
            Put(*out, 0, 2);
            if (central) {
                Put(*out, 0, 6);
                Put(*out, 0, 4);
                Put(*out, offset, 4);
            }
            *out += m.name;
        }
        zip += packed;
        Put(zip, 0x08074B50u, 4);
        Put(zip, crc, 4);
        Put(zip, static_cast<std::uint32_t>(packed.size()), 4);
        Put(zip, static_cast<std::uint32_t>(m.data.size()), 4);
    }
    const auto directory_offset = static_cast<std::uint32_t>(zip.size());
    zip += directory;
    Put(zip, 0x06054B50u, 4);
    Put(zip, 0, 4);
    Put(zip, static_cast<std::uint32_t>(members.size()), 2);
    Put(zip, static_cast<std::uint32_t>(members.size()), 2);
    Put(zip, static_cast<std::uint32_t>(directory.size()), 4);
    Put(zip, directory_offset, 4);
    Put(zip, 0, 2);
    return zip;
}

class MksfxExe : public test::TempDirTest {
  protected:
    // Runs mksfx.exe in the test's directory; what it did.
    test::RunResult Mksfx(const std::string& stub, const std::string& zip,
                          const std::string& out) const {
        return test::run(
            {.argv = {gui::ProgramDirectory() + "mksfx.exe", stub, zip, out}, .dir = dir_});
    }
    static std::string Keldra() { return gui::ProgramDirectory() + "keldra.exe"; }
};

TEST_F(MksfxExe, BindsKeldraToAStreamedArchiveThatThePackageExtracts) {
    const std::string text(20000, 't');
    const std::vector<Member> members = {{"docs/deflated.txt", text + "end", 8},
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
    for (const Member& m : members) {
        std::string name = m.name;
        for (char& c : name)
            c = c == '/' ? '\\' : c;
        EXPECT_EQ(test::read_file(where + "\\" + name), m.data) << m.name;
    }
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
