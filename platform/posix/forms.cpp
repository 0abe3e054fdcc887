// forms.cpp - the terminal rendition of forms and gauges, and idle waiting, for POSIX.
//
// A form shown for the first time prints its caption and its labels' text on
// standard output. A gauge is one line on standard error, redrawn in place,
// when that is a terminal, and draws nothing otherwise; hiding the form ends
// the line, so that what follows starts on a fresh one.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "platform/forms.h"
#include "platform/posix/backend.h"

namespace {

constexpr int kBarWidth = 40;
// How long pumping with nothing pending waits for a started program.
constexpr int kIdleWaitMs = 10;

// Whether a gauge line stands unfinished on standard error.
bool gauge_line_open = false;

// Asked once: a gauge may be repainted after every chunk of a long copy.
bool GaugeVisible() {
    static const bool terminal = ::isatty(STDERR_FILENO) != 0;
    return terminal;
}

}  // namespace

void TGauge::Repaint() {
    const TForm* form = Parent();
    if (form == nullptr || !form->Visible() || !GaugeVisible())
        return;
    const int percent = std::clamp(PercentDone(), 0, 100);
    const int filled = percent * kBarWidth / 100;
    std::string line = "\r[" + std::string(static_cast<std::size_t>(filled), '#') +
                       std::string(static_cast<std::size_t>(kBarWidth - filled), ' ') + "]";
    if (ShowText) {
        const std::string text = Text();
        line += std::string(text.size() < 5 ? 5 - text.size() : 1, ' ') + text;
    }
    if (gauge_line_open && line == painted_)
        return;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    painted_ = line;
    gauge_line_open = true;
}

void TForm::CreateWindowHandle() {
    handle_ = posix::CreateWindowHandle(
        [this](win16::UINT msg, win16::WPARAM wparam, win16::LPARAM lparam) {
            TMessage message{msg, wparam, lparam, 0};
            Deliver(message);
            return message.Result;
        });
}

void TForm::DestroyWindowHandle() {
    posix::DestroyWindowHandle(handle_);
    handle_ = nullptr;
}

void TForm::ShowWindow() {
    if (!shown_before_) {
        std::printf("%s\n", Caption.c_str());
        for (const TControl* control : controls_)
            if (const auto* label = dynamic_cast<const TLabel*>(control))
                std::printf("%s\n", label->Caption.c_str());
        std::fflush(stdout);
    }
    for (TControl* control : controls_)
        control->Repaint();
}

void TForm::HideWindow() {
    if (gauge_line_open)
        std::fputs("\n", stderr);
    gauge_line_open = false;
}

void TApplication::Idle() {
    posix::WaitForStartedPrograms(kIdleWaitMs);
}
