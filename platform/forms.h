// forms.h - the class library's application object, forms, labels and gauges.
//
// The portable part (properties, the gauge's arithmetic, the message loop)
// lives in forms.cpp; drawing and waiting are the backend's, once per host
// (posix/forms.cpp renders on a terminal). Messages travel through the
// Windows 3.1 queue of win16.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes.h"
#include "platform/sysutils.h"
#include "platform/win16.h"

// A colour: 0x00BBGGRR, or a system colour with the top bit set.
using TColor = std::int32_t;
constexpr TColor clBlack = 0x000000;
constexpr TColor clNavy = 0x800000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clWindowText = static_cast<TColor>(0x80000008u);

enum TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog };

using TBorderIcons = std::uint8_t;  // a set of the bits below
constexpr TBorderIcons biSystemMenu = 0x01;
constexpr TBorderIcons biMinimize = 0x02;
constexpr TBorderIcons biMaximize = 0x04;

enum TPosition { poDesigned, poScreenCenter };

using TFontStyles = std::uint8_t;  // a set of style bits; 0 is the plain font

struct TFont {
    std::string Name = "System";
    int Height = -16;  // negative: character height in pixels
    TColor Color = clWindowText;
    TFontStyles Style = 0;
};

enum TGaugeKind { gkText, gkHorizontalBar, gkVerticalBar };

// A window message as a handler receives it.
struct TMessage {
    win16::UINT Msg = 0;
    win16::WPARAM WParam = 0;
    win16::LPARAM LParam = 0;
    win16::LRESULT Result = 0;
};

using TNotifyEvent = TEvent<void(TObject* Sender)>;

class TForm;

// A control placed on a form (its parent) and owned by a component.
class TControl : public TComponent {
  public:
    explicit TControl(TComponent* AOwner) : TComponent(AOwner) {}
    ~TControl() override;

    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

    TForm* Parent() const { return parent_; }
    void SetParent(TForm* AParent);
    // Draws the control at once where its form is visible.
    virtual void Repaint() {}

  private:
    friend class TForm;
    TForm* parent_ = nullptr;
};

class TLabel : public TControl {
  public:
    using TControl::TControl;
    std::string Caption;
    bool AutoSize = true;
    bool WordWrap = false;
};

// A progress gauge over the range MinValue..MaxValue. A progress outside the
// range is ignored: the gauge keeps its old value.
class TGauge : public TControl {
  public:
    using TControl::TControl;

    std::int32_t MinValue() const { return min_; }
    std::int32_t MaxValue() const { return max_; }
    std::int32_t Progress() const { return progress_; }
    // A new bound pulls a progress outside a non-empty range onto that bound.
    void SetMinValue(std::int32_t Value);
    void SetMaxValue(std::int32_t Value);
    void SetProgress(std::int32_t Value);

    // The whole-number percentage (Progress - MinValue) * 100 / (MaxValue -
    // MinValue), 0 when the range is empty.
    std::int32_t PercentDone() const;
    // The percentage as the gauge shows it, "%d%%".
    std::string Text() const;

    TColor ForeColor = clBlack;
    TColor BackColor = clWhite;
    bool ShowText = true;
    TGaugeKind Kind = gkHorizontalBar;
    TFormBorderStyle BorderStyle = bsSingle;

    void Repaint() override;

  private:
    std::int32_t min_ = 0;
    std::int32_t max_ = 100;
    std::int32_t progress_ = 0;
    std::string painted_;  // what the backend drew last
};

class TForm : public TComponent {
  public:
    explicit TForm(TComponent* AOwner) : TComponent(AOwner) {}
    ~TForm() override;

    std::string Caption;
    int ClientWidth = 0;
    int ClientHeight = 0;
    TFormBorderStyle BorderStyle = bsSizeable;
    TBorderIcons BorderIcons = biSystemMenu | biMinimize | biMaximize;
    TPosition Position = poDesigned;
    TFont Font;
    TNotifyEvent OnCreate;

    // The form's window, made on first use.
    win16::HWND Handle();
    bool Visible() const { return visible_; }
    void Show();
    void Hide();
    // Closing the main form ends the application once its message loop runs again.
    void Close();
    const std::vector<TControl*>& Controls() const { return controls_; }

  protected:
    // Handles a message sent to the form's window; derived forms handle their
    // own messages and pass the rest on. WM_ENDSESSION with WParam TRUE says
    // that the session ends: the program ends once the handler has returned
    // (the backend ends it, with the application's ExitCode, or on a POSIX
    // host as the signal that ended the session would have), so the handler
    // cleans up before it returns.
    virtual void WndProc(TMessage& Message);

  private:
    friend class TControl;
    friend class TApplication;
    void DoCreate();
    // Hands a message to WndProc. An error that leaves it ends that message,
    // not the loop: it goes to the application's error report here, before it
    // could reach a frame of the host's window system.
    void Deliver(TMessage& Message);
    // Backend.
    void CreateWindowHandle();
    void DestroyWindowHandle();
    void ShowWindow();
    void HideWindow();

    win16::HWND handle_ = nullptr;
    bool visible_ = false;
    bool shown_before_ = false;
    std::vector<TControl*> controls_;
};

// The application: its title, its main form (the first form made) and its
// message loop. Exactly one exists while a program runs; Application points
// at it.
class TApplication : public TComponent {
  public:
    TApplication();
    ~TApplication() override;

    std::string Title;
    // What Run returns: the program's exit code.
    int ExitCode = 0;
    // Replaces the standard error report for errors that leave a message handler.
    TEvent<void(TObject* Sender, const Exception& E)> OnException;

    template <class T>
    void CreateForm(T*& Reference) {
        T* form = new T(this);
        Reference = form;
        if (main_form_ == nullptr)
            main_form_ = form;
        form->DoCreate();
    }
    TForm* MainForm() const { return main_form_; }

    // Shows the main form and handles messages until the application ends;
    // returns ExitCode.
    int Run();
    // Handles every pending message. With none pending it gives the processor
    // to the programs this one started, for a short while.
    void ProcessMessages();
    // Asks the message loop to end.
    void Terminate();
    bool Terminated() const { return terminated_; }

    // Hands an error that left a message handler to OnException, or else to
    // ShowException.
    void HandleException(const Exception& E);
    // The standard error report: a message box with the error's text, the
    // stop icon and the title as caption.
    void ShowException(const Exception& E);

  private:
    friend class TForm;
    // Backend: what pumping does when nothing is pending.
    void Idle();

    TForm* main_form_ = nullptr;
    bool terminated_ = false;
};

extern TApplication* Application;
