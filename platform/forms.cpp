// forms.cpp - the host-independent part of the application object, forms and controls.
#include "platform/forms.h"

#include <algorithm>
#include <new>

// Keeps the state of controls, gauges and forms, and runs the message loop that drives them. The
// application object registers itself in this global, which forms consult when they close, report
// an exception or are destroyed. Run shows the main form and dispatches messages until a quit
// message arrives, while ProcessMessages drains the waiting ones from inside other code.
// Exceptions thrown by a form's WndProc are turned into application reports by Deliver.
TApplication* Application = nullptr;

// --- Controls ----------------------------------------------------------------------

TControl::~TControl() {
    // Takes the control out of its form's list so that no dangling pointer stays there; if the
    // form went first, it has already cleared parent_ and this does nothing.
    SetParent(nullptr);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
    Left = ALeft;
    Top = ATop;
    Width = AWidth;
    Height = AHeight;
}

void TControl::SetParent(TForm* AParent) {
    if (parent_ != nullptr) {
        auto& siblings = parent_->controls_;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
    }
    parent_ = AParent;
    if (parent_ != nullptr)
        parent_->controls_.push_back(this);
}

void TGauge::SetMinValue(std::int32_t Value) {
    min_ = Value;
    if (min_ <= max_ && progress_ < min_)
        progress_ = min_;
}

void TGauge::SetMaxValue(std::int32_t Value) {
    max_ = Value;
    if (min_ <= max_ && progress_ > max_)
        progress_ = max_;
}

void TGauge::SetProgress(std::int32_t Value) {
    // A value outside the range is ignored, not clamped: with 0 to 100, setting 101 leaves the old
    // progress.
    if (Value < min_ || Value > max_)
        return;
    progress_ = Value;
}

std::int32_t TGauge::PercentDone() const {
    // An empty or inverted range reads as 0 percent, which also keeps the division below from
    // dividing by zero.
    if (max_ <= min_)
        return 0;
    // Widened to 64 bits because the product with 100 can exceed 32; the result is cut toward
    // zero, so 2 of 3 gives 66.
    const std::int64_t done = static_cast<std::int64_t>(progress_) - min_;
    const std::int64_t range = static_cast<std::int64_t>(max_) - min_;
    return static_cast<std::int32_t>(done * 100 / range);
}

std::string TGauge::Text() const {
    return std::to_string(PercentDone()) + "%";
}

// --- Forms -------------------------------------------------------------------------

TForm::~TForm() {
    // The controls outlive this part of the form: they are freed by the
    // component base, and must not reach back into it.
    for (TControl* control : controls_)
        control->parent_ = nullptr;
    controls_.clear();
    if (Application != nullptr && Application->main_form_ == this)
        Application->main_form_ = nullptr;
    if (handle_ != nullptr)
        DestroyWindowHandle();
}

win16::HWND TForm::Handle() {
    if (handle_ == nullptr)
        CreateWindowHandle();
    return handle_;
}

void TForm::Show() {
    visible_ = true;
    ShowWindow();
    // Set last, so that during the first ShowWindow it still reads false.
    shown_before_ = true;
}

void TForm::Hide() {
    if (!visible_)
        return;
    HideWindow();
    visible_ = false;
}

void TForm::Close() {
    // Closing hides the form without freeing it; only the main form also ends the program.
    Hide();
    if (Application != nullptr && Application->MainForm() == this)
        Application->Terminate();
}

void TForm::WndProc(TMessage&) {}

void TForm::Deliver(TMessage& Message) {
    // With no application there is nobody to report to, so exceptions pass to the caller.
    if (Application == nullptr) {
        WndProc(Message);
        return;
    }
    try {
        WndProc(Message);
    } catch (const Exception& e) {
        Application->HandleException(e);
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler must stand before the general one.
        Application->HandleException(EOutOfMemory());
    } catch (const std::exception& e) {
        Application->HandleException(Exception(e.what()));
    }
}

void TForm::DoCreate() {
    if (OnCreate)
        OnCreate(this);
}

// --- Application -------------------------------------------------------------------

TApplication::TApplication() {
    Application = this;
}

// Clearing the pointer matters because form destructors running later would otherwise read
// main_form_ from an application already torn down.
TApplication::~TApplication() {
    // The forms are freed afterwards by the component base.
    Application = nullptr;
}

int TApplication::Run() {
    if (main_form_ != nullptr)
        main_form_->Show();
    // The flag is tested as well because a handler may call ProcessMessages, which can consume the
    // quit message; GetMessage would then wait for another.
    while (!terminated_) {
        win16::MSG msg;
        if (!win16::GetMessage(&msg, nullptr, 0, 0)) {
            terminated_ = true;
            break;
        }
        win16::DispatchMessage(&msg);
    }
    return ExitCode;
}

void TApplication::ProcessMessages() {
    win16::MSG msg;
    bool any = false;
    while (win16::PeekMessage(&msg, nullptr, 0, 0, win16::PM_REMOVE)) {
        any = true;
        // Unlike GetMessage, PeekMessage does not signal WM_QUIT through its result, so it is
        // recognised here.
        if (msg.message == win16::WM_QUIT) {
            terminated_ = true;
            break;
        }
        win16::DispatchMessage(&msg);
    }
    if (!any)
        Idle();
}

void TApplication::Terminate() {
    // Only posts the request: the caller carries on, and the loop ends once the message is taken.
    // Run returns ExitCode, not this 0.
    win16::PostQuitMessage(0);
}

void TApplication::HandleException(const Exception& E) {
    if (OnException)
        OnException(this, E);
    else
        ShowException(E);
}

void TApplication::ShowException(const Exception& E) {
    win16::HWND owner = main_form_ != nullptr ? main_form_->Handle() : nullptr;
    win16::MessageBox(owner, E.Message().c_str(), Title.c_str(), win16::MB_OK | win16::MB_ICONSTOP);
}
