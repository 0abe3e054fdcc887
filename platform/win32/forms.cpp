// forms.cpp - forms, labels and gauges as Win32 windows, and idle waiting.
//
// A form is a top-level window whose client area has the form's size; its
// border and caption buttons follow BorderStyle and BorderIcons. A label is a
// static control, word-wrapped when WordWrap is set. A gauge is a child window
// of its own class that draws the bar and the percentage the way the class
// library's gauge does, and carries the percentage as its window text, so that
// other programs can read it. Messages from WM_USER on are the program's own:
// they go to the form's WndProc, as does WM_ENDSESSION; the system's messages
// get its default handling. Once the form has handled the end of the session,
// the program ends, before the system would end it from outside.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>

#include "platform/forms.h"
#include "platform/win32/native.h"

namespace {

constexpr char kFormClass[] = "TForm";
// The screen resolution, in pixels per inch, for which the forms give their sizes.
constexpr int kDesignDpi = 96;
constexpr char kGaugeClass[] = "TGauge";
// How long pumping with nothing pending waits at most for a started program
// to end or a message to arrive.
constexpr DWORD kIdleWaitMs = 1000;

// What a form's window needs of the form: its WndProc and its Close.
struct FormWindow {
    std::function<LRESULT(UINT, WPARAM, LPARAM)> deliver;
    std::function<void()> close;
    HFONT font = nullptr;
    COLORREF text_color = 0;
};

COLORREF ColorOf(TColor color) {
    // A system colour has the top bit set and its index in the low byte.
    return color < 0 ? GetSysColor(color & 0xFF) : static_cast<COLORREF>(color);
}

FormWindow* FormOf(HWND hwnd) {
    return reinterpret_cast<FormWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
        SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    FormWindow* form = FormOf(hwnd);
    if (form == nullptr)
        return DefWindowProcA(hwnd, message, wparam, lparam);
    if (message >= WM_USER && message < 0xC000)
        return form->deliver(message, wparam, lparam);
    switch (message) {
        case WM_ENDSESSION:
            form->deliver(message, wparam, lparam);
            if (wparam != 0)
                std::exit(Application != nullptr ? Application->ExitCode : 0);
            return 0;
        case WM_CLOSE:
            form->close();
            return 0;
        case WM_CTLCOLORSTATIC: {
            const auto dc = reinterpret_cast<HDC>(wparam);
            SetTextColor(dc, form->text_color);
            SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_NCDESTROY:
            SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
            if (form->font != nullptr)
                DeleteObject(form->font);
            delete form;
            break;
        default:
            break;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

// --- Gauges ----------------------------------------------------------------------

TGauge* GaugeOf(HWND hwnd) {
    return reinterpret_cast<TGauge*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
}

// The text of the gauge in colour over the part of rect that clip leaves.
void DrawGaugeText(HDC dc, const std::string& text, RECT rect, const RECT& clip, COLORREF color) {
    const int saved = SaveDC(dc);
    IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
    SetTextColor(dc, color);
    DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &rect,
              DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    RestoreDC(dc, saved);
}

// Draws the whole gauge: its border, the filled part in ForeColor, the rest
// in BackColor, and the percentage over both, in the colour of the other part
// so that it stays readable where the bar runs under it.
void PaintGauge(HWND hwnd, HDC target, const TGauge& gauge) {
    RECT client{};
    GetClientRect(hwnd, &client);
    const int width = client.right;
    const int height = client.bottom;
    // Drawn off screen first, so that the bar does not flicker while it moves.
    const HDC dc = CreateCompatibleDC(target);
    const HBITMAP bitmap = CreateCompatibleBitmap(target, width, height);
    const HGDIOBJ old_bitmap = SelectObject(dc, bitmap);
    const auto font = reinterpret_cast<HFONT>(GetWindowLongPtrA(hwnd, 0));
    const HGDIOBJ old_font = font != nullptr ? SelectObject(dc, font) : nullptr;

    RECT inner = client;
    if (gauge.BorderStyle != bsNone) {
        FrameRect(dc, &client, GetSysColorBrush(COLOR_WINDOWFRAME));
        InflateRect(&inner, -1, -1);
    }
    const int percent = std::clamp(gauge.PercentDone(), 0, 100);
    RECT filled = inner;
    RECT empty = inner;
    if (gauge.Kind == gkVerticalBar) {
        filled.top = inner.bottom - (inner.bottom - inner.top) * percent / 100;
        empty.bottom = filled.top;
    } else if (gauge.Kind == gkHorizontalBar) {
        filled.right = inner.left + (inner.right - inner.left) * percent / 100;
        empty.left = filled.right;
    } else {
        filled.right = inner.left;  // text only
    }
    const COLORREF fore = ColorOf(gauge.ForeColor);
    const COLORREF back = ColorOf(gauge.BackColor);
    const HBRUSH fore_brush = CreateSolidBrush(fore);
    const HBRUSH back_brush = CreateSolidBrush(back);
    FillRect(dc, &filled, fore_brush);
    FillRect(dc, &empty, back_brush);
    DeleteObject(fore_brush);
    DeleteObject(back_brush);
    if (gauge.ShowText) {
        SetBkMode(dc, TRANSPARENT);
        const std::string text = gauge.Text();
        DrawGaugeText(dc, text, inner, empty, fore);
        DrawGaugeText(dc, text, inner, filled, back);
    }

    BitBlt(target, 0, 0, width, height, dc, 0, 0, SRCCOPY);
    if (old_font != nullptr)
        SelectObject(dc, old_font);
    SelectObject(dc, old_bitmap);
    DeleteObject(bitmap);
    DeleteDC(dc);
}

LRESULT CALLBACK GaugeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_NCCREATE: {
            const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lparam);
            SetWindowLongPtrA(hwnd, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(create->lpCreateParams));
            break;
        }
        case WM_SETFONT:
            SetWindowLongPtrA(hwnd, 0, static_cast<LONG_PTR>(wparam));
            if (LOWORD(lparam) != 0)
                InvalidateRect(hwnd, nullptr, FALSE);
            return 0;
        case WM_GETFONT:
            return GetWindowLongPtrA(hwnd, 0);
        case WM_ERASEBKGND:
            return 1;  // the paint covers every pixel
        case WM_PAINT: {
            PAINTSTRUCT paint{};
            const HDC dc = BeginPaint(hwnd, &paint);
            if (const TGauge* gauge = GaugeOf(hwnd))
                PaintGauge(hwnd, dc, *gauge);
            EndPaint(hwnd, &paint);
            return 0;
        }
        default:
            break;
    }
    return DefWindowProcA(hwnd, message, wparam, lparam);
}

void RegisterClasses() {
    static const bool registered = [] {
        WNDCLASSA form{};
        form.style = CS_HREDRAW | CS_VREDRAW;
        form.lpfnWndProc = FormProc;
        form.hInstance = GetModuleHandleA(nullptr);
        form.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the arrow
        // The program's own icon, as the class library's application takes it; the
        // system's default where the program has none.
        form.hIcon = LoadIconA(form.hInstance, "MAINICON");
        form.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        form.lpszClassName = kFormClass;
        WNDCLASSA gauge = form;
        gauge.hIcon = nullptr;
        gauge.lpfnWndProc = GaugeProc;
        gauge.cbWndExtra = sizeof(LONG_PTR);  // the font
        gauge.hbrBackground = nullptr;
        gauge.lpszClassName = kGaugeClass;
        return RegisterClassA(&form) != 0 && RegisterClassA(&gauge) != 0;
    }();
    if (!registered)
        throw Exception("Cannot register the window classes");
}

DWORD StyleOf(TFormBorderStyle border, TBorderIcons icons) {
    DWORD style = WS_CLIPCHILDREN;
    switch (border) {
        case bsNone:
            style |= WS_POPUP;
            break;
        case bsSingle:
            style |= WS_OVERLAPPED | WS_CAPTION;
            break;
        case bsSizeable:
            style |= WS_OVERLAPPED | WS_CAPTION | WS_THICKFRAME;
            break;
        case bsDialog:
            style |= WS_POPUP | WS_CAPTION | DS_MODALFRAME;
            break;
    }
    if (border != bsNone && (icons & biSystemMenu) != 0) {
        style |= WS_SYSMENU;
        if (border != bsDialog && (icons & biMinimize) != 0)
            style |= WS_MINIMIZEBOX;
        if (border != bsDialog && (icons & biMaximize) != 0)
            style |= WS_MAXIMIZEBOX;
    }
    return style;
}

// The gauge window of a gauge, or null.
HWND GaugeWindow(HWND form, const TGauge* gauge) {
    for (HWND child = GetWindow(form, GW_CHILD); child != nullptr;
         child = GetWindow(child, GW_HWNDNEXT))
        if (GaugeOf(child) == gauge)
            return child;
    return nullptr;
}

}  // namespace

void TGauge::Repaint() {
    TForm* form = Parent();
    if (form == nullptr || !form->Visible())
        return;
    const HWND hwnd = GaugeWindow(reinterpret_cast<HWND>(form->Handle()), this);
    if (hwnd == nullptr)
        return;
    const std::string text = Text();
    if (text != painted_) {
        SetWindowTextA(hwnd, text.c_str());
        painted_ = text;
    }
    InvalidateRect(hwnd, nullptr, FALSE);
    UpdateWindow(hwnd);
}

void TForm::CreateWindowHandle() {
    RegisterClasses();
    auto* window = new FormWindow;
    window->deliver = [this](UINT msg, WPARAM wparam, LPARAM lparam) {
        TMessage message{static_cast<win16::UINT>(msg), static_cast<win16::WPARAM>(wparam),
                         static_cast<win16::LPARAM>(lparam), 0};
        Deliver(message);
        return static_cast<LRESULT>(message.Result);
    };
    window->close = [this] { Close(); };
    window->text_color = ColorOf(Font.Color);
    // The form's sizes are those of a screen of 96 pixels per inch, as the class library's
    // forms are designed; the program is DPI-aware (its manifest), so they are scaled to the
    // screen's own resolution, as the class library's Scaled forms are, rather than by the
    // system, which would blur them.
    const HDC screen = GetDC(nullptr);
    const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kDesignDpi;
    if (screen != nullptr)
        ReleaseDC(nullptr, screen);
    const auto scaled = [dpi](int value) { return MulDiv(value, dpi, kDesignDpi); };
    window->font = CreateFontA(scaled(Font.Height), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                               DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                               DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, Font.Name.c_str());

    const DWORD style = StyleOf(BorderStyle, BorderIcons);
    RECT frame{0, 0, scaled(ClientWidth), scaled(ClientHeight)};
    AdjustWindowRectEx(&frame, style, FALSE, 0);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    int x = static_cast<int>(CW_USEDEFAULT);
    int y = static_cast<int>(CW_USEDEFAULT);
    if (Position == poScreenCenter) {
        x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
        y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    }
    const HWND hwnd = CreateWindowExA(0, kFormClass, Caption.c_str(), style, x, y, width, height,
                                      nullptr, nullptr, GetModuleHandleA(nullptr), window);
    if (hwnd == nullptr) {
        if (window->font != nullptr)
            DeleteObject(window->font);
        delete window;
        throw Exception("Cannot create the window of form " + Caption);
    }
    handle_ = reinterpret_cast<win16::HWND>(hwnd);

    for (TControl* control : controls_) {
        HWND child = nullptr;
        if (auto* label = dynamic_cast<TLabel*>(control)) {
            const DWORD label_style =
                WS_CHILD | WS_VISIBLE | (label->WordWrap ? SS_LEFT : SS_LEFTNOWORDWRAP);
            int label_width = scaled(label->Width);
            int label_height = scaled(label->Height);
            if (label->AutoSize) {
                // Fitted to its text: height only when it wraps at its width.
                const HDC dc = GetDC(hwnd);
                const HGDIOBJ old = SelectObject(dc, window->font);
                RECT text{0, 0, label->WordWrap ? label_width : 0, 0};
                DrawTextA(dc, label->Caption.c_str(), -1, &text,
                          DT_CALCRECT | (label->WordWrap ? DT_WORDBREAK : DT_SINGLELINE));
                SelectObject(dc, old);
                ReleaseDC(hwnd, dc);
                if (!label->WordWrap)
                    label_width = text.right;
                label_height = text.bottom;
                label->Width = MulDiv(label_width, kDesignDpi, dpi);
                label->Height = MulDiv(label_height, kDesignDpi, dpi);
            }
            child =
                CreateWindowExA(0, "STATIC", label->Caption.c_str(), label_style,
                                scaled(label->Left), scaled(label->Top), label_width, label_height,
                                hwnd, nullptr, GetModuleHandleA(nullptr), nullptr);
        } else if (auto* gauge = dynamic_cast<TGauge*>(control)) {
            child = CreateWindowExA(0, kGaugeClass, gauge->Text().c_str(), WS_CHILD | WS_VISIBLE,
                                    scaled(gauge->Left), scaled(gauge->Top), scaled(gauge->Width),
                                    scaled(gauge->Height), hwnd, nullptr, GetModuleHandleA(nullptr),
                                    gauge);
        }
        if (child != nullptr)
            SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(window->font), FALSE);
    }
}

void TForm::DestroyWindowHandle() {
    DestroyWindow(reinterpret_cast<HWND>(handle_));
    handle_ = nullptr;
}

void TForm::ShowWindow() {
    const HWND hwnd = reinterpret_cast<HWND>(Handle());
    ::ShowWindow(hwnd, SW_SHOWNORMAL);
    UpdateWindow(hwnd);
}

void TForm::HideWindow() {
    ::ShowWindow(reinterpret_cast<HWND>(Handle()), SW_HIDE);
}

void TApplication::Idle() {
    win32::WaitForStartedPrograms(kIdleWaitMs);
}
