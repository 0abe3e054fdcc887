// win16_test.cpp - what the Windows 3.1 services do with the Win32 backend's windows: the
// message queue and the form's window with its label and gauge. The rest of their contract
// is one suite for both backends (tests/platform/win16_test.cpp).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/forms.h"
#include "platform/win16.h"
// After the platform's headers and before any other <windows.h>: it undoes the
// macros that would rename the Windows 3.1 services (see native.h).
#include "platform/win32/native.h"
// After native.h, which brings in <windows.h>.
#include "tests/win32/driver.h"

namespace {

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
