// paths_test.cpp - splitting paths, member names from code page 437, and safe member paths.
#include <gtest/gtest.h>

#include <string>

#include "keldra/keldra.h"

namespace {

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
        char drive[3], dir[MAX_PATH], base[MAX_PATH], ext[MAX_PATH];
        split_path(c.path, drive, dir, base, ext, MAX_PATH);
        EXPECT_STREQ(drive, c.drive);
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(base, c.base);
        EXPECT_STREQ(ext, c.ext);
    }
}

TEST(SplitPath, CutsPartsToTheirBuffers) {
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
        EXPECT_TRUE(make_member_path(c.name, path, sizeof path));
        EXPECT_STREQ(path, c.path);
    }
}

// Regression: a path that did not fit was cut at a component, naming another file.
TEST(MemberPath, ThatDoesNotFitIsRefusedNotCut) {
    char path[12];
    EXPECT_TRUE(make_member_path("abc\\defg\\hi", path, sizeof path));
    EXPECT_STREQ(path, "abc\\defg\\hi");
    EXPECT_FALSE(make_member_path("abc\\defg\\hij", path, sizeof path));
    EXPECT_STREQ(path, "");
    EXPECT_FALSE(make_member_path("abcdefghijklmnop", path, sizeof path));
    EXPECT_STREQ(path, "");
}

#ifndef _WIN32
TEST(MemberName, CodePage437BecomesUtf8UnlessFlaggedUtf8) {
    struct Case {
        std::string stored;
        uint16_t flags;
        std::string name;
    };
    static const Case cases[] = {
        {"PLAIN.TXT", 0, "PLAIN.TXT"},
        {"\x81"
         "BER.TXT",
         0,
         "\xC3\xBC"
         "BER.TXT"},                                          // u with diaeresis
        {"\xE1\xC9\xFF", 0, "\xC3\x9F\xE2\x95\x94\xC2\xA0"},  // sharp s, box corner, nbsp
        {"\xC3\xBC"
         "ber.txt",
         FLAG_UTF8,
         "\xC3\xBC"
         "ber.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        char out[MAX_PATH];
        EXPECT_TRUE(decode_member_name(reinterpret_cast<const uint8_t*>(c.stored.data()),
                                       c.stored.size(), c.flags, out, sizeof out));
        EXPECT_EQ(std::string(out), c.name);
    }
}

// What does not fit, or holds a zero byte, is cut for display and reported as not whole.
TEST(MemberName, IsCutAtAWholeCharacter) {
    char out[6];
    const std::string box = "ab\xC9\xC9";  // each box corner takes three bytes in UTF-8
    EXPECT_FALSE(decode_member_name(reinterpret_cast<const uint8_t*>(box.data()), box.size(), 0,
                                    out, sizeof out));
    EXPECT_EQ(std::string(out), "ab\xE2\x95\x94");
    const std::string utf8 = "abc\xC3\xBC\xC3\xBC";
    EXPECT_FALSE(decode_member_name(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size(),
                                    FLAG_UTF8, out, 5));
    EXPECT_EQ(std::string(out), "abc");
    const std::string zero("cut\0here", 8);
    EXPECT_FALSE(decode_member_name(reinterpret_cast<const uint8_t*>(zero.data()), zero.size(), 0,
                                    out, sizeof out));
    EXPECT_EQ(std::string(out), "cut");
    const std::string fits = "ab\xC9";
    EXPECT_TRUE(decode_member_name(reinterpret_cast<const uint8_t*>(fits.data()), fits.size(), 0,
                                   out, sizeof out));
}
#endif

TEST(Title, KeepsTheExtensionOfALongName) {
    struct Case {
        const char *base, *ext, *title;
    };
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
