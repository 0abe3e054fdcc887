// setupu.h - TForm1, the setup form, and the bootstrap run that its start message holds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/forms.h"
#include "primer/cleanup.h"
#include "primer/payload.h"

// Posted by FormCreate: the run begins once the form is on screen.
constexpr win16::UINT WM_STARTSETUP = win16::WM_USER + 1234;

// Exit codes of primer. Once the wizard has run, primer ends with the wizard's
// own exit code instead; these are primer's own, which it says (a message box,
// and on a POSIX host standard error) whenever it ends with one of 1 to 4.
constexpr int kExitDone = 0;              // (--extract) every setup file was written
constexpr int kExitCorruptData = 1;       // no payload, or a payload shorter than its header
constexpr int kExitWizardNotStarted = 2;  // the wizard program could not be started
constexpr int kExitError = 3;             // an error shown by the standard error report
// The session ended (WM_ENDSESSION) before the run was over; the run's files
// are gone and a wizard that ran has been ended. On a POSIX host the signal
// that ended the session ends primer instead, as it would have by itself.
constexpr int kExitSessionEnded = 4;

class TForm1 : public TForm {
  public:
    explicit TForm1(TComponent* AOwner);

    TLabel* Label1;
    TGauge* ProgressBar;
    // The arguments primer was started with, handed on to the wizard behind
    // the parameters file; none by default.
    std::vector<std::string> WizardArguments;
    // Has the run write the package's contents into Directory instead of
    // starting the wizard (primer --extract DIR), and the form say so.
    void ExtractTo(const std::string& Directory);

    // Posts WM_STARTSETUP to the form's own window.
    void FormCreate(TObject* Sender);
    // The whole bootstrap run.
    void WMStartSetup(TMessage& Message);
    // Shows the percentage of the member being expanded.
    void ExpandProgress(std::int32_t& PercentageDone);

  protected:
    void WndProc(TMessage& Message) override;

  private:
    // Reads the payload header, copies the setup archive out and hands over
    // to the wizard. When the payload is shorter than its header says, Damage
    // tells so, and nothing is handed over.
    void CopyAndHandOver(TStream& ProgramFile, std::int64_t ScanPosition, std::uint8_t* CopyBuffer,
                         std::string& Damage);
    void HandOverToWizard(const std::string& ArchiveCopy, const TPayloadHeader& Header,
                          std::uint8_t* CopyBuffer);
    // Writes the setup archive's members and the data archive into
    // ExtractDirectory; Damage tells when the data archive is cut short.
    void ExtractPackage(TStream& ProgramFile, const std::string& ArchiveCopy,
                        const TPayloadHeader& Header, std::uint8_t* CopyBuffer,
                        std::string& Damage);
    void CopyChunkDone(std::int32_t Count);
    // The session ends: ends the wizard and runs the run's clean-up blocks at
    // once, since the program ends when this returns.
    void WMEndSession(TMessage& Message);

    // The clean-up blocks of the run that are alive.
    TCleanupChain Cleanups;
    // Where the package's contents go instead (ExtractTo); empty: the wizard runs.
    std::string ExtractDirectory;
    bool Extracting = false;
};

extern TForm1* Form1;

// A new, empty temporary file's name, as the platform made it.
std::string MakeTempFileName();
