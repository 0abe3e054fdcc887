// queue.cpp - the message queue of win16.h over the Win32 API.
//
// Windows and messages are the system's own: a window handle of win16.h is a Win32 window
// handle. A Win32 message carries wider parameters than the Windows 3.1 record, so the
// message last taken off the queue is kept whole and dispatched as it came.
#include "platform/win16.h"
#include "platform/win32/native.h"

namespace {

HWND Native(win16::HWND hwnd) {
    return reinterpret_cast<HWND>(hwnd);
}

// The message last taken off the queue, in full.
MSG& TakenMessage() {
    static MSG taken{};
    return taken;
}

void ToWin16(const MSG& native, win16::MSG* msg) {
    msg->hwnd = reinterpret_cast<win16::HWND>(native.hwnd);
    msg->message = static_cast<win16::UINT>(native.message);
    msg->wParam = static_cast<win16::WPARAM>(native.wParam);
    msg->lParam = static_cast<win16::LPARAM>(native.lParam);
}

bool IsTaken(const win16::MSG& msg) {
    const MSG& taken = TakenMessage();
    return Native(msg.hwnd) == taken.hwnd && msg.message == taken.message &&
           msg.wParam == static_cast<win16::WPARAM>(taken.wParam) &&
           msg.lParam == static_cast<win16::LPARAM>(taken.lParam);
}

}  // namespace

namespace win16 {

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostMessageA(Native(hwnd), message, wParam, lParam) ? 1 : 0;
}

void PostQuitMessage(int exit_code) {
    ::PostQuitMessage(exit_code);
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    ::MSG native{};
    if (!::PeekMessageA(&native, Native(hwnd), first, last, remove))
        return 0;
    if ((remove & PM_REMOVE) != 0)
        TakenMessage() = native;
    ToWin16(native, msg);
    return 1;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    ::MSG native{};
    const BOOL got = ::GetMessageA(&native, Native(hwnd), first, last);
    if (got < 0)
        native = ::MSG{nullptr, WM_QUIT, 0, 0, 0, {}};
    TakenMessage() = native;
    ToWin16(native, msg);
    return got > 0 ? 1 : 0;
}

LRESULT DispatchMessage(const MSG* msg) {
    ::MSG native = IsTaken(*msg)
                       ? TakenMessage()
                       : ::MSG{Native(msg->hwnd), msg->message, msg->wParam, msg->lParam, 0, {}};
    // Key strokes become the character messages that edit controls expect.
    ::TranslateMessage(&native);
    return static_cast<LRESULT>(::DispatchMessageA(&native));
}

}  // namespace win16
