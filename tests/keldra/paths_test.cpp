// paths_test.cpp - splitting paths, member names (UTF-8, Unicode Path, code page 437), shown
// names, and safe member paths.
#include <gtest/gtest.h>

#include <string>

#include "keldra/keldra.h"
#include "keldra/names.h"
#include "keldra/paths.h"
#include "tests/keldra/support.h"
#include "tests/support/zip.h"

namespace {

// The four parts put together give the path again, so the directory keeps its last separator and
// the extension its dot. Only the last dot after the last separator starts an extension:
// "b.tar.gz" splits into "b.tar" and ".gz", "dir.d\noext" has none, and ".profile" is all
// extension.
TEST(SplitPath, GivesDriveDirectoryBaseAndExtension) {
    struct Case {
        const char *path, *drive, *dir, *base, *ext;
    };
    static const Case cases[] = {
        {"DOCS\\MANUAL\\READ.ME", "", "DOCS\\MANUAL\\", "READ", ".ME"},
        {"C:\\SETUP\\KELDRA.EXE", "C:", "\\SETUP\\", "KELDRA", ".EXE"},
        {"/usr/bin/package", "", "/usr/bin/", "package", ""},
        {"a/b.tar.gz", "", "a/", "b.tar", ".gz"},
        {"dir.d\\noext", "", "dir.d\\", "noext", ""},
        {".profile", "", "", "", ".profile"},
        {"D:", "D:", "", "", ""},
        {"sub\\", "", "sub\\", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The drive needs three bytes for the letter, the colon and the terminator; the size
        // passed to split_path is that of the other three buffers.
        char drive[3], dir[MAX_PATH], base[MAX_PATH], ext[MAX_PATH];
        split_path(c.path, drive, dir, base, ext, MAX_PATH);
        EXPECT_STREQ(drive, c.drive);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(base, c.base);
        EXPECT_STREQ(ext, c.ext);
    }
}

TEST(SplitPath, CutsPartsToTheirBuffers) {
    // Eight bytes leave seven characters and the terminator, and each part is cut on its own: a
    // long directory does not shorten the base or the extension.
    char drive[3], dir[8], base[8], ext[8];
    split_path("C:\\LONGDIRECTORY\\LONGBASENAME.EXTENSION", drive, dir, base, ext, 8);
    EXPECT_STREQ(dir, "\\LONGDI");
    EXPECT_STREQ(base, "LONGBAS");
    EXPECT_STREQ(ext, ".EXTENS");
}

TEST(MemberPath, StaysBelowTheOutputDirectory) {
    struct Case {
        const char *name, *path;
    };
    // A leading drive and leading separators go, and both kinds of slash become one backslash.
    // Components made only of dots and blanks are dropped, not resolved, so "a\..\..\b" keeps its
    // "a". A later colon becomes "_", so "C:.." cannot act as a drive and a parent step.
    static const Case cases[] = {
        {"DOCS\\READ.ME", "DOCS\\READ.ME"},
        {"C:\\WINDOWS\\WIN.INI", "WINDOWS\\WIN.INI"},
        {"c:relative.txt", "relative.txt"},
        {"\\\\server\\share\\x", "server\\share\\x"},
        {"/etc/passwd", "etc\\passwd"},
        {"..\\..\\up.txt", "up.txt"},
        {"a\\..\\..\\b\\.\\c.txt", "a\\b\\c.txt"},
        {"a//b\\\\c", "a\\b\\c"},
        {"x\\C:..\\C:..\\evil", "x\\C_..\\C_..\\evil"},
        {"dir\\sub\\", "dir\\sub"},
        {"C:", ""},
        {"..", ""},
        {"...\\. .\\.. \\file", "file"},
        {"a.b\\.hidden\\x..y", "a.b\\.hidden\\x..y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char path[MAX_PATH];
        // A name with nothing left, such as "C:" or "..", still returns true with an empty path;
        // only a path that does not fit returns false. A caller must therefore check for the empty
        // path separately.
        EXPECT_TRUE(make_member_path(c.name, path, sizeof path));
        EXPECT_STREQ(path, c.path);
    }
}

// Regression: a path that did not fit was cut at a component, naming another file.
TEST(MemberPath, ThatDoesNotFitIsRefusedNotCut) {
    // "abc\defg\hi" has 11 characters and fills the 12 bytes with its terminator; one more
    // character is refused, and the buffer is then left empty, not holding a part.
    char path[12];
    EXPECT_TRUE(make_member_path("abc\\defg\\hi", path, sizeof path));
    EXPECT_STREQ(path, "abc\\defg\\hi");
    EXPECT_FALSE(make_member_path("abc\\defg\\hij", path, sizeof path));
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(make_member_path("abcdefghijklmnop", path, sizeof path));
    EXPECT_STREQ(path, "");
}

#ifndef _WIN32
// The literal is split because a hex escape takes every hex digit that follows: "\x81ber" would
// read the "be" as part of the number.
const std::string cp437_name =
    "\x81"
    "ber.txt";

// The name as decode_member_name makes it, into out of capacity bytes.
bool decode(const std::string& stored, uint16_t flags, char* out, std::size_t capacity,
            const std::string* unicode = nullptr, uint32_t unicode_crc = 0) {
    // StoredName only points at the bytes, so both strings must outlive the call. A null pointer
    // with size 0 stands for a member without a Unicode Path field.
    const StoredName name{
        reinterpret_cast<const uint8_t*>(stored.data()),
        stored.size(),
        flags,
        unicode != nullptr ? reinterpret_cast<const uint8_t*>(unicode->data()) : nullptr,
        unicode != nullptr ? unicode->size() : 0,
        unicode_crc};
    return decode_member_name(name, out, capacity);
}

// Regression: zip on Linux stores UTF-8 names without the UTF-8 flag, which came out as code
// page 437 ("├£n├»c├╢d├⌐" for "Ünïcödé"), and its Unicode Path field was not read.
TEST(MemberName, TakesTheFlagTheUnicodePathValidUtf8OrCodePage437InThatOrder) {
    const std::string unicode =
        "\xC3\xBC"
        "ber.txt";  // über.txt
    // The Unicode Path field carries a CRC of the stored name it was made for. It counts only
    // while that CRC matches the stored bytes, which shows that the name has not been changed
    // since.
    const uint32_t stored_crc = test::zip_crc(
        "\x81"
        "ber.txt");
    struct Case {
        const char* what;
        std::string stored;
        uint16_t flags;
        const std::string* unicode;
        uint32_t unicode_crc;
        std::string name;
    };
    // Each source must also be valid UTF-8 to be taken. A lone 81 byte is not, so even with the
    // flag set it is read as code page 437, and a Unicode Path that is not UTF-8 is passed over
    // despite its matching CRC. Overlong forms and surrogates fail the same check, so their bytes
    // become separate code page characters.
    const Case cases[] = {
        {"ascii", "PLAIN.TXT", 0, nullptr, 0, "PLAIN.TXT"},
        {"cp437",
         "\x81"
         "BER.TXT",
         0, nullptr, 0,
         "\xC3\xBC"
         "BER.TXT"},
        {"cp437 sharp s, box corner, nbsp", "\xE1\xC9\xFF", 0, nullptr, 0,
         "\xC3\x9F\xE2\x95\x94\xC2\xA0"},
        {"flagged", unicode, FLAG_UTF8, nullptr, 0, unicode},
        {"utf-8 unflagged", "\xC3\x9Cn\xC3\xAF/\xE6\x97\xA5.txt", 0, nullptr, 0,
         "\xC3\x9Cn\xC3\xAF/\xE6\x97\xA5.txt"},
        {"unicode path",
         "\x81"
         "ber.txt",
         0, &unicode, stored_crc, unicode},
        {"unicode path of another name",
         "\x81"
         "ber.txt",
         0, &unicode, stored_crc ^ 1,
         "\xC3\xBC"
         "ber.txt"},
        {"unicode path not utf-8", "x.txt", 0, &cp437_name, test::zip_crc("x.txt"), "x.txt"},
        {"flag before unicode path", "\xE6\x97\xA5", FLAG_UTF8, &unicode,
         test::zip_crc("\xE6\x97\xA5"), "\xE6\x97\xA5"},
        {"flagged but not utf-8",
         "\x81"
         "ber.txt",
         FLAG_UTF8, nullptr, 0,
         "\xC3\xBC"
         "ber.txt"},
        {"overlong form is no utf-8", "\xC0\xAF", 0, nullptr, 0, "\xE2\x94\x94\xC2\xBB"},
        {"surrogate is no utf-8", "\xED\xA0\x80", 0, nullptr, 0, "\xCF\x86\xC3\xA1\xC3\x87"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char out[MAX_PATH];
        EXPECT_TRUE(decode(c.stored, c.flags, out, sizeof out, c.unicode, c.unicode_crc));
        EXPECT_EQ(std::string(out), c.name);
    }
}

// What does not fit, or holds a zero byte, is cut for display and reported as not whole.
TEST(MemberName, IsCutAtAWholeCharacter) {
    char out[6];
    const std::string box = "ab\xC9\xC9";  // each box corner takes three bytes in UTF-8
    // "ab" and one corner take 5 bytes, and the terminator fills the sixth; the second corner
    // would need three more.
    EXPECT_FALSE(decode(box, 0, out, sizeof out));
    EXPECT_EQ(std::string(out), "ab\xE2\x95\x94");
    const std::string utf8 = "abc\xC3\xBC\xC3\xBC";
    // The capacity of 5 leaves one byte after "abc" and the terminator, too little for the
    // two-byte character, so none of it is written.
    EXPECT_FALSE(decode(utf8, FLAG_UTF8, out, 5));
    EXPECT_EQ(std::string(out), "abc");
    // The length is given because a string built from the literal alone would end at the zero
    // byte.
    const std::string zero("cut\0here", 8);
    EXPECT_FALSE(decode(zero, 0, out, sizeof out));
    EXPECT_EQ(std::string(out), "cut");
    // The same 5 bytes and terminator fit exactly, so nothing is lost and the name counts as
    // whole.
    EXPECT_TRUE(decode("ab\xC9", 0, out, sizeof out));
}

// Paths use backslashes inside the program and slashes on display; the bytes of a UTF-8 character
// pass through unchanged.
TEST(MemberName, IsShownWithSlashes) {
    char out[MAX_PATH];
    make_shown_name("dir\\sub\\f\xC3\xBC.txt", out, sizeof out);
    EXPECT_STREQ(out, "dir/sub/f\xC3\xBC.txt");
}
#endif

TEST(Title, KeepsTheExtensionOfALongName) {
    struct Case {
        const char *base, *ext, *title;
    };
    // These titles hold at most 19 characters, and the extension takes its room first. ".exe"
    // leaves 15 for the base, giving "averyveryverylo"; an extension of 19 or more is cut to 19
    // and leaves no room even for the base "a".
    static const Case cases[] = {
        {"SETUP", ".EXE", "SETUP.EXE"},
        {"package", "", "package"},
        {"averyveryverylongname", ".exe", "averyveryverylo.exe"},
        {"a", ".averyveryverylongextension", ".averyveryverylonge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.base);
        make_title(c.base, c.ext);
        EXPECT_STREQ(title_text, c.title);
    }
}

}  // namespace
