// profile_test.cpp - the INI reader and writer: the profile functions and TIniFile.
#include "platform/inifiles.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win16.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Tests the INI code against the exact bytes of a file. The fixture reads and writes test.ini as
// raw text, so a test can prepare contents the writer would not produce and can compare line
// endings and spacing, while Section lists key names through TIniFile itself. Writes are followed
// by a look at the raw text or by a read through a TIniFile, and the last test calls the profile
// functions directly to check their buffer rules.
class IniTest : public test::TempDirTest {
  protected:
    std::string Text() const { return test::read_file(dir_ + "/test.ini"); }
    void SetText(const std::string& text) const { test::write_file(dir_ + "/test.ini", text); }
    // Opens the file anew for each call, so it sees what was last written or set.
    std::vector<std::string> Section(const std::string& name) {
        TStringList list;
        TIniFile(Path("test.ini")).ReadSection(name, list);
        std::vector<std::string> names;
        for (int i = 0; i < list.Count(); ++i)
            names.push_back(list.Strings(i));
        return names;
    }
};

}  // namespace

TEST_F(IniTest, WritesKeysInTheOrderGiven) {
    TIniFile ini(Path("test.ini"));
    ini.WriteInteger("Params", "Start", 350013);
    ini.WriteInteger("Params", "Size", -90000);
    ini.WriteString("Params", "Source", "C:\\SETUP.EXE");
    ini.WriteString("Params", "ReadMe", "C:\\TEMP\\notes.txt");
    ini.WriteString("Params", "Temp", "C:\\TEMP\\VNX1A2B.TMP");
    // A file made by the writer ends its lines with a bare line feed, and the section header is
    // written once for all five keys.
    EXPECT_EQ(Text(),
              "[Params]\nStart=350013\nSize=-90000\nSource=C:\\SETUP.EXE\n"
              "ReadMe=C:\\TEMP\\notes.txt\nTemp=C:\\TEMP\\VNX1A2B.TMP\n");
    // Section and key names are matched without regard to case.
    EXPECT_EQ(ini.ReadInteger("params", "START", 0), 350013);
    EXPECT_EQ(ini.ReadInteger("Params", "Size", 0), -90000);
    EXPECT_EQ(ini.ReadString("Params", "Temp", ""), "C:\\TEMP\\VNX1A2B.TMP");
}

TEST_F(IniTest, AWriteReplacesAKeyInPlaceAndAddsNewOnesToTheirSection) {
    SetText("; settings\r\n[One]\r\na = 1\r\nb=2\r\n\r\n[Two]\r\nc=3\r\n");
    TIniFile ini(Path("test.ini"));
    // Finds "a = 1" under [One] despite the case and rewrites that line as A=10, with the caller's
    // spelling and no spaces, leaving the header alone.
    ini.WriteString("one", "A", "10");
    // The new key goes after b=2 and before the blank line, so the gap between the sections stays.
    ini.WriteString("One", "d", "4");
    // A new section goes to the end after a blank line. The added lines end in CR LF like the rest
    // of this file.
    ini.WriteString("Three", "e", "5");
    EXPECT_EQ(
        Text(),
        "; settings\r\n[One]\r\nA=10\r\nb=2\r\nd=4\r\n\r\n[Two]\r\nc=3\r\n\r\n[Three]\r\ne=5\r\n");
}

TEST_F(IniTest, ReadsKeyNamesInFileOrderSkippingCommentsAndOtherLines) {
    SetText(
        "[Languages]\nenglish=English\n;french=Francais\n  deutsch = Deutsch \nnot a key\n"
        "\n[Other]\nx=1\n[languages]\nlater=1\n");
    EXPECT_EQ(Section("LANGUAGES"), (std::vector<std::string>{"english", "deutsch"}))
        << "the first section of the name counts";
    // The spaces around both the key and the value are dropped.
    EXPECT_EQ(TIniFile(Path("test.ini")).ReadString("Languages", "DEUTSCH", "?"), "Deutsch");
    EXPECT_TRUE(Section("Missing").empty());
    EXPECT_TRUE(Section("Other").size() == 1);
}

TEST_F(IniTest, AMissingFileReadsAsEmpty) {
    TIniFile ini(Path("missing.ini"));
    // Section reads test.ini, which does not exist in this test either, so the key list is checked
    // on a missing file too.
    EXPECT_TRUE(Section("Languages").empty());
    EXPECT_EQ(ini.ReadString("A", "b", "default"), "default");
    EXPECT_EQ(ini.ReadInteger("A", "b", 7), 7);
}

TEST_F(IniTest, KeyNamesBeyondTheSectionBufferAreLost) {
    // 2000 names of 7 characters: 8 bytes each with their zero; the 8192-byte
    // buffer holds 1023 whole names and the first 6 characters of the next.
    std::string text = "[Big]\n";
    for (int i = 0; i < 2000; ++i)
        text += "key" + std::to_string(1000 + i) + "=v\n";
    SetText(text);
    const std::vector<std::string> names = Section("Big");
    // 1023 whole names take 8184 bytes. Of the 8 left, two go to the closing zeros and six to the
    // start of the next name, which makes 1024 entries. The last whole one is number 1000 + 1022 =
    // 2022.
    ASSERT_EQ(names.size(), 1024u);
    EXPECT_EQ(names.front(), "key1000");
    EXPECT_EQ(names[1022], "key2022");
    EXPECT_EQ(names.back(), "key202") << "the last name is cut";
}

TEST_F(IniTest, NamesAreCutToTheirLengths) {
    TIniFile ini(Path("test.ini"));
    const std::string long_section(200, 's');
    const std::string long_key(300, 'k');
    ini.WriteString(long_section, long_key, "v");
    // The writer cuts both the section and the key to 127 characters.
    EXPECT_EQ(Text(), "[" + std::string(127, 's') + "]\n" + std::string(127, 'k') + "=v\n");
    // Asking with all 200 characters still finds the section, because the name asked for is cut in
    // the same way.
    EXPECT_EQ(Section(long_section), std::vector<std::string>{std::string(127, 'k')});
    // Written as raw text, the key escapes the writer's cut and shows the reader's own longer
    // limit of 255.
    SetText("[L]\n" + long_key + "=1\n");
    EXPECT_EQ(Section("L"), std::vector<std::string>{std::string(255, 'k')});
}

TEST_F(IniTest, AFailedWriteRaisesUnableToWrite) {
    struct Case {
        const char* what;
        std::string file, section, key, value;
    } cases[] = {
        {"a file in a missing directory", Path("missing\\test.ini"), "S", "k", "v"},
        {"a value with a line break", Path("test.ini"), "S", "k", "v\n[Params]"},
        {"a key with an equals sign", Path("test.ini"), "S", "k=x", "v"},
        {"a section with a bracket", Path("test.ini"), "S]x", "k", "v"},
    };
    // Apart from the missing directory, each case would change the structure of the file if
    // written as given: the line break, for example, would start a second [Params] section.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            TIniFile(c.file).WriteString(c.section, c.key, c.value);
            // Unlike FAIL, this records the failure and lets the remaining cases run.
            ADD_FAILURE() << "no error";
        } catch (const EIniFileException& e) {
            EXPECT_EQ(e.Message(), "Unable to write to " + c.file);
        }
    }
    EXPECT_FALSE(FileExists(Path("test.ini"))) << "a refused write writes nothing";
}

using GetPrivateProfileString = test::TempDirTest;

TEST_F(GetPrivateProfileString, CutsToTheBufferAndReportsTheCount) {
    const std::string file = dir_ + "/cut.ini";
    ASSERT_TRUE(win16::WritePrivateProfileString("S", "key", "abcdef", file.c_str()));
    ASSERT_TRUE(win16::WritePrivateProfileString("S", "two", "x", file.c_str()));
    char buffer[16];
    // A size of 4 leaves room for three characters and the closing zero, which the returned count
    // leaves out.
    EXPECT_EQ(win16::GetPrivateProfileString("S", "key", "", buffer, 4, file.c_str()), 3);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(win16::GetPrivateProfileString("S", "none", "dflt", buffer, 16, file.c_str()), 4);
    EXPECT_STREQ(buffer, "dflt");
    // A null key asks for the names of all keys in the section. "key" and "two" with a zero each
    // make 8, and the extra zero that closes the list is not counted.
    EXPECT_EQ(win16::GetPrivateProfileString("S", nullptr, "", buffer, 16, file.c_str()), 8);
    EXPECT_EQ(std::string(buffer, 9), std::string("key\0two\0\0", 9));
    // With 7 bytes the list is cut to "key", its zero and "t", a count of 5, and the last two
    // bytes still hold the two closing zeros.
    EXPECT_EQ(win16::GetPrivateProfileString("S", nullptr, "", buffer, 7, file.c_str()), 5);
    EXPECT_EQ(std::string(buffer, 7), std::string("key\0t\0\0", 7));
    DeleteFile(file);
}
