// setupu.cpp - the setup form and the bootstrap run.
//
// The run: find the payload in the program's own file, copy the setup
// archive to a temporary file, expand the wizard's files next to it, write
// the parameters file, start the wizard, wait for it, and delete every
// temporary file. Clean-up blocks delete what exists also when an error
// passes through; the error then reaches the application's error report.
// When the session ends, the blocks that are alive run at once, last-made
// first, as they would have when their scopes ended: a wizard that runs is
// ended first.
#include "primer/setupu.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/inifiles.h"
#include "platform/sysutils.h"
#include "platform/win16.h"
#include "primer/expand.h"
#include "primer/extract.h"
#include "primer/handoff.h"
#include "primer/setupu_form.h"

TForm1* Form1 = nullptr;

namespace {

// The program file's whole path: a longer path than a short string holds is
// taken as it is, since a cut one would name some other file.
std::string ModuleFileName() {
    std::vector<char> buffer(win16::kMaxPath);
    if (win16::GetModuleFileName(win16::HInstance, buffer.data(), win16::kMaxPath) == 0)
        throw Exception(std::string("Cannot open the program file: ") + win16::LastHostError());
    return buffer.data();
}

// The host's temporary directory, in the host's form, in which the run's own
// directory (the one that holds the archive copy) was made.
std::string HostTempDirectory(const std::string& ArchiveCopy) {
    std::string RunDirectory = DirectoryPart(ArchiveCopy);
    if (!RunDirectory.empty())
        RunDirectory.pop_back();
    std::string Directory = HostPath(DirectoryPart(RunDirectory));
    if (Directory.size() > 1 && (Directory.back() == '/' || Directory.back() == '\\'))
        Directory.pop_back();
    return Directory;
}

// Why a write of the archive copy stored less than asked, once Written bytes
// of the Wanted ones are in the copy: the temporary directory is full unless
// its disk still has room for the rest.
std::string CopyWriteFailure(const std::string& ArchiveCopy, std::int64_t Written,
                             std::int64_t Wanted) {
    const std::int64_t Free = DiskFreeFor(ArchiveCopy);
    if (Free >= 0 && Free < Wanted - Written)
        return "The temporary directory " + HostTempDirectory(ArchiveCopy) +
               " is full: there is no room for the copy of the setup archive (" +
               std::to_string(Wanted) + " bytes)";
    return "Cannot write the copy of the setup archive to " + HostPath(ArchiveCopy);
}

// Tells the user of a failure on the console, where the host has one (POSIX).
void Report(const std::string& Text) {
    win16::ReportOnConsole(Text.c_str());
}

}  // namespace

std::string MakeTempFileName() {
    char buffer[kShortStringMax + 1] = {};
    win16::GetTempFileName('C', "VNX", 0, buffer, sizeof buffer);
    // Without a name the file could not be made; the platform says why.
    if (buffer[0] == '\0')
        throw Exception(std::string("Cannot create a temporary file: ") + win16::LastHostError());
    return buffer;
}

TForm1::TForm1(TComponent* AOwner)
    : TForm(AOwner), Label1(new TLabel(this)), ProgressBar(new TGauge(this)) {
    const TForm1Resource& r = Form1Resource;
    Caption = r.Form.Caption;
    ClientWidth = r.Form.ClientWidth;
    ClientHeight = r.Form.ClientHeight;
    BorderStyle = r.Form.BorderStyle;
    BorderIcons = r.Form.BorderIcons;
    Position = r.Form.Position;
    Font.Name = r.Form.FontName;
    Font.Height = r.Form.FontHeight;
    Font.Color = r.Form.FontColor;
    Font.Style = r.Form.FontStyle;

    Label1->SetParent(this);
    Label1->SetBounds(r.Label1.Left, r.Label1.Top, r.Label1.Width, r.Label1.Height);
    Label1->AutoSize = r.Label1.AutoSize;
    Label1->WordWrap = r.Label1.WordWrap;
    Label1->Caption = r.Label1.Caption;

    ProgressBar->SetParent(this);
    ProgressBar->SetBounds(r.ProgressBar.Left, r.ProgressBar.Top, r.ProgressBar.Width,
                           r.ProgressBar.Height);
    ProgressBar->ForeColor = r.ProgressBar.ForeColor;
    ProgressBar->SetProgress(r.ProgressBar.Progress);

    OnCreate = TNotifyEvent(this, &TForm1::FormCreate);
}

void TForm1::WndProc(TMessage& Message) {
    if (Message.Msg == WM_STARTSETUP)
        WMStartSetup(Message);
    else if (Message.Msg == win16::WM_ENDSESSION)
        WMEndSession(Message);
    else
        TForm::WndProc(Message);
}

void TForm1::WMEndSession(TMessage& Message) {
    if (Message.WParam == 0)
        return;
    Application->ExitCode = kExitSessionEnded;
    Cleanups.RunAll();
}

void TForm1::ExtractTo(const std::string& Directory) {
    ExtractDirectory = Directory;
    Extracting = true;
    Label1->Caption = "Please wait while Varnel extracts the files of the setup package.";
}

void TForm1::FormCreate(TObject*) {
    win16::PostMessage(Handle(), WM_STARTSETUP, 0, 0);
}

void TForm1::ExpandProgress(std::int32_t& PercentageDone) {
    ProgressBar->SetProgress(PercentageDone);
    ProgressBar->Repaint();
}

void TForm1::WMStartSetup(TMessage&) {
    // Why the payload could not be read; empty when it could.
    std::string Damage;
    {
        // Released in reverse order: the buffer, then the program file.
        TFileStream ProgramFile(ModuleFileName(), fmOpenRead | fmShareDenyNone);
        std::vector<std::uint8_t> CopyBuffer(CopyBufferSize);
        std::int64_t ScanPosition = 0;
        if (FindMarker(ProgramFile, CopyBuffer.data(), ScanPosition))
            CopyAndHandOver(ProgramFile, ScanPosition, CopyBuffer.data(), Damage);
        else
            Damage = "it carries no setup data (no payload marker at or after offset " +
                     std::to_string(ScanStartOffset) + ")";
    }
    if (!Damage.empty()) {
        win16::MessageBox(Handle(), "Error reading data. Possible corrupt file.", "Error",
                          win16::MB_OK | win16::MB_ICONSTOP);
        // Whatever started the setup learns that it failed.
        Application->ExitCode = kExitCorruptData;
        win16::PostQuitMessage(0);
    }
    Close();
    // Said once the form is hidden, so that the line stands apart from the gauge.
    if (!Damage.empty())
        Report(HostPath(ModuleFileName()) + ": " + Damage);
}

void TForm1::CopyAndHandOver(TStream& ProgramFile, std::int64_t ScanPosition,
                             std::uint8_t* CopyBuffer, std::string& Damage) {
    const TPayloadHeader Header = ReadPayloadHeader(ProgramFile, ScanPosition);
    ProgressBar->SetMaxValue(Header.ArchiveLength);
    ProgressBar->SetProgress(0);
    ProgressBar->Repaint();
    // A damaged header may announce far more than the file holds: the disk
    // is asked for no more than the copy can bring.
    const std::int64_t Behind = std::max<std::int64_t>(
        0, ProgramFile.Size() - std::max<std::int64_t>(ProgramFile.Position(), 0));
    const std::string ArchiveCopy = MakeTempFileName();
    TCleanup DeleteArchiveCopy(Cleanups, [&] { DeleteTempFile(ArchiveCopy); });
    bool Complete = false;
    {
        std::optional<TFileStream> TempFile(std::in_place, ArchiveCopy, fmCreate);
        // Windows deletes no open file: a session that ends during the copy
        // closes the copy before it deletes it.
        TCleanup CloseTempFile(Cleanups, [&] { TempFile.reset(); });
        const std::int64_t Wanted = std::min<std::int64_t>(Header.ArchiveLength, Behind);
        FileReserve(TempFile->Handle(), Wanted);
        try {
            Complete = CopySetupArchive(ProgramFile, *TempFile, Header.ArchiveLength, CopyBuffer,
                                        [this](std::int32_t Count) { CopyChunkDone(Count); });
        } catch (const EWriteError&) {
            // A damaged copy would show only later, as members that fail to
            // expand or a parameters file that cannot be written.
            throw Exception(CopyWriteFailure(ArchiveCopy, TempFile->Size(), Wanted));
        }
    }
    if (!Complete) {
        Damage = "its setup data is cut short (the payload header announces a setup archive of " +
                 std::to_string(Header.ArchiveLength) + " bytes, and " + std::to_string(Behind) +
                 " bytes follow the header)";
        return;
    }
    ProgressBar->SetMaxValue(100);
    if (Extracting)
        ExtractPackage(ProgramFile, ArchiveCopy, Header, CopyBuffer, Damage);
    else
        HandOverToWizard(ArchiveCopy, Header, CopyBuffer);
}

void TForm1::ExtractPackage(TStream& ProgramFile, const std::string& ArchiveCopy,
                            const TPayloadHeader& Header, std::uint8_t* CopyBuffer,
                            std::string& Damage) {
    // The data archive runs from DataStart for DataLength bytes, which a
    // damaged header may place before the setup archive or make negative.
    if (Header.ArchiveLength < 0 || Header.DataLength < 0) {
        Damage = "its payload header announces a setup archive of " +
                 std::to_string(Header.ArchiveLength) + " bytes and a data archive of " +
                 std::to_string(Header.DataLength) + " bytes";
        return;
    }
    const std::string Target = MakeExtractTarget(ExtractDirectory);
    std::vector<std::string> Refusals;
    ExpandEveryMember(ArchiveCopy, Target, TShowProgressEvent(this, &TForm1::ExpandProgress),
                      Refusals);
    for (const std::string& Refusal : Refusals)
        Report("refusing member " + Refusal);

    // The data archive, whole, as the wizard would have found it in the package.
    const TMemberPlace Place = PlaceMember(Target, Target + kDataArchiveName, kWindowsNames);
    if (!Place.refusal.empty())
        throw Exception("Cannot write the data archive to " + HostPath(Place.path) + ": " +
                        Place.refusal);
    ProgressBar->SetMaxValue(Header.DataLength);
    ProgressBar->SetProgress(0);
    ProgressBar->Repaint();
    bool Complete = false;
    {
        // A file that is not the whole data archive does not stay, also when
        // the session ends during the copy; it is closed first, as Windows
        // deletes no open file.
        std::optional<TFileStream> Data;
        TCleanup DeletePart(Cleanups, [&] {
            const bool Made = Data.has_value();
            Data.reset();
            if (Made && !Complete)
                DeleteTempFile(Place.path);
        });
        Data.emplace(Place.path, fmCreateNoFollow);
        ProgramFile.Seek(Header.DataStart, soFromBeginning);
        try {
            Complete = CopySetupArchive(ProgramFile, *Data, Header.DataLength, CopyBuffer,
                                        [this](std::int32_t Count) { CopyChunkDone(Count); });
        } catch (const EWriteError&) {
            throw Exception("Cannot write the data archive to " + HostPath(Place.path));
        }
    }
    if (!Complete) {
        Damage = "its data archive is cut short (the payload header announces " +
                 std::to_string(Header.DataLength) + " bytes at offset " +
                 std::to_string(Header.DataStart) + ")";
        return;
    }
    if (!Refusals.empty())
        throw Exception(std::to_string(Refusals.size()) +
                        (Refusals.size() == 1 ? " member of the setup archive was"
                                              : " members of the setup archive were") +
                        " refused; the rest is written into " + ExtractDirectory);
}

void TForm1::CopyChunkDone(std::int32_t Count) {
    // A sum beyond the maximum is ignored by the gauge; one beyond the
    // 32-bit range is too.
    const std::int64_t Next = static_cast<std::int64_t>(ProgressBar->Progress()) + Count;
    if (Next <= ProgressBar->MaxValue())
        ProgressBar->SetProgress(static_cast<std::int32_t>(Next));
    ProgressBar->Repaint();
    Application->ProcessMessages();
}

void TForm1::HandOverToWizard(const std::string& ArchiveCopy, const TPayloadHeader& Header,
                              std::uint8_t* CopyBuffer) {
    const std::string TempDir = WithTrailingBackslash(DirectoryPart(ArchiveCopy));
    const std::string WizardProgram = ShortString(TempDir + "wizrun.exe");
    const std::string WizardConfig = ShortString(TempDir + "wizard.ini");
    const std::string ReadMe = ShortString(TempDir + "notes.txt");
    const std::string ParamsFile = ParamsFilePath(ArchiveCopy);
    const TShowProgressEvent Progress(this, &TForm1::ExpandProgress);
    auto LanguageFile = [&](const std::string& Key) { return ShortString(TempDir + Key + ".lng"); };
    // The members that failed to expand, each reason said once: a damaged
    // archive fails every member for the same reason.
    std::vector<std::string> Failures;
    std::vector<std::string> Reasons;
    // Messages that came during an expansion are handled before the next
    // step, and once more before the wizard starts, so that a session that
    // ends meanwhile does not start it. Returns why the member failed, "" when
    // it did not.
    auto Expand = [&](const std::string& Member, const std::string& Target) {
        std::string Failure;
        if (!ExpandOneFile(ArchiveCopy, Member, Target, Progress, &Failure) &&
            std::find(Reasons.begin(), Reasons.end(), Failure) == Reasons.end()) {
            Reasons.push_back(Failure);
            Failures.push_back("cannot expand " + Member + " from the setup archive: " + Failure);
        }
        Application->ProcessMessages();
        return Failure;
    };

    // The clean-up blocks run last-made first: the end of the wizard, the
    // wizard's files and the parameters file, then the language files, then
    // (in the caller) the archive copy. The wizard's files are covered from
    // the first expansion on, so that no file is left behind when writing the
    // parameters fails.
    TStringList Languages;
    TCleanup DeleteLanguageFiles(Cleanups, [&] {
        for (int i = 0; i < Languages.Count(); ++i)
            DeleteTempFile(LanguageFile(Languages.Strings(i)));
    });
    TCleanup DeleteWizardFiles(Cleanups, [&] {
        DeleteTempFile(WizardConfig);
        DeleteTempFile(WizardProgram);
        DeleteTempFile(ReadMe);
        DeleteTempFile(ParamsFile);
    });

    const std::string WizardMember = "<Temp>\\wizrun.exe";
    Expand("<Temp>\\wizard.ini", WizardConfig);
    const std::string WizardFailure = Expand(WizardMember, WizardProgram);
    Expand("<Temp>\\notes.txt", ReadMe);

    // The wizard is another program of the host: it gets the paths in the
    // host's own form.
    {
        TIniFile Params(ParamsFile);
        Params.WriteInteger("Params", "Start", Header.DataStart);
        Params.WriteInteger("Params", "Size", Header.DataLength);
        Params.WriteString("Params", "Source", HostPath(ModuleFileName()));
        Params.WriteString("Params", "ReadMe", HostPath(ReadMe));
        Params.WriteString("Params", "Temp", HostPath(ArchiveCopy));
    }

    {
        TIniFile Config(WizardConfig);
        TStringList Keys;
        Config.ReadSection("Languages", Keys);
        // A key that is no plain file name would reach outside the temporary
        // directory, both when its file is written and when it is deleted; on
        // Windows one that names a device would write to the device.
        for (int i = 0; i < Keys.Count(); ++i)
            if (IsLanguageKey(Keys.Strings(i)))
                Languages.Add(Keys.Strings(i));
        for (int i = 0; i < Languages.Count(); ++i)
            Expand(ShortString("<Temp>\\" + Languages.Strings(i) + ".lng"),
                   LanguageFile(Languages.Strings(i)));
    }

    const std::string Param = HostPath(ParamsFile);
    std::memcpy(CopyBuffer, Param.c_str(), Param.size() + 1);
    const std::string CommandLine = WizardProgram;
    Application->ProcessMessages();
    win16::HINSTANCE Wizard = 0;
    // Once the wait is over the wizard has ended, and this does nothing.
    TCleanup EndWizard(Cleanups, [&] {
        if (Wizard != 0)
            win16::EndProgram(Wizard);
    });
    Hide();
    for (const std::string& Failure : Failures)
        Report(Failure);
    if (RunWizardAndWait(CommandLine, reinterpret_cast<const char*>(CopyBuffer),
                         win16::SW_SHOWNORMAL, &Wizard, WizardArguments)) {
        // The package ends as its wizard did, so that whatever started the
        // setup learns how it went.
        win16::DWORD WizardExitCode = 0;
        if (win16::GetExitCodeProgram(Wizard, &WizardExitCode))
            Application->ExitCode = static_cast<int>(WizardExitCode);
    } else {
        Application->ExitCode = kExitWizardNotStarted;
        if (!WizardFailure.empty())
            Report("cannot start the wizard: " + WizardMember +
                   " could not be expanded from the setup archive");
        else if (!FileExists(WizardProgram))
            Report("cannot start the wizard: the setup archive holds no " + WizardMember);
        else
            Report("cannot start the wizard " + HostPath(WizardProgram) + ": " +
                   win16::LastHostError());
    }
}
