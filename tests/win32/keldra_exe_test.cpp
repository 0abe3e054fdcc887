// keldra_exe_test.cpp - keldra.exe as built: the dialog and icon resources in
// its file, and the program with a bound archive driven through its real
// dialog (the listing, the choice of the target, OK, Cancel, Make, the
// question about encrypted members, the names Windows would not take, names
// beyond ASCII read back through the wide calls, and the file times).
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "keldra/dlg32.h"
#include "tests/support/bytes.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip.h"
#include "tests/win32/driver.h"

namespace {

// What the dialog's caption and every box caption shows: the program file's name.
const std::string kTitle = "sfx.exe";

// A ZIP archive of members made byte by byte (tests/support/zip.h), to bind behind the stub.
Bytes StoredZip(const std::vector<test::ZipMember>& members) {
    const std::string zip = test::make_zip(members);
    return Bytes(zip.begin(), zip.end());
}

// A stored member whose headers, the local and the central one, declare size and packed
// bytes, whatever its data holds.
test::ZipMember Declared(const std::string& name, const std::string& data, std::uint32_t size,
                         std::uint32_t packed) {
    return {.name = name,
            .data = data,
            .packed_size = packed,
            .size = size,
            .central_packed_size = packed,
            .central_size = size};
}

bool SameText(const std::string& a, const std::string& b) {
    return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) ==
           CSTR_EQUAL;
}

// The controls of dialog 200 in template order. text is null where the
// program sets it at run time; style holds the styles beyond WS_CHILD and
// WS_VISIBLE, which every control has.
struct DialogControl {
    int id;
    const char* class_name;
    const char* text;
    DWORD style;
    short x, y, cx, cy;
};
const DialogControl kDialog200[] = {
    {-1, "Static",
     "This Self Extracting  File will be Unzipped To The Target Directory Shown Below.", SS_LEFT,
     14, 7, 212, 16},
    {-1, "Static",
     "If you want to set a different target directory, use the listbox on the right to select "
     "it. You can also use the make directory option below then select it with the lisbox. ",
     SS_LEFT, 18, 42, 199, 25},
    {-1, "Static", "Target Directory:", SS_LEFT, 17, 26, 57, 12},
    {IDOK, "Button", "&OK", BS_DEFPUSHBUTTON | WS_TABSTOP, 53, 214, 37, 16},
    {IDCANCEL, "Button", "&Cancel", BS_PUSHBUTTON | WS_TABSTOP, 280, 216, 32, 16},
    {-1, "Static", "Select OK to begin.                          Choose Cancel to exit.",
     SS_LEFT | WS_GROUP, 85, 197, 217, 8},
    {IDC_CONTENTS_GROUP, "Button", "", BS_GROUPBOX, 25, 97, 297, 95},
    {IDC_CONTENTS_LIST, "ListBox", "", LBS_NOTIFY | WS_BORDER | WS_VSCROLL | WS_HSCROLL, 35, 107,
     279, 81},
    {IDC_DIR_LIST, "ListBox", "", LBS_NOTIFY | WS_BORDER | WS_VSCROLL, 233, 7, 104, 57},
    {IDC_TARGET_PATH, "Static", "Text", SS_LEFT | SS_PATHELLIPSIS | SS_NOPREFIX | WS_GROUP, 78, 26,
     146, 11},
    {-1, "Static", "New Directory Name:", SS_LEFT | WS_GROUP, 21, 71, 71, 10},
    {IDC_NEW_DIR_NAME, "Edit", "", ES_LEFT | WS_BORDER | WS_TABSTOP, 96, 70, 89, 12},
    {IDC_MAKE_DIR, "Button", "&Make ", BS_PUSHBUTTON | WS_TABSTOP, 194, 71, 31, 12},
    {IDC_STATUS, "Static", "Text", SS_LEFT | WS_GROUP, 28, 86, 244, 8},
};

// Reads a classic (DIALOG) template from a resource.
class TemplateReader {
  public:
    TemplateReader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    bool Ok() const { return ok_; }
    template <class T>
    T Get() {
        T value{};
        if (at_ + sizeof value > size_) {
            ok_ = false;
            return value;
        }
        std::memcpy(&value, data_ + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // A zero-terminated UTF-16 text, in the ANSI code page.
    std::string Text() {
        std::wstring wide;
        for (WORD c = Get<WORD>(); Ok() && c != 0; c = Get<WORD>())
            wide.push_back(static_cast<wchar_t>(c));
        std::string narrow(wide.size() * 2 + 1, '\0');
        const int n =
            WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()),
                                narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
        narrow.resize(static_cast<std::size_t>(n > 0 ? n : 0));
        return narrow;
    }
    // A name or ordinal: an ordinal comes back as "#n".
    std::string NameOrOrdinal() {
        if (at_ + 2 <= size_ && data_[at_] == 0xFF && data_[at_ + 1] == 0xFF) {
            at_ += 2;
            std::string ordinal = std::to_string(Get<WORD>());
            ordinal.insert(ordinal.begin(), '#');
            return ordinal;
        }
        return Text();
    }
    void AlignToDword() { at_ = (at_ + 3) & ~std::size_t{3}; }
    void Skip(std::size_t count) { at_ += count; }

  private:
    const unsigned char* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool ok_ = true;
};

// The class name that a template's predefined class ordinal stands for.
std::string ClassOfOrdinal(const std::string& name) {
    if (name == "#128")
        return "Button";
    if (name == "#129")
        return "Edit";
    if (name == "#130")
        return "Static";
    if (name == "#131")
        return "ListBox";
    return name;
}

class KeldraGui : public test::TempDirTest {
  protected:
    // Writes keldra.exe with the fixture archive zip appended as
    // <directory>\sfx.exe and returns the directory; an empty zip binds
    // nothing.
    std::string Bind(const std::string& zip, const std::string& directory) {
        Bytes archive;
        if (!zip.empty()) {
            archive = test::read_bytes(std::string(FIXTURE_DIR) + "\\" + zip);
            EXPECT_FALSE(archive.empty()) << zip;
        }
        return BindBytes(archive, directory);
    }

    // The same with the archive's bytes.
    std::string BindBytes(const Bytes& archive, const std::string& directory) {
        CreateDirectoryA(directory.c_str(), nullptr);
        Bytes image = test::read_bytes(gui::ProgramDirectory() + "keldra.exe");
        EXPECT_FALSE(image.empty());
        image.insert(image.end(), archive.begin(), archive.end());
        test::write_file(directory + "\\" + kTitle, image);
        return directory;
    }

    // Starts the bound program in its own directory and waits for its dialog.
    HWND Start(const gui::Process& program) {
        if (!program.Started())
            return nullptr;
        return gui::WaitForWindow(program.Id(), kTitle);
    }

    static std::string Command(const std::string& directory) {
        std::string line = directory + "\\" + kTitle;
        line.insert(line.begin(), '"');
        line.push_back('"');
        return line;
    }

    // Waits for the box of the program captioned caption, checks its text and
    // answers it; the box is gone when this returns true.
    static bool AnswerBox(const gui::Process& program, HWND dialog, const std::string& caption,
                          const std::string& text, int answer) {
        const HWND box = gui::WaitForWindow(program.Id(), caption, dialog);
        if (box == nullptr) {
            ADD_FAILURE() << "no box \"" << text << "\" captioned " << caption;
            return false;
        }
        EXPECT_EQ(gui::MessageBoxText(box), text);
        gui::Answer(box, answer);
        return gui::WaitForWindowGone(box);
    }

    static DWORD ExitCode(const gui::Process& program) {
        DWORD code = 0xDEAD;
        EXPECT_TRUE(program.WaitExit(code));
        return code;
    }
};

// A module handle on a program file loaded as data, freed at the end.
class DataFile {
  public:
    explicit DataFile(const std::string& path)
        : module_(LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE)) {}
    ~DataFile() {
        if (module_ != nullptr)
            FreeLibrary(module_);
    }
    DataFile(const DataFile&) = delete;
    DataFile& operator=(const DataFile&) = delete;
    HMODULE Get() const { return module_; }
    // The bytes of a resource, empty when there is none.
    std::vector<unsigned char> Resource(LPCSTR type, int id) const {
        const HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(id), type);
        const HGLOBAL loaded = found != nullptr ? LoadResource(module_, found) : nullptr;
        const auto* data =
            static_cast<const unsigned char*>(loaded != nullptr ? LockResource(loaded) : nullptr);
        if (data == nullptr)
            return {};
        return std::vector<unsigned char>(data, data + SizeofResource(module_, found));
    }

  private:
    HMODULE module_;
};

TEST(KeldraResources, Dialog200HoldsEveryControlOfItsTable) {
    const DataFile keldra(gui::ProgramDirectory() + "keldra.exe");
    ASSERT_NE(keldra.Get(), nullptr);
    const std::vector<unsigned char> dialog = keldra.Resource(RT_DIALOG, 200);
    ASSERT_FALSE(dialog.empty());
    TemplateReader read(dialog.data(), dialog.size());
    EXPECT_EQ(read.Get<DWORD>(),
              DWORD{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT})
        << "not visible at creation, nothing else";
    EXPECT_EQ(read.Get<DWORD>(), 0u) << "extended style";
    const WORD count = read.Get<WORD>();
    const short x = read.Get<short>();
    const short y = read.Get<short>();
    const short cx = read.Get<short>();
    const short cy = read.Get<short>();
    EXPECT_EQ((std::vector<short>{x, y, cx, cy}), (std::vector<short>{16, 2, 349, 244}));
    EXPECT_EQ(read.NameOrOrdinal(), "") << "menu";
    EXPECT_EQ(read.NameOrOrdinal(), "") << "class";
    EXPECT_EQ(read.Text(), "Caption");
    EXPECT_EQ(read.Get<WORD>(), 8) << "font size";
    EXPECT_EQ(read.Text(), "Helv");
    ASSERT_EQ(count, std::size(kDialog200));
    for (const DialogControl& want : kDialog200) {
        SCOPED_TRACE(std::to_string(want.id) + " " + want.text);
        read.AlignToDword();
        EXPECT_EQ(read.Get<DWORD>(), want.style | WS_CHILD | WS_VISIBLE);
        EXPECT_EQ(read.Get<DWORD>(), 0u) << "extended style";
        const short ix = read.Get<short>();
        const short iy = read.Get<short>();
        const short icx = read.Get<short>();
        const short icy = read.Get<short>();
        EXPECT_EQ((std::vector<short>{ix, iy, icx, icy}),
                  (std::vector<short>{want.x, want.y, want.cx, want.cy}));
        EXPECT_EQ(static_cast<short>(read.Get<WORD>()), want.id);
        // Class names compare without case, as the dialog manager compares them.
        const std::string class_name = ClassOfOrdinal(read.NameOrOrdinal());
        EXPECT_TRUE(SameText(class_name, want.class_name)) << class_name;
        EXPECT_EQ(read.NameOrOrdinal(), want.text);
        read.Skip(read.Get<WORD>());  // creation data
    }
    EXPECT_TRUE(read.Ok()) << "the template ends early";
}

TEST(KeldraResources, Icon10IsOne32By32ImageWith16Colours) {
    const DataFile keldra(gui::ProgramDirectory() + "keldra.exe");
    ASSERT_NE(keldra.Get(), nullptr);
    const std::vector<unsigned char> group = keldra.Resource(RT_GROUP_ICON, 10);
    // A group header (reserved, type 1, count) and one 14-byte entry per image.
    ASSERT_EQ(group.size(), 6u + 14u);
    EXPECT_EQ(group[2] | group[3] << 8, 1) << "icon type";
    EXPECT_EQ(group[4] | group[5] << 8, 1) << "image count";
    EXPECT_EQ(group[6], 32) << "width";
    EXPECT_EQ(group[7], 32) << "height";
    EXPECT_EQ(group[8], 16) << "colours";
    const int image_id = group[18] | group[19] << 8;
    EXPECT_FALSE(keldra.Resource(RT_ICON, image_id).empty());
}

TEST_F(KeldraGui, DialogShowsItsControlsAndTheContents) {
    // The README's picture of the dialog comes from here: scripts/refresh-screenshots.sh names
    // a fixed folder for the package (VARNEL_SCREENSHOT_FOLDER), so that the path the dialog
    // shows is the same at every refresh.
    char fixed[MAX_PATH] = "";
    const DWORD n = GetEnvironmentVariableA("VARNEL_SCREENSHOT_FOLDER", fixed, sizeof fixed);
    const std::string where =
        Bind("cc-shrunk.zip", n > 0 && n < sizeof fixed ? std::string(fixed) : Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);

    // The dialog manager made every control of the template; it takes the
    // border and scroll bar styles into its own hands, so those are checked
    // on the resource (KeldraResources) rather than here.
    const std::vector<gui::Control> controls = gui::Controls(dialog);
    ASSERT_EQ(controls.size(), std::size(kDialog200));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const DialogControl& want = kDialog200[i];
        const gui::Control& got = controls[i];
        SCOPED_TRACE("control " + std::to_string(i) + " (" + std::to_string(want.id) + ")");
        EXPECT_EQ(got.id, want.id);
        EXPECT_TRUE(SameText(got.class_name, want.class_name)) << got.class_name;
        if (want.id != IDC_TARGET_PATH && want.id != IDC_STATUS) {
            EXPECT_EQ(got.text, want.text);
        }
        const DWORD kept = (want.style | WS_CHILD | WS_VISIBLE) &
                           ~static_cast<DWORD>(WS_BORDER | WS_VSCROLL | WS_HSCROLL);
        EXPECT_EQ(got.style & kept, kept);
        if (std::string(want.class_name) == "Button") {
            EXPECT_EQ(got.style & BS_TYPEMASK, want.style & BS_TYPEMASK);
        }
    }

    EXPECT_EQ(gui::WindowText(dialog), kTitle);
    const std::string totals =
        "Original:     157         Compressed:     142   Ratio: 10%                    2 Files ";
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_CONTENTS_LIST),
              (std::vector<std::string>{
                  "Size:          76 Compressed:          66 Component: TEST1.XML",
                  "Size:          81 Compressed:          76 Component: TEST2.XML", totals}));
    EXPECT_EQ(gui::ControlText(dialog, IDC_STATUS), totals);
    // As it is spelled.
    EXPECT_EQ(gui::ControlText(dialog, IDC_TARGET_PATH), where);

    // Centred across, a third of the free height above.
    RECT rect{};
    ASSERT_TRUE(GetWindowRect(dialog, &rect));
    EXPECT_EQ(rect.left, (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2);
    EXPECT_EQ(rect.top, (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 3);

    EXPECT_TRUE(gui::SaveScreenshot(dialog, gui::ScreenshotDirectory() + "keldra.png"));
}

// A real archive of imploded members, and its members' sizes and CRC-32 values as its own
// directory records them.
const std::string kImploded = "d2-pkz110-implode-noexe.zip";
struct Member {
    const char* name;
    std::uint32_t size;
    std::uint32_t crc;
};
const Member kMembers[] = {
    {"TEST.ANS", 68, 0x5ce2f707},     {"TEST.ASC", 13, 0x7ef91c5d},
    {"TEST.BMP", 750054, 0x64c6e850}, {"TEST.CAP", 13, 0x49dfe6f2},
    {"TEST.DIZ", 13, 0xd16e82ea},     {"TEST.DOC", 13, 0x9667e483},
    {"TEST.GIF", 2646, 0x195a28a8},   {"TEST.JPG", 16461, 0x134961cd},
    {"TEST.ME", 12, 0x3a3f1a1c},      {"TEST.NFO", 13, 0xe5fd7de3},
    {"TEST.PCX", 29530, 0xe63058f8},  {"TEST.PNG", 4163, 0xdfafce04},
    {"TEST.TXT", 14, 0xb8d80e3c},     {"TEST~1.JPE", 16461, 0x134961cd},
};

// Expects every member of kImploded in dir with its size and CRC-32.
void ExpectImplodedMembersIn(const std::string& dir) {
    for (const Member& m : kMembers) {
        SCOPED_TRACE(m.name);
        const Bytes data = test::read_bytes(dir + "\\" + m.name);
        ASSERT_EQ(data.size(), m.size);
        EXPECT_EQ(test::zip_crc(data), m.crc);
    }
}

TEST_F(KeldraGui, OkExtractsIntoTheChosenDirectory) {
    const std::string zip = kImploded;
    const std::string where = Bind(zip, Path("pkg"));
    const std::string out = where + "\\out";
    ASSERT_TRUE(CreateDirectoryA(out.c_str(), nullptr));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);

    ASSERT_TRUE(gui::SelectListLine(dialog, IDC_DIR_LIST, "[out]"));
    EXPECT_TRUE(gui::WaitUntil([&] {
        return SameText(gui::ControlText(dialog, IDC_TARGET_PATH), out);
    })) << gui::ControlText(dialog, IDC_TARGET_PATH);
    gui::Click(dialog, IDOK);

    const HWND box = gui::WaitForWindow(program.Id(), kTitle, dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box), "Extraction Complete 14 files processed");
    std::vector<std::string> shown;
    for (const Member& m : kMembers)
        shown.push_back(std::string(" ") + m.name + " ");
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_CONTENTS_LIST), shown);
    gui::Answer(box, IDOK);
    EXPECT_EQ(ExitCode(program), 0u);
    ExpectImplodedMembersIn(out);
    // The first member's stored date and time, taken as they are (no
    // time-zone conversion), became its file's last-write time.
    const Bytes archive = test::read_bytes(std::string(FIXTURE_DIR) + "\\" + zip);
    ASSERT_GT(archive.size(), 14u);
    const auto stored_time = static_cast<WORD>(archive[10] | archive[11] << 8);
    const auto stored_date = static_cast<WORD>(archive[12] | archive[13] << 8);
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExA((out + "\\TEST.ANS").c_str(), GetFileExInfoStandard, &info));
    WORD date = 0;
    WORD time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&info.ftLastWriteTime, &date, &time));
    EXPECT_EQ(date, stored_date);
    EXPECT_EQ(time, stored_time);
}

// Regression: a package with a file dropped on it (Explorer starts it with the file's path)
// showed nothing at all and ended with exit code 2.
TEST_F(KeldraGui, AFileDroppedOnThePackageStillShowsTheDialog) {
    const std::string where = Bind(kImploded, Path("pkg"));
    test::write_file(Path("dropped.txt"), "dropped");
    const gui::Process program(Command(where) + " \"" + Path("dropped.txt") + "\"", where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    const HWND box = gui::WaitForWindow(program.Id(), kTitle, dialog);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(gui::MessageBoxText(box), "Extraction Complete 14 files processed");
    gui::Answer(box, IDOK);
    EXPECT_EQ(ExitCode(program), 0u);
    ExpectImplodedMembersIn(where);
    EXPECT_EQ(test::read_file(Path("dropped.txt")), "dropped");
}

TEST_F(KeldraGui, CancelAsksAndOnlyYesStops) {
    const std::string where = Bind("cc-shrunk.zip", Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    const std::vector<std::string> listed = gui::ListBoxLines(dialog, IDC_CONTENTS_LIST);

    gui::Click(dialog, IDCANCEL);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Are You Sure You Want To Cancel?", IDNO));
    EXPECT_TRUE(IsWindowVisible(dialog));
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_CONTENTS_LIST), listed);

    gui::Click(dialog, IDCANCEL);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Are You Sure You Want To Cancel?", IDYES));
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
    EXPECT_EQ(ExitCode(program), 1u);
    EXPECT_EQ(GetFileAttributesA((where + "\\TEST1.XML").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(KeldraGui, MakeCreatesADirectoryThatTheListShows) {
    const std::string where = Bind("cc-shrunk.zip", Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    const std::vector<std::string> before = gui::ListBoxLines(dialog, IDC_DIR_LIST);

    // An empty name makes nothing.
    gui::Click(dialog, IDC_MAKE_DIR);
    gui::SetControlText(dialog, IDC_NEW_DIR_NAME, "made");
    gui::Click(dialog, IDC_MAKE_DIR);
    const auto listed = [&] {
        for (const std::string& line : gui::ListBoxLines(dialog, IDC_DIR_LIST))
            if (SameText(line, "[made]"))
                return true;
        return false;
    };
    EXPECT_TRUE(gui::WaitUntil(listed));
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_DIR_LIST).size(), before.size() + 1);
    const DWORD attr = GetFileAttributesA((where + "\\made").c_str());
    EXPECT_TRUE(attr != INVALID_FILE_ATTRIBUTES && (attr & FILE_ATTRIBUTE_DIRECTORY) != 0);
    EXPECT_EQ(gui::ControlText(dialog, IDC_NEW_DIR_NAME), "");
    EXPECT_TRUE(SameText(gui::ControlText(dialog, IDC_TARGET_PATH), where))
        << "the new directory is not entered";
}

TEST_F(KeldraGui, EncryptedMembersAreListedAndAskedAboutBothWays) {
    static const char* const kNames[] = {
        "ALICE29.TXT", "ASYOULIK.TXT", "CP.HTM", "FIELDS.C", "GRAMMAR.LSP", "KENNEDY.XLS",
        "LCET10.TXT",  "PLRABN12.TXT", "PTT5",   "SUM",      "XARGS.1"};
    for (const int answer : {IDYES, IDNO}) {
        SCOPED_TRACE(answer == IDYES ? "yes to every member" : "no to the first");
        const std::string where =
            Bind("ab-shrink-encrypted.zip", Path(answer == IDYES ? "yes" : "no"));
        const gui::Process program(Command(where), where);
        const HWND dialog = Start(program);
        ASSERT_NE(dialog, nullptr);
        const std::vector<std::string> lines = gui::ListBoxLines(dialog, IDC_CONTENTS_LIST);
        ASSERT_EQ(lines.size(), std::size(kNames) + 1);
        EXPECT_EQ(lines[0],
                  "Size:      152089 Compressed:       65026 Component:\xF8"
                  "ALICE29.TXT");
        EXPECT_EQ(lines.back(),
                  "Original: 2810784         Compressed:  884229   Ratio: 69%                   "
                  "11 Files \xF8 Marks encrypted files - Not Supported");

        gui::Click(dialog, IDOK);
        if (answer == IDYES) {
            for (const char* name : kNames)
                ASSERT_TRUE(AnswerBox(program, dialog, name, "Encrypted File Continue?", IDYES));
            ASSERT_TRUE(AnswerBox(program, dialog, kTitle,
                                  "Nothing Extracted - Bound Zip File Not Present", IDOK));
            EXPECT_EQ(ExitCode(program), 2u) << "members were left out";
        } else {
            ASSERT_TRUE(AnswerBox(program, dialog, kNames[0], "Encrypted File Continue?", IDNO));
            ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
            EXPECT_EQ(ExitCode(program), 1u);
        }
        for (const char* name : kNames)
            EXPECT_EQ(GetFileAttributesA((where + "\\" + name).c_str()), INVALID_FILE_ATTRIBUTES)
                << name;
    }
}

// The list and the status are repainted now and then, not after every line: whenever a box
// asks something in the middle of a long pass, and when the pass ends, they hold every line
// shown so far and the last of them.
TEST_F(KeldraGui, ListAndStatusAreCompleteAtEveryBoxOfALongPass) {
    std::vector<test::ZipMember> members;
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(1000 + i).substr(1);
        members.push_back({"a" + number + ".txt", number});
        before.push_back(" a" + number + ".txt ");
    }
    members.push_back({.name = "secret.txt", .data = "secret", .flags = 0x0001});
    for (int i = 0; i < 300; ++i) {
        const std::string number = std::to_string(1000 + i).substr(1);
        members.push_back({"b" + number + ".txt", number});
        after.push_back(" b" + number + ".txt ");
    }
    const std::string where = BindBytes(StoredZip(members), Path("long"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    const HWND question = gui::WaitForWindow(program.Id(), "secret.txt", dialog);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_CONTENTS_LIST), before);
    EXPECT_EQ(gui::ControlText(dialog, IDC_STATUS), before.back());
    gui::Answer(question, IDYES);
    ASSERT_TRUE(gui::WaitForWindowGone(question));
    const HWND end = gui::WaitForWindow(program.Id(), kTitle, dialog);
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(gui::MessageBoxText(end), "Extraction Complete 600 files processed");
    before.insert(before.end(), after.begin(), after.end());
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_CONTENTS_LIST), before);
    EXPECT_EQ(gui::ControlText(dialog, IDC_STATUS), after.back());
    gui::Answer(end, IDOK);
    EXPECT_EQ(ExitCode(program), 2u) << "the encrypted member was left out";
}

// The names in dir (and below it) that begin like keldra's temporary files.
std::vector<std::string> TemporariesIn(const std::string& dir) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA found{};
    const HANDLE search = FindFirstFileA((dir + "\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::string name = found.cFileName;
        if (name.rfind(".kld", 0) == 0)
            names.push_back(name);
    } while (FindNextFileA(search, &found));
    FindClose(search);
    return names;
}

// count bytes of zeros, count - 1 a multiple of 258, as one block of raw deflate with the
// fixed codes: a literal 0, then matches of 258 bytes at distance 1 (13 bits each).
std::string DeflatedZeros(std::uint64_t count) {
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    const auto put = [&](std::uint32_t value, int length) {
        bits |= value << held;
        held += length;
        while (held >= 8) {
            out += static_cast<char>(bits & 0xFF);
            bits >>= 8;
            held -= 8;
        }
    };
    // A Huffman code goes out from its first bit on.
    const auto code = [&](std::uint32_t value, int length) {
        for (int i = length - 1; i >= 0; --i)
            put((value >> i) & 1, 1);
    };
    put(1, 1);      // the last block
    put(1, 2);      // fixed codes
    code(0x30, 8);  // literal 0
    for (std::uint64_t done = 1; done < count; done += 258) {
        code(0xC5, 8);  // length 258
        code(0, 5);     // distance 1
    }
    code(0, 7);  // end of block
    put(0, 7);
    return out;
}

// Regression: the dialog did not answer during the extraction pass (under Wine a Cancel was
// ignored and everything written; on Windows the window turned "Not Responding"). While a
// long member is written the dialog answers at once, OK and Make are disabled, the status
// text shows the percent; Cancel asks its question, and Yes ends the run: the member being
// written is removed, the one written before it kept, exit 1.
TEST_F(KeldraGui, CancelDuringALongPassAsksAndYesEndsTheRunCleanly) {
    // Near 4 GiB, so that the pass is still at it when the question comes, however fast it
    // writes. The CRC-32 of so many zeros is put together from those of fewer.
    constexpr std::uint64_t kSize = 1 + std::uint64_t{258} * 16000000;
    // zlib's lengths are 32-bit here: pieces of up to 1 GiB are put together.
    const std::string zero(1, '\0');
    const auto zeros_crc = [&](std::uint64_t count) {
        uLong crc = crc32(0L, Z_NULL, 0);
        uLong piece = crc32(crc, reinterpret_cast<const Bytef*>(zero.data()), 1);
        for (std::uint64_t bit = 1; bit <= count; bit <<= 1) {
            if ((count & bit) != 0)
                crc = crc32_combine(crc, piece, static_cast<z_off_t>(bit));
            piece = crc32_combine(piece, piece, static_cast<z_off_t>(bit));
        }
        return crc;
    };
    constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;
    const uLong gib_crc = zeros_crc(kGiB);
    uLong crc = zeros_crc(kSize % kGiB);
    for (std::uint64_t n = 0; n < kSize / kGiB; ++n)
        crc = crc32_combine(crc, gib_crc, static_cast<z_off_t>(kGiB));
    const std::string zip = test::make_zip({{.name = "first.txt", .data = "first"},
                                            {.name = "big.bin",
                                             .method = 8,
                                             .payload = DeflatedZeros(kSize),
                                             .crc32 = static_cast<std::uint32_t>(crc),
                                             .size = static_cast<std::uint32_t>(kSize),
                                             .central_size = static_cast<std::uint32_t>(kSize)},
                                            {.name = "after.txt", .data = "after"}});
    const std::string where = BindBytes(Bytes(zip.begin(), zip.end()), Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(gui::WaitUntil([&] { return !TemporariesIn(where).empty(); }))
        << "big.bin is being written";
    gui::Click(dialog, IDCANCEL);
    const HWND question = gui::WaitForWindow(program.Id(), kTitle, dialog);
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(gui::MessageBoxText(question), "Are You Sure You Want To Cancel?");
    // The pass waits for the answer, with the dialog as it was.
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
    EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDC_MAKE_DIR)));
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDCANCEL)));
    const std::string status = gui::ControlText(dialog, IDC_STATUS);
    EXPECT_NE(status.find("%  "), std::string::npos) << status;
    EXPECT_NE(status.find(" of 3.8 GiB  big.bin"), std::string::npos) << status;
    EXPECT_TRUE(gui::SaveScreenshot(dialog, gui::ScreenshotDirectory() + "keldra-extracting.png"));
    gui::Answer(question, IDYES);
    ASSERT_TRUE(gui::WaitForWindowGone(question));
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
    EXPECT_EQ(ExitCode(program), 1u);
    const Bytes first = test::read_bytes(where + "\\first.txt");
    EXPECT_EQ(std::string(first.begin(), first.end()), "first");
    EXPECT_EQ(GetFileAttributesA((where + "\\big.bin").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((where + "\\after.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(TemporariesIn(where), std::vector<std::string>{});
}

// The contents list scrolls across to the end of a name longer than it is wide: its
// horizontal extent is that of its longest line, which a shorter line after it keeps.
TEST_F(KeldraGui, TheContentsListScrollsAcrossToTheEndOfALongName) {
    const std::string long_name = std::string(180, 'n') + ".txt";
    const std::string zip =
        test::make_zip({{.name = long_name, .data = "x"}, {.name = "short.txt", .data = "s"}});
    const std::string where = BindBytes(Bytes(zip.begin(), zip.end()), Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    const HWND list = GetDlgItem(dialog, IDC_CONTENTS_LIST);
    RECT client{};
    ASSERT_TRUE(GetClientRect(list, &client));
    const LRESULT extent = SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0);
    EXPECT_GT(extent, client.right) << "wider than the list";
    EXPECT_GT(extent, static_cast<LRESULT>(2 * long_name.size())) << "the whole name";
    gui::Click(dialog, IDCANCEL);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Are You Sure You Want To Cancel?", IDYES));
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
    EXPECT_EQ(ExitCode(program), 1u);
}

TEST_F(KeldraGui, WithoutABoundZipNothingIsExtracted) {
    const std::string where = Bind("", Path("bare"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(gui::ListBoxLines(dialog, IDC_CONTENTS_LIST),
              (std::vector<std::string>{"Not A Bound Zip File"}));
    EXPECT_EQ(gui::ControlText(dialog, IDC_STATUS), "Not A Bound Zip File");
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(
        AnswerBox(program, dialog, kTitle, "Nothing Extracted - Bound Zip File Not Present", IDOK));
    EXPECT_EQ(ExitCode(program), 3u) << "nothing bound";
}

}  // namespace

namespace {

// Regression: members named after devices were written to the device (their data lost, the
// run complete), or stopped the run; names with characters Windows refuses failed.
TEST_F(KeldraGui, DeviceNamesAndRefusedCharactersAreRenamed) {
    struct Renamed {
        const char* stored;
        const char* file;  // relative to the target
    };
    static const Renamed kNames[] = {
        {"aux.txt", "_aux.txt"},   {"nul", "_nul"},
        {"dir/nul", "dir\\_nul"},  {"con.txt", "_con.txt"},
        {"LPT1", "_LPT1"},         {"a?b.txt", "a_b.txt"},
        {"Com9.log", "_Com9.log"}, {"PRN/x<y>.txt", "_PRN\\x_y_.txt"},
    };
    std::vector<test::ZipMember> members;
    for (const Renamed& n : kNames)
        members.push_back({n.stored, std::string("data of ") + n.stored});
    const std::string where = BindBytes(StoredZip(members), Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Extraction Complete 8 files processed", IDOK));
    EXPECT_EQ(ExitCode(program), 0u);
    for (const Renamed& n : kNames) {
        SCOPED_TRACE(n.stored);
        const Bytes data = test::read_bytes(where + "\\" + n.file);
        EXPECT_EQ(std::string(data.begin(), data.end()), std::string("data of ") + n.stored);
    }
}

// Regression: a link to a directory outside the target, met as a directory of a member's
// path, was followed and the member written outside. The fixture's target holds dirlink, a
// link to its sibling outside.
TEST_F(KeldraGui, ALinkInTheTargetIsNotFollowed) {
#ifndef KELDRA_LINK_FIXTURE
    GTEST_SKIP() << "no directory with a link to test in";
#else
    const std::string fixture = KELDRA_LINK_FIXTURE;
    const std::string target = fixture + "\\target";
    const std::string evil = fixture + "\\outside\\evil.txt";
    ASSERT_NE(GetFileAttributesA((target + "\\dirlink").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT,
              0u);
    DeleteFileA(evil.c_str());
    const std::string where =
        BindBytes(StoredZip({{"dirlink/evil.txt", "evil"}, {"ok.txt", "ok"}}), target);
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(AnswerBox(program, dialog, "dirlink\\evil.txt",
                          " Unable To Extract The Above Component Continue? ", IDYES));
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Extraction Complete 2 files processed", IDOK));
    EXPECT_EQ(ExitCode(program), 2u) << "a member was left out";
    EXPECT_EQ(GetFileAttributesA(evil.c_str()), INVALID_FILE_ATTRIBUTES);
    const Bytes ok = test::read_bytes(target + "\\ok.txt");
    EXPECT_EQ(std::string(ok.begin(), ok.end()), "ok");
    DeleteFileA((target + "\\ok.txt").c_str());
    DeleteFileA((target + "\\" + kTitle).c_str());
#endif
}

// Regression: the listing showed sizes of 2 GiB and more as negative numbers (wsprintfA's
// %ld is signed) and its totals wrapped at 4 GiB.
TEST_F(KeldraGui, ListingShowsSizesUpToFourGigabytes) {
    // The listing only reads the headers: the members need not hold the data they claim.
    const std::string where =
        BindBytes(StoredZip({Declared("FIRST", "", 0xFFFFFFFFu - 1, 0),
                             Declared("SECOND", "", 0xFFFFFFFEu, 2500000000u)}),
                  Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    const std::vector<std::string> lines = gui::ListBoxLines(dialog, IDC_CONTENTS_LIST);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Size:  4294967294 Compressed:           0 Component: FIRST",
                         "Size:  4294967294 Compressed:  2500000000 Component: SECOND",
                         "Original: 8589934588         Compressed: 2500000000   Ratio: 71%"
                         "                    2 Files "}));
    gui::Click(dialog, IDCANCEL);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Are You Sure You Want To Cancel?", IDYES));
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
    EXPECT_EQ(ExitCode(program), 1u);
}

// The width in pixels that text takes in the font of the dialog's controls, as the controls
// draw it: the font of its template, 8 points of "Helv", made here as the dialog manager makes
// it (a font handle of another process cannot be looked into).
LONG WidthInDialogFont(HWND control, const std::string& text) {
    const HDC dc = GetDC(control);
    const HFONT font =
        CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE,
                    FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                    DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, L"Helv");
    const HGDIOBJ old = SelectObject(dc, font);
    const std::wstring wide = gui::Widen(text);
    SIZE size{};
    GetTextExtentPoint32W(dc, wide.c_str(), static_cast<int>(wide.size()), &size);
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(control, dc);
    return size.cx;
}

// text with every run of blanks made one blank.
std::string SingleBlanks(const std::string& text) {
    std::string out;
    for (const char c : text)
        if (c != ' ' || out.empty() || out.back() != ' ')
            out.push_back(c);
    return out;
}

// Regression: at 96 pixels per inch the dialog of a package of 15224 members and 213 MB cut
// the totals above the list before "15224 Files", let numbers of eight and nine digits run
// into their labels, wrapped a target path of more than about 45 characters into a second
// line that was clipped, and showed the path in small letters. Run again at 120 pixels per
// inch, alone (tests/win32/CMakeLists.txt); both runs take the README's pictures of it.
TEST_F(KeldraGui, ACrowdedDialogShowsItsTotalsPathAndNumbersWhole) {
    char dpi_text[8] = "";
    GetEnvironmentVariableA("VARNEL_SCREEN_DPI_TEST", dpi_text, sizeof dpi_text);
    const std::string dpi = std::string(dpi_text) == "120" ? "120" : "96";
    std::optional<gui::ScreenResolution> screen;
    if (dpi == "120") {
        screen.emplace(120);
        ASSERT_TRUE(screen->Ok());
    }
    // The listing reads the headers only: the members need not hold the data their sizes
    // claim, but their packed data is there, so that the archive holds together.
    std::vector<test::ZipMember> members;
    members.push_back(Declared("BIG.DAT", std::string(10000000, 'x'), 20000000, 10000000));
    for (int i = 1; i < 15224; ++i)
        members.push_back(Declared(std::to_string(100000 + i), "x", 14007, 1));
    // scripts/refresh-screenshots.sh names a fixed folder, so that the picture is the same at
    // every refresh.
    char fixed[MAX_PATH] = "";
    const DWORD n = GetEnvironmentVariableA("VARNEL_SCREENSHOT_FOLDER", fixed, sizeof fixed);
    const std::string base = n > 0 && n < sizeof fixed ? std::string(fixed) : Path("pkg");
    CreateDirectoryA(base.c_str(), nullptr);
    CreateDirectoryA((base + "\\Packages Of The Month").c_str(), nullptr);
    const std::string where =
        BindBytes(StoredZip(members), base + "\\Packages Of The Month\\December Edition");
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);

    // The first and the last line (reading every line across processes takes long).
    const auto line = [&](LRESULT index) {
        const LRESULT length =
            SendDlgItemMessageW(dialog, IDC_CONTENTS_LIST, LB_GETTEXTLEN, index, 0);
        std::wstring text(static_cast<std::size_t>(length > 0 ? length : 0) + 1, L'\0');
        SendDlgItemMessageW(dialog, IDC_CONTENTS_LIST, LB_GETTEXT, index,
                            reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length > 0 ? length : 0));
        return gui::Narrow(text);
    };
    const LRESULT count = SendDlgItemMessageW(dialog, IDC_CONTENTS_LIST, LB_GETCOUNT, 0, 0);
    ASSERT_EQ(count, 15225);
    EXPECT_EQ(line(0), "Size:    20000000 Compressed:    10000000 Component: BIG.DAT");
    const std::string totals =
        "Original: 233228561         Compressed: 10015223   Ratio: 96%"
        "                15224 Files ";
    EXPECT_EQ(line(count - 1), totals);
    // The status shows every part of the totals, on the one line it has.
    const HWND status = GetDlgItem(dialog, IDC_STATUS);
    const std::string shown = gui::ControlText(dialog, IDC_STATUS);
    EXPECT_EQ(SingleBlanks(shown), SingleBlanks(totals)) << shown;
    RECT client{};
    ASSERT_TRUE(GetClientRect(status, &client));
    const LONG width = WidthInDialogFont(status, shown);
    EXPECT_GT(width, 0);
    EXPECT_LE(width, client.right) << shown;

    // The path is the control's text whole, as spelled; the control draws it shortened in its
    // middle (the pictures show it) rather than on a second line.
    const HWND path = GetDlgItem(dialog, IDC_TARGET_PATH);
    EXPECT_EQ(gui::ControlText(dialog, IDC_TARGET_PATH), where);
    EXPECT_EQ(GetWindowLongW(path, GWL_STYLE) & (SS_PATHELLIPSIS | SS_NOPREFIX),
              SS_PATHELLIPSIS | SS_NOPREFIX);
    ASSERT_TRUE(GetClientRect(path, &client));
    EXPECT_GT(WidthInDialogFont(path, where), client.right) << "the path needs shortening";

    EXPECT_TRUE(
        gui::SaveScreenshot(dialog, gui::ScreenshotDirectory() + "keldra-" + dpi + "dpi.png"));
    gui::Click(dialog, IDCANCEL);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Are You Sure You Want To Cancel?", IDYES));
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
    EXPECT_EQ(ExitCode(program), 1u);
}

// Regression: --target with the dialog made its directory before the dialog was shown, so
// that Cancel left an empty tree behind.
TEST_F(KeldraGui, ATargetNamedOnTheCommandLineIsMadeOnlyWhenOkIsChosen) {
    const std::string where = Bind("cc-shrunk.zip", Path("pkg"));
    const std::string target = Path("New Target\\Deeper");
    {
        const gui::Process program(Command(where) + " --target \"" + target + "\"", where);
        const HWND dialog = Start(program);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(gui::ControlText(dialog, IDC_TARGET_PATH), target);
        gui::Click(dialog, IDCANCEL);
        ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Are You Sure You Want To Cancel?", IDYES));
        ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Stopped at your request", IDOK));
        EXPECT_EQ(ExitCode(program), 1u);
        EXPECT_EQ(GetFileAttributesA(Path("New Target").c_str()), INVALID_FILE_ATTRIBUTES);
    }
    const gui::Process program(Command(where) + " --target \"" + target + "\"", where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Extraction Complete 2 files processed", IDOK));
    EXPECT_EQ(ExitCode(program), 0u);
    EXPECT_NE(GetFileAttributesA((target + "\\TEST1.XML").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Regression: the box of an error that ended the run gave its text alone ("Output directory
// not available"), without the directory or the system's reason.
TEST_F(KeldraGui, AnErrorBoxNamesWhatItConcernsAndTheSystemsReason) {
    const std::string where = Bind("cc-shrunk.zip", Path("pkg"));
    test::write_file(Path("a file"), "a file where a directory is needed");
    // What the system says of the file taken for a directory.
    ASSERT_FALSE(SetCurrentDirectoryA(Path("a file").c_str()));
    const DWORD error = GetLastError();
    char reason[256] = "";
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             error, 0, reason, sizeof reason, nullptr);
    while (n > 0 && std::strchr(" .\r\n", reason[n - 1]) != nullptr)
        reason[--n] = 0;
    ASSERT_GT(n, 0u);
    const std::string target = Path("a file\\sub");
    const gui::Process program(Command(where) + " --target \"" + target + "\"", where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle,
                          "Output directory not available\n" + target + ": " + reason, IDOK));
    EXPECT_EQ(ExitCode(program), 1u);
}

}  // namespace

namespace {

// The whole content of the file at path, opened by its UTF-16 name; "" when it cannot be
// read.
std::string ReadWide(const std::wstring& path) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string data;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        data.append(buffer, n);
    CloseHandle(file);
    return data;
}

// The names in directory as the file system lists them (FindFirstFileW), "." and ".." aside.
std::vector<std::wstring> WideEntries(const std::wstring& directory) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The parts of path below directory, each read back with FindFirstFileW: true when every
// one is there under exactly its name.
bool ListedExactly(const std::wstring& directory, const std::wstring& path) {
    std::wstring at = directory;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        const std::size_t end = std::min(path.find(L'\\', begin), path.size());
        const std::wstring part = path.substr(begin, end - begin);
        const std::vector<std::wstring> entries = WideEntries(at);
        if (std::find(entries.begin(), entries.end(), part) == entries.end())
            return false;
        at += L"\\" + part;
        begin = end + 1;
    }
    return true;
}

// The names of the tests: "Ünïcödé dir", "日本語", "ファイル.txt", "über.txt".
const std::wstring kUnicodeDir = L"\u00dcn\u00efc\u00f6d\u00e9 dir";
const std::wstring kJapanese = L"\u65e5\u672c\u8a9e";
const std::wstring kFileName = L"\u30d5\u30a1\u30a4\u30eb.txt";
const std::wstring kUber = L"\u00fcber.txt";

// A Unicode Path extra field (0x7075, version 1) giving name for the stored name stored.
// Regression: names with the UTF-8 flag came out as "ÃœnÃ¯cÃ¶dÃ©", and names in code page 437
// kept their bytes ("\x81ber" became "�ber"). Every archive here was made by a tool on the
// build host; the names are read back with the wide calls, the list lines too.
TEST_F(KeldraGui, NamesFromZip7zAndPythonComeOutAsStored) {
#ifndef KELDRA_NAME_ARCHIVES
    GTEST_SKIP() << "no archives made by the host's tools";
#else
    const std::wstring deep = kUnicodeDir + L"\\" + kJapanese + L"\\" + kFileName;
    struct Case {
        const char* archive;
        std::vector<std::pair<std::wstring, std::string> > files;  // name and content
    };
    const Case cases[] = {
        {"zip-utf8.zip", {{deep, "deep"}}},
        {"zip-cp437.zip", {{kUber, "cp437"}}},
        {"7z-utf8.zip", {{deep, "deep"}}},
        {"python-utf8.zip", {{kUber, "flagged"}, {kJapanese + L"\\" + kFileName, "utf8"}}},
    };
    const UINT oem = GetOEMCP();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        if (std::string(c.archive) == "zip-cp437.zip" && oem != 437 && oem != 850) {
            ADD_FAILURE() << "the OEM code page " << oem << " has no u with diaeresis at 0x81";
            continue;
        }
        const Bytes archive =
            test::read_bytes(std::string(KELDRA_NAME_ARCHIVES) + "\\" + c.archive);
        ASSERT_FALSE(archive.empty());
        const std::string where = BindBytes(archive, Path(c.archive));
        const gui::Process program(Command(where), where);
        const HWND dialog = Start(program);
        ASSERT_NE(dialog, nullptr);
        const std::vector<std::wstring> listing = gui::WideListBoxLines(dialog, IDC_CONTENTS_LIST);
        gui::Click(dialog, IDOK);
        const HWND box = gui::WaitForWindow(program.Id(), kTitle, dialog);
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(gui::MessageBoxText(box),
                  "Extraction Complete " + std::to_string(c.files.size()) + " files processed");
        const std::vector<std::wstring> lines = gui::WideListBoxLines(dialog, IDC_CONTENTS_LIST);
        gui::Answer(box, IDOK);
        EXPECT_EQ(ExitCode(program), 0u);
        const std::wstring directory = gui::Widen(where);
        for (const auto& [name, data] : c.files) {
            SCOPED_TRACE(gui::Narrow(name, CP_UTF8));
            EXPECT_TRUE(ListedExactly(directory, name));
            EXPECT_EQ(ReadWide(directory + L"\\" + name), data);
            EXPECT_NE(std::find(lines.begin(), lines.end(), L" " + name + L" "), lines.end());
            const std::wstring component = L" Component: " + name;
            EXPECT_NE(std::find_if(listing.begin(), listing.end(),
                                   [&](const std::wstring& line) {
                                       return line.size() >= component.size() &&
                                              line.compare(line.size() - component.size(),
                                                           component.size(), component) == 0;
                                   }),
                      listing.end());
        }
    }
#endif
}

// The Unicode Path field names a member stored in another code page, and a question about
// a member shows its name in its caption.
TEST_F(KeldraGui, UnicodePathNamesAndQuestionCaptions) {
    const std::string stored = "\xE6\x97\xA5.txt";  // UTF-8 without the flag
    const std::string secret = gui::Narrow(kJapanese + L".txt", CP_UTF8);
    const std::string where = BindBytes(
        StoredZip(
            {{.name = "\x81stored.txt",
              .data = "field",
              .extra = test::unicode_path_field("\x81stored.txt", gui::Narrow(kUber, CP_UTF8))},
             {.name = secret, .data = "s", .flags = 0x0801},
             {.name = stored,
              .data = "stale",
              .extra = test::unicode_path_field("another name", "wrong.txt")}}),
        Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    const HWND question = gui::WaitForWindowWide(program.Id(), kJapanese + L".txt", dialog);
    ASSERT_NE(question, nullptr) << "no question captioned with the member's name";
    EXPECT_EQ(gui::MessageBoxText(question), "Encrypted File Continue?");
    gui::Answer(question, IDYES);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Extraction Complete 2 files processed", IDOK));
    EXPECT_EQ(ExitCode(program), 2u) << "a member was left out";
    const std::wstring directory = gui::Widen(where);
    EXPECT_EQ(ReadWide(directory + L"\\" + kUber), "field");
    // A field whose CRC-32 is another name's is not this name's: its UTF-8 is.
    EXPECT_EQ(ReadWide(directory + L"\\" + kJapanese.substr(0, 1) + L".txt"), "stale");
    EXPECT_EQ(GetFileAttributesW((directory + L"\\wrong.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Regression: names were measured in bytes, so a name beyond ASCII that Windows takes (its
// UTF-16 form within MAX_PATH) was refused. A full path beyond MAX_PATH is refused still.
TEST_F(KeldraGui, NameLengthsCountUtf16Units) {
    // 80 characters of three UTF-8 bytes each: 240 bytes, within what a host file system
    // under Wine takes in one component.
    std::wstring part;
    for (int i = 0; i < 80; ++i)
        part += kJapanese.substr(static_cast<std::size_t>(i % 3), 1);
    const std::wstring fits = part + L"\\" + part;
    const std::wstring too_long = part + L"\\" + part + L"\\" + part;
    const std::string where = BindBytes(
        StoredZip({{.name = gui::Narrow(fits, CP_UTF8), .data = "fits", .flags = 0x0800},
                   {.name = gui::Narrow(too_long, CP_UTF8), .data = "long", .flags = 0x0800}}),
        Path("pkg"));
    const std::wstring directory = gui::Widen(where);
    ASSERT_LT(directory.size() + 1 + fits.size(), static_cast<std::size_t>(MAX_PATH));
    ASSERT_GT(directory.size() + 1 + too_long.size(), static_cast<std::size_t>(MAX_PATH));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    const HWND question = gui::WaitForWindowWide(program.Id(), too_long, dialog);
    ASSERT_NE(question, nullptr) << "the name that does not fit is not refused";
    EXPECT_EQ(gui::MessageBoxText(question), " Unable To Extract The Above Component Continue? ");
    gui::Answer(question, IDYES);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Extraction Complete 2 files processed", IDOK));
    EXPECT_EQ(ExitCode(program), 2u);
    EXPECT_EQ(ReadWide(directory + L"\\" + fits), "fits");
    EXPECT_TRUE(ListedExactly(directory, fits));
    EXPECT_EQ(WideEntries(directory + L"\\" + part + L"\\" + part).size(), 0u)
        << "nothing made for the name that does not fit";
}

// Regression: each member's local time was converted with today's offset, so in December a
// July member came out an hour off in New York (and in July a January member). A program
// under Wine takes its zone from the TZ of its Unix environment, which a program started
// from here does not get from this one's: this test runs as a test of its own, with TZ set
// for the whole run (tests/win32/CMakeLists.txt).
TEST_F(KeldraGui, FileTimesTakeTheOffsetOfTheirDate) {
    char zone[64] = "";
    GetEnvironmentVariableA("TZ", zone, sizeof zone);
    if (std::string(zone) != "America/New_York")
        GTEST_SKIP() << "runs with TZ=America/New_York";
    const auto dos_date = [](int year, int month, int day) {
        return static_cast<std::uint16_t>((year - 1980) << 9 | month << 5 | day);
    };
    const std::uint16_t noon = 12 << 11;
    const std::string where = BindBytes(StoredZip({{.name = "summer.txt",
                                                    .data = "s",
                                                    .dos_time = noon,
                                                    .dos_date = dos_date(2003, 7, 15)},
                                                   {.name = "winter.txt",
                                                    .data = "w",
                                                    .dos_time = noon,
                                                    .dos_date = dos_date(2003, 1, 15)}}),
                                        Path("pkg"));
    const gui::Process program(Command(where), where);
    const HWND dialog = Start(program);
    ASSERT_NE(dialog, nullptr);
    gui::Click(dialog, IDOK);
    ASSERT_TRUE(AnswerBox(program, dialog, kTitle, "Extraction Complete 2 files processed", IDOK));
    EXPECT_EQ(ExitCode(program), 0u);
    // 12:00 EDT is 16:00 UTC, 12:00 EST 17:00 UTC.
    for (const auto& [name, hour] : {std::pair{"summer.txt", 16}, std::pair{"winter.txt", 17}}) {
        SCOPED_TRACE(name);
        WIN32_FILE_ATTRIBUTE_DATA info{};
        ASSERT_TRUE(
            GetFileAttributesExA((where + "\\" + name).c_str(), GetFileExInfoStandard, &info));
        SYSTEMTIME utc{};
        ASSERT_TRUE(FileTimeToSystemTime(&info.ftLastWriteTime, &utc));
        EXPECT_EQ(utc.wHour, hour);
        EXPECT_EQ(utc.wMinute, 0);
        EXPECT_EQ(utc.wDay, 15);
    }
}

// Runs without a dialog -------------------------------------------------------------------

using KeldraScripted = KeldraGui;

// The lines of a program's output, each of which must end with CRLF, without their ends.
std::vector<std::string> CrlfLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            ADD_FAILURE() << "a line without CRLF: " << text.substr(at);
            break;
        }
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

TEST_F(KeldraScripted, ListsTestsAndExtractsARealArchiveWithoutAWindow) {
    const std::string package = Bind(kImploded, Path("pkg")) + "\\" + kTitle;
    test::RunResult r = test::run({.argv = {package, "--list"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines = CrlfLines(r.out);
    ASSERT_EQ(lines.size(), std::size(kMembers) + 2) << r.out;
    EXPECT_EQ(lines.front(), "        Size       Packed  Date and time        Encrypted  Name");
    for (std::size_t i = 0; i < std::size(kMembers); ++i) {
        SCOPED_TRACE(kMembers[i].name);
        const std::string size = std::to_string(kMembers[i].size);
        EXPECT_EQ(lines[i + 1].substr(12 - size.size(), size.size() + 1), size + " ");
        EXPECT_EQ(lines[i + 1].substr(lines[i + 1].size() - std::strlen(kMembers[i].name) - 2),
                  std::string("  ") + kMembers[i].name);
    }
    EXPECT_EQ(lines.back().substr(lines.back().size() - 12), ", 14 members");

    r = test::run({.argv = {package, "--test"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    lines = CrlfLines(r.out);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "14 members tested, no errors");

    const std::string target = Path("out dir\\sub");
    r = test::run({.argv = {package, "--quiet", "--target", target}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    ExpectImplodedMembersIn(target);

    r = test::run({.argv = {package, "--quiet", "--bogus"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("sfx.exe: unknown option --bogus\r\nusage: sfx.exe [--quiet]", 0), 0u)
        << r.err;

    // "/?" asks for the usage, as of Windows' own programs.
    r = test::run({.argv = {package, "/?"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.rfind("usage: sfx.exe [--quiet] [--target DIR] [--threads N]\r\n", 0), 0u)
        << r.out;

    r = test::run({.argv = {package, "--version"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "keldra (" VARNEL_PROJECT ") " VARNEL_VERSION "\r\n");

    // An error names what it concerns and why, below its text.
    test::write_file(Path("a file"), "not a directory");
    r = test::run({.argv = {package, "--quiet", "--target", Path("a file\\sub")}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(
        r.err.rfind(
            "sfx.exe: Output directory not available\r\nsfx.exe: " + Path("a file\\sub") + ": ", 0),
        0u)
        << r.err;
}

// keldra.exe, a 32-bit program, reads its archive with 64-bit positions: a member that begins
// past 4 GiB into the package (behind a hole of a sparse file) is listed, tested and
// extracted through the ZIP64 offset of its directory entry.
TEST_F(KeldraScripted, AMemberPast4GiBIsFoundThroughItsZip64Offset) {
    CreateDirectoryA(Path("pkg").c_str(), nullptr);
    const std::string package = Path("pkg") + "\\" + kTitle;
    const Bytes image = test::read_bytes(gui::ProgramDirectory() + "keldra.exe");
    test::write_spread_zip(
        package, std::string(image.begin(), image.end()),
        {{.name = "near.txt", .data = "near"}, {.name = "far/far.txt", .data = "beyond 4 GiB"}},
        (uint64_t{1} << 32) + 4096);
    test::RunResult r = test::run({.argv = {package, "--list"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("          12           12  2003-04-15 12:34:56             "
                         "far\\far.txt\r\n"),
              std::string::npos)
        << r.out;
    r = test::run({.argv = {package, "--test"}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const std::string target = Path("out");
    r = test::run({.argv = {package, "--quiet", "--target", target}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const Bytes far_data = test::read_bytes(target + "\\far\\far.txt");
    EXPECT_EQ(std::string(far_data.begin(), far_data.end()), "beyond 4 GiB");
    const Bytes near_data = test::read_bytes(target + "\\near.txt");
    EXPECT_EQ(std::string(near_data.begin(), near_data.end()), "near");
}

// The MS-DOS attributes of a member's entry come with its file: read-only, hidden and system,
// also on a directory; the archive bit and a Unix member's mode give nothing. The read-only
// file still gets its time.
TEST_F(KeldraScripted, ReadOnlyHiddenAndSystemBitsAreApplied) {
    constexpr uint16_t kDos = 0 << 8 | 20;
    constexpr uint16_t kUnix = 3 << 8 | 30;
    const std::string zip = test::make_zip({
        {.name = "hidden dir/", .made_by = kDos, .external_attributes = 0x12},
        {.name = "hidden dir/read-only.txt",
         .data = "r",
         .made_by = kDos,
         .external_attributes = 0x21},
        {.name = "hidden.txt", .data = "h", .made_by = kDos, .external_attributes = 0x02},
        {.name = "system.txt", .data = "s", .made_by = kDos, .external_attributes = 0x04},
        {.name = "all.txt", .data = "a", .made_by = kDos, .external_attributes = 0x07},
        {.name = "plain.txt", .data = "p", .made_by = kDos, .external_attributes = 0x20},
        {.name = "unix.txt", .data = "u", .made_by = kUnix, .external_attributes = 0100444u << 16},
    });
    const std::string package =
        BindBytes(Bytes(zip.begin(), zip.end()), Path("pkg")) + "\\" + kTitle;
    const std::string target = Path("out");
    const test::RunResult r =
        test::run({.argv = {package, "--quiet", "--target", target}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    constexpr DWORD kKept = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                            FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_DIRECTORY;
    const std::pair<const char*, DWORD> expected[] = {
        {"hidden dir", FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN},
        {"hidden dir\\read-only.txt", FILE_ATTRIBUTE_READONLY},
        {"hidden.txt", FILE_ATTRIBUTE_HIDDEN},
        {"system.txt", FILE_ATTRIBUTE_SYSTEM},
        {"all.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
        {"plain.txt", 0},
        {"unix.txt", 0},
    };
    for (const auto& [name, attributes] : expected) {
        SCOPED_TRACE(name);
        const DWORD found = GetFileAttributesA((target + "\\" + name).c_str());
        ASSERT_NE(found, INVALID_FILE_ATTRIBUTES);
        EXPECT_EQ(found & kKept, attributes);
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA((target + "\\hidden dir\\read-only.txt").c_str(),
                                     GetFileExInfoStandard, &data));
    SYSTEMTIME utc{};
    FileTimeToSystemTime(&data.ftLastWriteTime, &utc);
    EXPECT_EQ(utc.wYear, 2003) << "the member's time, 2003-04-15";
    for (const auto& [name, attributes] : expected)
        SetFileAttributesA((target + "\\" + name).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// Regression: a member that could not be read to its end was written over the file of its
// name, which was lost, and left cut short. The archive ends inside that member, without its
// end record, so the package is refused before anything is written.
TEST_F(KeldraScripted, AMemberCutShortLeavesTheFileItWouldReplace) {
    const std::string where = BindBytes(
        StoredZip({{"fine.txt", "fine"}, Declared("broken.txt", "only this", 100000, 100000)}),
        Path("pkg"));
    const std::string target = Path("out");
    CreateDirectoryA(target.c_str(), nullptr);
    test::write_file(target + "\\broken.txt", "precious");
    const test::RunResult r =
        test::run({.argv = {where + "\\" + kTitle, "--quiet", "--target", target}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err,
              "sfx.exe: Bound Zip File Incomplete - the end of the archive is missing (was the "
              "package cut short?); nothing was extracted\r\n");
    const Bytes kept = test::read_bytes(target + "\\broken.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "precious");
    EXPECT_EQ(GetFileAttributesA((target + "\\fine.txt").c_str()), INVALID_FILE_ATTRIBUTES)
        << "nothing is written";
    EXPECT_EQ(TemporariesIn(target), std::vector<std::string>{});
}

// Regression: a name with a part longer than Windows takes ended the run with "Error opening
// output file", the members behind it never extracted; and a local Unicode Path field that
// the central directory does not hold was followed.
TEST_F(KeldraScripted, NamesWindowsCannotHoldAndNamesTheDirectoryDoesNotGiveAreLeftOut) {
    const std::string long_part = std::string(252, 'n') + ".txt";
    const std::string where =
        BindBytes(StoredZip({{long_part, "long"},
                             {.name = "shown.txt",
                              .data = "hidden",
                              .extra = test::unicode_path_field("shown.txt", "really.txt"),
                              .central_extra = ""},
                             {"next.txt", "n"}}),
                  Path("pkg"));
    const std::string target = Path("out");
    const test::RunResult r =
        test::run({.argv = {where + "\\" + kTitle, "--quiet", "--target", target}, .dir = dir_});
    EXPECT_EQ(r.exit_code, 2) << r.err;
    EXPECT_NE(r.err.find("sfx.exe: " + long_part +
                         ": a part of its name is longer than the 255 characters a file name "
                         "may have, left out\r\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("sfx.exe: really.txt: its local header and the central directory give "
                         "it different names, left out\r\n"),
              std::string::npos)
        << r.err;
    const Bytes next = test::read_bytes(target + "\\next.txt");
    EXPECT_EQ(std::string(next.begin(), next.end()), "n");
    EXPECT_EQ(GetFileAttributesA((target + "\\really.txt").c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetFileAttributesA((target + "\\shown.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// The arguments are read from the wide command line: a target that the ANSI code page
// cannot name is made under its own name.
TEST_F(KeldraScripted, ATargetBeyondTheAnsiCodePageIsMadeAsNamed) {
    const std::string where = BindBytes(StoredZip({{"top.txt", "top"}}), Path("pkg"));
    const std::wstring target = gui::Widen(dir_) + L"\\Ziel \u00FC\u65E5\u672C\\sub";
    std::wstring line =
        L"\"" + gui::Widen(where + "\\" + kTitle) + L"\" --quiet --target \"" + target + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               gui::Widen(dir_).c_str(), &startup, &info));
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 99;
    GetExitCodeProcess(info.hProcess, &code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    EXPECT_EQ(code, 0u);
    EXPECT_EQ(ReadWide(target + L"\\top.txt"), "top");
}

// Started from a console without standard handles (from a command prompt, say), the
// program writes to that console.
TEST_F(KeldraScripted, WritesToTheConsoleOfTheProgramThatStartedIt) {
    const std::string package =
        BindBytes(StoredZip({{.name = "top.txt", .data = "top", .dos_time = 0, .dos_date = 0x21}}),
                  Path("pkg")) +
        "\\" + kTitle;
    const test::RunResult r = test::run(
        {.argv = {gui::ProgramDirectory() + "console_host.exe", "\"" + package + "\" --list"}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\n           3            3  1980-01-01 00:00:00             top.txt\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("\nexit=0\n"), std::string::npos) << r.out;
}

}  // namespace
