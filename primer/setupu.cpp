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

#include <cstring>
#include <optional>
#include <vector>

#include "platform/inifiles.h"
#include "platform/sysutils.h"
#include "platform/win16.h"
#include "primer/expand.h"
#include "primer/handoff.h"
#include "primer/setupu_form.h"

TForm1* Form1 = nullptr;

namespace {

std::string ModuleFileName() {
    char buffer[kShortStringMax + 1] = {};
    win16::GetModuleFileName(win16::HInstance, buffer, sizeof buffer);
    return buffer;
}

}  // namespace

std::string MakeTempFileName() {
    char buffer[kShortStringMax + 1] = {};
    win16::GetTempFileName('C', "VNX", 0, buffer, sizeof buffer);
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

void TForm1::FormCreate(TObject*) {
    win16::PostMessage(Handle(), WM_STARTSETUP, 0, 0);
}

void TForm1::ExpandProgress(std::int32_t& PercentageDone) {
    ProgressBar->SetProgress(PercentageDone);
    ProgressBar->Repaint();
}

void TForm1::WMStartSetup(TMessage&) {
    bool DataComplete = false;
    {
        // Released in reverse order: the buffer, then the program file.
        TFileStream ProgramFile(ModuleFileName(), fmOpenRead | fmShareDenyNone);
        std::vector<std::uint8_t> CopyBuffer(CopyBufferSize);
        std::int64_t ScanPosition = 0;
        if (FindMarker(ProgramFile, CopyBuffer.data(), ScanPosition))
            DataComplete = CopyAndHandOver(ProgramFile, ScanPosition, CopyBuffer.data());
    }
    if (!DataComplete) {
        win16::MessageBox(Handle(), "Error reading data. Possible corrupt file.", "Error",
                          win16::MB_OK | win16::MB_ICONSTOP);
        // Whatever started the setup learns that it failed.
        Application->ExitCode = kExitCorruptData;
        win16::PostQuitMessage(0);
    }
    Close();
}

bool TForm1::CopyAndHandOver(TStream& ProgramFile, std::int64_t ScanPosition,
                             std::uint8_t* CopyBuffer) {
    const TPayloadHeader Header = ReadPayloadHeader(ProgramFile, ScanPosition);
    ProgressBar->SetMaxValue(Header.ArchiveLength);
    ProgressBar->SetProgress(0);
    ProgressBar->Repaint();
    const std::string ArchiveCopy = MakeTempFileName();
    TCleanup DeleteArchiveCopy(Cleanups, [&] { DeleteTempFile(ArchiveCopy); });
    bool Complete = false;
    {
        std::optional<TFileStream> TempFile(std::in_place, ArchiveCopy, fmCreate);
        // Windows deletes no open file: a session that ends during the copy
        // closes the copy before it deletes it.
        TCleanup CloseTempFile(Cleanups, [&] { TempFile.reset(); });
        FileReserve(TempFile->Handle(), Header.ArchiveLength);
        Complete = CopySetupArchive(ProgramFile, *TempFile, Header.ArchiveLength, CopyBuffer,
                                    [this](std::int32_t Count) { CopyChunkDone(Count); });
    }
    if (!Complete)
        return false;
    ProgressBar->SetMaxValue(100);
    HandOverToWizard(ArchiveCopy, Header, CopyBuffer);
    return true;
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
    // Messages that came during an expansion are handled before the next
    // step, and once more before the wizard starts, so that a session that
    // ends meanwhile does not start it.
    auto Expand = [&](const std::string& Member, const std::string& Target) {
        ExpandOneFile(ArchiveCopy, Member, Target, Progress);
        Application->ProcessMessages();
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

    Expand("<Temp>\\wizard.ini", WizardConfig);
    Expand("<Temp>\\wizrun.exe", WizardProgram);
    Expand("<Temp>\\notes.txt", ReadMe);

    {
        TIniFile Params(ParamsFile);
        Params.WriteInteger("Params", "Start", Header.DataStart);
        Params.WriteInteger("Params", "Size", Header.DataLength);
        Params.WriteString("Params", "Source", ModuleFileName());
        Params.WriteString("Params", "ReadMe", ReadMe);
        Params.WriteString("Params", "Temp", ArchiveCopy);
    }

    {
        TIniFile Config(WizardConfig);
        TStringList Keys;
        Config.ReadSection("Languages", Keys);
        // A key that is no plain file name would reach outside the temporary
        // directory, both when its file is written and when it is deleted.
        for (int i = 0; i < Keys.Count(); ++i)
            if (IsPlainFileName(Keys.Strings(i)))
                Languages.Add(Keys.Strings(i));
        for (int i = 0; i < Languages.Count(); ++i)
            Expand(ShortString("<Temp>\\" + Languages.Strings(i) + ".lng"),
                   LanguageFile(Languages.Strings(i)));
    }

    std::memcpy(CopyBuffer, ParamsFile.c_str(), ParamsFile.size() + 1);
    const std::string CommandLine = WizardProgram;
    Application->ProcessMessages();
    win16::HINSTANCE Wizard = 0;
    // Once the wait is over the wizard has ended, and this does nothing.
    TCleanup EndWizard(Cleanups, [&] {
        if (Wizard != 0)
            win16::EndProgram(Wizard);
    });
    Hide();
    if (!RunWizardAndWait(CommandLine, reinterpret_cast<const char*>(CopyBuffer),
                          win16::SW_SHOWNORMAL, &Wizard))
        Application->ExitCode = kExitWizardNotStarted;
}
