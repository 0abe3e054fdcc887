// win16_test.cpp - the Win32 backend of the forms and the Windows 3.1
// services: temporary files, started programs, the message queue, and the
// form's window with its label and gauge.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/forms.h"
#include "platform/win16.h"
// After the platform's headers and before any other <windows.h>: it undoes the
// macros that would rename the Windows 3.1 services (see native.h).
#include "platform/win32/native.h"
// After native.h, which brings in <windows.h>.
#include <sddl.h>
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/win32/argument_record.h"
#include "tests/win32/driver.h"

namespace {

// Begins of names made by GetTempFileName are compared with this text, so it is put through
// GetShortPathNameA: the short form is what a name without blanks starts with. It ends in a
// backslash, as GetTempPathA's result does, and the offsets computed from its length count on
// that.
std::string TemporaryDirectory() {
    char path[MAX_PATH];
    GetTempPathA(MAX_PATH, path);
    char short_path[MAX_PATH];
    GetShortPathNameA(path, short_path, MAX_PATH);
    return short_path;
}

// The directory in which GetTempFileName makes this process's files, with
// a trailing backslash: the directory part of a name made with a given
// number, which creates no file.
std::string PrivateDirectory() {
    char name[256] = {};
    // Any number but 0 would do here, since only a zero asks for a file to be created.
    win16::GetTempFileName('C', "VNP", 0x4321, name, sizeof name);
    const std::string made = name;
    // The + 1 keeps the backslash, so a prefix can be appended directly: "C:\T\VNT1\VNP4321.TMP"
    // would give "C:\T\VNT1\". A name without a backslash gives an empty string, as npos + 1 wraps
    // round to 0.
    return made.substr(0, made.find_last_of('\\') + 1);
}

// The files of the process's temporary directory whose names begin with prefix.
std::vector<std::string> TemporaryFiles(const std::string& prefix) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA data{};
    const HANDLE search = FindFirstFileA((PrivateDirectory() + prefix + "*").c_str(), &data);
    // No match gives an empty list, and there is no search handle to close then.
    if (search == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileA has filled data with the first match already, so the name is taken before the
    // next one is asked for.
    do {
        names.push_back(data.cFileName);
    } while (FindNextFileA(search, &data));
    FindClose(search);
    return names;
}

// The number 0 asks for a new file with a number of the function's choosing. The four-letter
// prefix "VNTX" shows that the fourth letter is dropped, from the directory's name as well as from
// the file's.
TEST(Win16GetTempFileName, MakesAnEmptyFileWithoutBlanksInADirectoryOfItsOwn) {
    char name[256] = {};
    const win16::UINT number = win16::GetTempFileName('C', "VNTX", 0, name, sizeof name);
    ASSERT_NE(number, 0);
    const std::string made = name;
    EXPECT_EQ(made.find(' '), std::string::npos);
    ASSERT_EQ(made.rfind(TemporaryDirectory(), 0), 0u) << made;
    // The system's directory, then the process's own, then the file.
    const std::string inside = made.substr(TemporaryDirectory().size());
    // With "VNT12\VNT34.TMP" inside the system's directory, slash is 5, the search from 6 finds no
    // further backslash, and the file's name starts at 6. As an index, slash is also the length of
    // the directory's name, which is held to the 8 characters of a short name below.
    const auto slash = inside.find('\\');
    ASSERT_NE(slash, std::string::npos) << made;
    EXPECT_EQ(inside.find('\\', slash + 1), std::string::npos) << made;
    EXPECT_EQ(inside.substr(0, 3), "VNT") << "the directory's name begins with the prefix";
    EXPECT_LE(slash, 8u) << "a short name";
    EXPECT_EQ(inside.substr(slash + 1, 3), "VNT") << "three letters of the prefix";
    WIN32_FILE_ATTRIBUTE_DATA info{};
    ASSERT_TRUE(GetFileAttributesExA(name, GetFileExInfoStandard, &info));
    EXPECT_EQ(info.nFileSizeLow, 0u);

    char second[256] = {};
    ASSERT_NE(win16::GetTempFileName('C', "VNS", 0, second, sizeof second), 0);
    // Everything up to and including the backslash behind the process's directory. The second file
    // has another prefix and must still land there, so the directory is not chosen by prefix.
    const std::string own = made.substr(0, TemporaryDirectory().size() + slash + 1);
    EXPECT_EQ(std::string(second).rfind(own, 0), 0u) << "one directory for the process: " << second;
    // Besides clearing up, the deletions succeed only if both names stand for existing files.
    EXPECT_TRUE(DeleteFileA(name));
    EXPECT_TRUE(DeleteFileA(second));
}

// The users that a directory's access list lets in: their SIDs as text,
// "denied:" in front for an entry that keeps one out.
std::vector<std::string> AccessList(const std::string& directory) {
    std::vector<std::string> users;
    DWORD size = 0;
    // This call is meant to fail: with no buffer it only reports in size how many bytes the
    // descriptor takes. If size stays 0, the directory could not be asked, and the condition below
    // ends the function.
    GetFileSecurityA(directory.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &size);
    std::vector<BYTE> descriptor(size);
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    ACL* acl = nullptr;
    // A missing or null list lets everybody in, so it must not look like an empty one, which lets
    // nobody in. The text returned is no SID, so a caller that compares entries with permitted
    // SIDs counts it as a stranger. On success acl points into descriptor, which has to live as
    // long as the loop.
    if (size == 0 ||
        !GetFileSecurityA(directory.c_str(), DACL_SECURITY_INFORMATION, descriptor.data(), size,
                          &size) ||
        !GetSecurityDescriptorDacl(descriptor.data(), &present, &acl, &defaulted) || !present ||
        acl == nullptr)
        return {"no access list"};
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(acl, i, &ace))
            continue;
        // Allowing and denying entries have the same layout, a header, a mask and then the SID, so
        // this one cast reads the SID of either; the type in the header tells them apart.
        const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        char* sid = nullptr;
        // SidStart is the first part of the SID itself, stored in the entry, so its address is the
        // SID's address. If the conversion fails, sid stays null, "?" is recorded, and LocalFree
        // accepts the null.
        ConvertSidToStringSidA(const_cast<DWORD*>(&allowed->SidStart), &sid);
        users.push_back((allowed->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? "" : "denied:") +
                        std::string(sid != nullptr ? sid : "?"));
        LocalFree(sid);
    }
    return users;
}

// The SID of the user this process runs as, in the same text form as AccessList's entries, so the
// two can be compared as strings; empty if it cannot be found out.
std::string ThisUser() {
    HANDLE token = nullptr;
    // Holds the TOKEN_USER structure and, behind it, the SID its pointer refers to; a SID takes at
    // most 68 bytes.
    std::vector<BYTE> user(256);
    DWORD size = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return "";
    const bool got =
        GetTokenInformation(token, TokenUser, user.data(), static_cast<DWORD>(user.size()), &size);
    // Closed before the result is looked at, so that the failing path releases the token too.
    CloseHandle(token);
    char* sid = nullptr;
    if (!got || !ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid))
        return "";
    const std::string text = sid;
    LocalFree(sid);
    return text;
}

TEST(Win16GetTempFileName, ItsDirectoryLetsInThisUserOnly) {
    // The system itself may be named too (Wine names it for every file).
    const std::string user = ThisUser();
    ASSERT_FALSE(user.empty());
    const std::vector<std::string> users = AccessList(PrivateDirectory());
    // Needed beside the loop: an empty list would pass the loop without letting this user in.
    EXPECT_NE(std::find(users.begin(), users.end(), user), users.end());
    // S-1-5-18 is the system's own account. An entry with "denied:" in front equals neither text
    // and fails here as well.
    for (const std::string& entry : users)
        EXPECT_TRUE(entry == user || entry == "S-1-5-18") << entry << " may enter";
    // The directory above lets others in: the list is not inherited.
    const std::vector<std::string> above = AccessList(TemporaryDirectory());
    EXPECT_TRUE(std::any_of(above.begin(), above.end(), [&](const std::string& entry) {
        return entry != user && entry != "S-1-5-18";
    })) << "the test shows nothing where the system directory is private too";
}

TEST(Win16GetTempFileName, AGivenNumberNamesButCreatesNothing) {
    // Taken first, so that files left by earlier calls in this process do not count; the
    // comparison at the end also catches a file made under some other name than the one returned.
    const std::vector<std::string> before = TemporaryFiles("VNY");
    char name[256] = {};
    EXPECT_EQ(win16::GetTempFileName('C', "VNY", 0x1234, name, sizeof name), 0x1234);
    // The number stands in the name in hexadecimal; 1234 has no letters, so the case of the digits
    // does not matter.
    EXPECT_NE(std::string(name).find("1234"), std::string::npos) << name;
    EXPECT_EQ(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(TemporaryFiles("VNY"), before);
}

TEST(Win16GetTempFileName, ABufferTooSmallGetsNothingAndLeavesNoFile) {
    const std::vector<std::string> before = TemporaryFiles("VNZ");
    // Eight bytes cannot hold the directory and a file name. The "x" shows that the function
    // itself empties the buffer, rather than leaving it as it was.
    char name[8] = "x";
    EXPECT_EQ(win16::GetTempFileName('C', "VNZ", 0, name, sizeof name), 0);
    EXPECT_STREQ(name, "");
    // A file created before the lack of room was noticed would have to be gone again.
    EXPECT_EQ(TemporaryFiles("VNZ"), before);
}

using Win16WinExec = test::TempDirTest;

TEST_F(Win16WinExec, StartsTheFirstWordWithTheRestAsItsArgumentAndReportsItsEnd) {
    const std::string program = gui::ProgramDirectory() + "child_program.exe";
    const std::string base = Path("child");
    const win16::UINT instance = win16::WinExec((program + " " + base).c_str(), SW_SHOWNORMAL);
    // Results below 32 are error codes, as in Windows 3.1; from 32 on the result identifies the
    // running program.
    ASSERT_GE(instance, 32);
    EXPECT_EQ(win16::GetModuleUsage(instance), 1);
    char path[256] = {};
    EXPECT_EQ(win16::GetModuleFileName(instance, path, sizeof path),
              static_cast<int>(program.size()));
    EXPECT_EQ(std::string(path), program);
    // The child records its command line in base.cmd and then waits for base.go, so a filled .cmd
    // file proves that it has started and is still there to be asked about.
    ASSERT_TRUE(gui::WaitUntil([&] { return !test::read_file(base + ".cmd").empty(); }));
    // WinExec puts the program in quotes and leaves the rest as given: C:\b\child_program.exe
    // C:\t\child arrives as "C:\b\child_program.exe" C:\t\child.
    EXPECT_EQ(test::read_file(base + ".cmd"), "\"" + program + "\" " + base);
    EXPECT_EQ(win16::GetModuleUsage(instance), 1) << "it waits for its go";

    // Lets the child end. Its end comes some time later, hence the wait for the usage count to
    // drop from 1 to 0.
    test::write_file(base + ".go", "x");
    EXPECT_TRUE(gui::WaitUntil([&] { return win16::GetModuleUsage(instance) == 0; }));
    EXPECT_EQ(win16::GetModuleUsage(instance), 0);
    EXPECT_EQ(win16::GetModuleUsage(instance + 1), 0) << "an unknown instance";
}

TEST_F(Win16WinExec, EndProgramEndsARunningProgramOnce) {
    const std::string program = gui::ProgramDirectory() + "child_program.exe";
    const std::string base = Path("child");
    const win16::UINT instance = win16::WinExec((program + " " + base).c_str(), SW_SHOWNORMAL);
    ASSERT_GE(instance, 32);
    ASSERT_TRUE(gui::WaitUntil([&] { return !test::read_file(base + ".cmd").empty(); }));
    EXPECT_EQ(win16::GetModuleUsage(instance), 1) << "it waits for its go, which never comes";
    EXPECT_NE(win16::EndProgram(instance), 0);
    // Asked without waiting, so EndProgram may return only once the program counts as ended.
    EXPECT_EQ(win16::GetModuleUsage(instance), 0);
    EXPECT_EQ(win16::EndProgram(instance), 0) << "it has ended already";
    EXPECT_EQ(win16::EndProgram(instance + 1), 0) << "an unknown instance";
}

// ExecProgram's arguments behind the parameter come back whole from the C run time's reading
// of the command line; without them the command line is WinExec's.
TEST_F(Win16WinExec, ExecProgramHandsOnFurtherArgumentsWhole) {
    const std::string program = gui::ProgramDirectory() + "argument_wizard.exe";
    const std::string record = Path("record.txt");
    // The started program inherits this variable and learns from it where to write its record; it
    // is removed again at the end of the test, as it belongs to the whole test process.
    ASSERT_TRUE(SetEnvironmentVariableA("ARGUMENT_RECORD", record.c_str()));
    const std::vector<std::string> further = {"plain",
                                              "two words",
                                              "",
                                              "tab\there",
                                              "q\"uote",
                                              "trailing\\",
                                              "C:\\dir with blank\\",
                                              "back\\\\\"slash",
                                              "\\\\server\\share"};
    struct Case {
        const char* what;
        std::vector<std::string> arguments;
    };
    const Case cases[] = {{"none", {}}, {"further arguments", further}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> values;
        // The pointers refer to the strings in cases, which outlive the call.
        for (const std::string& a : c.arguments)
            values.push_back(a.c_str());
        const win16::UINT instance =
            win16::ExecProgram(program.c_str(), "C:\\VNX1.ini", SW_SHOWNORMAL, values.data(),
                               static_cast<int>(values.size()));
        ASSERT_GE(instance, 32);
        // The record is read only after the program has ended, when it is complete. Waiting also
        // keeps the second case from reading the first one's record.
        ASSERT_TRUE(gui::WaitUntil([&] { return win16::GetModuleUsage(instance) == 0; }));
        std::string line;
        std::vector<std::string> expected = {"C:\\VNX1.ini"};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        EXPECT_EQ(argument_record::Read(record, line), expected);
        // The exact command line is fixed only for the case without further arguments; with them,
        // the test asks that they come back unchanged, however they were quoted.
        if (c.arguments.empty()) {
            EXPECT_EQ(line, "\"" + program + "\" C:\\VNX1.ini") << "as WinExec has it";
        }
    }
    SetEnvironmentVariableA("ARGUMENT_RECORD", nullptr);
}

TEST_F(Win16WinExec, ReportsWhyAProgramCannotStart) {
    test::write_file(Path("text.exe"), "not a program");
    struct Case {
        std::string command_line;
        win16::UINT result;
    };
    // A missing file and a missing directory have different codes. The second case also carries an
    // argument, which must not be taken for part of the path, and an empty command line counts as
    // a file not found.
    const Case cases[] = {
        {Path("missing.exe"), win16::kExecFileNotFound},
        {Path("nodir\\missing.exe") + " argument", win16::kExecPathNotFound},
        {Path("text.exe"), win16::kExecInvalidExe},
        {"", win16::kExecFileNotFound},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command_line);
        EXPECT_EQ(win16::WinExec(c.command_line.c_str(), SW_SHOWNORMAL), c.result);
    }
}

// A form made like the setup form, with a label and a gauge, that records the
// private messages it handles.
class TTestForm : public TForm {
  public:
    // Lies in the range from WM_USER up that Windows leaves to a window class for its own
    // messages.
    static constexpr win16::UINT WM_TEST = WM_USER + 1;

    // The sizes set here are repeated as numbers in the window test, which also expects the label
    // as the first control and the gauge as the second. The label reaches from 8 to 312, the full
    // client width, and ends at 47, just above the gauge at 48.
    explicit TTestForm(TComponent* AOwner)
        : TForm(AOwner), Label(new TLabel(this)), Gauge(new TGauge(this)) {
        Caption = "Test Form";
        ClientWidth = 312;
        ClientHeight = 81;
        BorderStyle = bsSingle;
        BorderIcons = 0;
        Position = poScreenCenter;
        Font.Name = "MS Sans Serif";
        // A negative height measures the characters themselves, without the leading above them: 11
        // pixels here.
        Font.Height = -11;
        Label->SetParent(this);
        Label->SetBounds(8, 6, 304, 41);
        // Keeps the bounds set above instead of fitting them to the caption, so the text has to
        // wrap within 304 pixels.
        Label->AutoSize = false;
        Label->WordWrap = true;
        Label->Caption = "A label long enough to need a second line at this width, so it wraps.";
        Gauge->SetParent(this);
        Gauge->SetBounds(8, 48, 297, 24);
        Gauge->ForeColor = clNavy;
    }
    TLabel* Label;
    TGauge* Gauge;
    std::vector<std::pair<win16::WPARAM, win16::LPARAM>> handled;
    bool fail = false;  // each WM_TEST raises an error once recorded

  protected:
    void WndProc(TMessage& Message) override {
        // All other messages must go on to TForm, or the window would lose its normal behaviour.
        if (Message.Msg != WM_TEST)
            return TForm::WndProc(Message);
        // Recorded before the error is raised, so that a failing message still counts as handled.
        handled.emplace_back(Message.WParam, Message.LParam);
        if (fail)
            throw EFOpenError("X:\\missing.exe");
    }
};

TEST(Win16Messages, PrivateMessagesReachTheFormAndQuitEndsTheLoop) {
    TApplication application;
    TTestForm* form = nullptr;
    application.CreateForm(form);
    // Posting only queues the message; the form sees it when ProcessMessages runs. The second
    // parameter needs more than 16 bits, so a cut-off value would show.
    EXPECT_TRUE(win16::PostMessage(form->Handle(), TTestForm::WM_TEST, 7, 0x12345678));
    EXPECT_FALSE(win16::PostMessage(reinterpret_cast<win16::HWND>(1), TTestForm::WM_TEST, 0, 0))
        << "no such window";
    application.ProcessMessages();
    EXPECT_EQ(form->handled,
              (std::vector<std::pair<win16::WPARAM, win16::LPARAM>>{{7, 0x12345678}}));
    // Checked before the quit message is posted, so that the change afterwards can only come from
    // it.
    EXPECT_FALSE(application.Terminated());
    win16::PostQuitMessage(0);
    application.ProcessMessages();
    EXPECT_TRUE(application.Terminated());
}

TEST(Win16Messages, AnErrorFromAFormsHandlerReachesTheErrorReportAndTheLoopGoesOn) {
    // The error leaves the form's handler inside the system's dispatch of
    // the message; it must be caught before it reaches the system's frames.
    TApplication application;
    std::vector<std::string> reported;
    application.OnException = TEvent<void(TObject*, const Exception&)>(
        [&](TObject*, const Exception& E) { reported.push_back(E.Message()); });
    TTestForm* form = nullptr;
    application.CreateForm(form);
    form->fail = true;
    // Both messages are queued before the loop runs, so the single ProcessMessages call has to get
    // past the first error to reach the second message.
    EXPECT_TRUE(win16::PostMessage(form->Handle(), TTestForm::WM_TEST, 1, 0));
    EXPECT_TRUE(win16::PostMessage(form->Handle(), TTestForm::WM_TEST, 2, 0));
    application.ProcessMessages();
    EXPECT_EQ(reported, (std::vector<std::string>{"Cannot open file X:\\missing.exe",
                                                  "Cannot open file X:\\missing.exe"}));
    EXPECT_EQ(form->handled.size(), 2u) << "the second message was handled too";
}

// The colour of one pixel of a window as the screen shows it.
COLORREF PixelAt(HWND window, int x, int y) {
    // GetDC covers the client area, so x and y count from its upper left corner.
    const HDC dc = GetDC(window);
    const COLORREF color = GetPixel(dc, x, y);
    ReleaseDC(window, dc);
    return color;
}

TEST(Win16Forms, TheFormIsARealWindowWithItsLabelAndGauge) {
    TApplication application;
    TTestForm* form = nullptr;
    application.CreateForm(form);
    form->Show();
    const auto hwnd = reinterpret_cast<HWND>(form->Handle());

    RECT client{};
    GetClientRect(hwnd, &client);
    EXPECT_EQ(client.right, 312);
    EXPECT_EQ(client.bottom, 81);
    const auto style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
    // WS_CAPTION consists of two bits, one of which is the plain border's, so the masked value
    // must equal the whole constant; a test for non-zero would accept a border without a caption.
    EXPECT_EQ(style & WS_CAPTION, DWORD{WS_CAPTION}) << "a caption and a single border";
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0u);
    RECT frame{};
    GetWindowRect(hwnd, &frame);
    // The frame, not the client area, is centred: on a screen 1024 pixels wide, a frame of 318
    // starts at (1024 - 318) / 2 = 353.
    EXPECT_EQ(frame.left, (GetSystemMetrics(SM_CXSCREEN) - (frame.right - frame.left)) / 2);
    EXPECT_EQ(frame.top, (GetSystemMetrics(SM_CYSCREEN) - (frame.bottom - frame.top)) / 2);
    EXPECT_EQ(gui::WindowText(hwnd), "Test Form");

    const std::vector<gui::Control> controls = gui::Controls(hwnd);
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].class_name, "Static");
    EXPECT_EQ(controls[0].text, form->Label->Caption);
    // SS_LEFT is the value 0, so it can only be recognised by masking out the type and comparing;
    // the left-aligned type that does not wrap has a value of its own.
    EXPECT_EQ(controls[0].style & SS_TYPEMASK, DWORD{SS_LEFT}) << "word-wrapped";
    EXPECT_EQ(controls[1].class_name, "TGauge");
    EXPECT_EQ(controls[1].text, "0%");

    form->Gauge->SetProgress(50);
    // Paints at once, so that the pixels read below show the new progress.
    form->Gauge->Repaint();
    EXPECT_EQ(gui::ControlText(hwnd, 0), form->Label->Caption);
    // The first child is the label and the next one the gauge, the same order as in controls.
    const HWND gauge = GetWindow(GetWindow(hwnd, GW_CHILD), GW_HWNDNEXT);
    EXPECT_EQ(gui::WindowText(gauge), "50%");
    // Navy up to half the width, white behind it; a one-pixel frame around.
    EXPECT_EQ(PixelAt(gauge, 20, 3), RGB(0, 0, 128));
    EXPECT_EQ(PixelAt(gauge, 280, 3), RGB(255, 255, 255));
    EXPECT_EQ(PixelAt(gauge, 0, 0), GetSysColor(COLOR_WINDOWFRAME));
}

}  // namespace
