// queue.cpp - windows and the message queue of win16.h over POSIX.
//
// One queue for the process; a window handle stands for a form (backend.h). A terminal sends
// no input messages: what arrives are the messages the program posts itself, and the end of
// the session. While the first window exists the end signals are caught (signals.cpp).
#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/posix/backend.h"
#include "platform/win16.h"

namespace {

using namespace win16;

struct Queue {
    std::map<HWND, posix::WindowProc> windows;
    std::uintptr_t next_window = 1;
    std::deque<MSG> messages;
    bool quit_posted = false;
    int quit_code = 0;
};

Queue& TheQueue() {
    static Queue queue;
    return queue;
}

bool Matches(const MSG& msg, HWND hwnd, UINT first, UINT last) {
    if (hwnd != nullptr && msg.hwnd != hwnd)
        return false;
    return (first == 0 && last == 0) || (msg.message >= first && msg.message <= last);
}

}  // namespace

namespace posix {

win16::HWND CreateWindowHandle(WindowProc proc) {
    Queue& q = TheQueue();
    if (q.windows.empty())
        CatchEndSignals();
    auto* hwnd = reinterpret_cast<win16::HWND>(q.next_window++);
    q.windows[hwnd] = std::move(proc);
    return hwnd;
}

void DestroyWindowHandle(win16::HWND hwnd) {
    Queue& q = TheQueue();
    q.windows.erase(hwnd);
    std::erase_if(q.messages, [hwnd](const MSG& m) { return m.hwnd == hwnd; });
    if (q.windows.empty())
        ReleaseEndSignals();
}

std::vector<WindowProc> WindowProcedures() {
    std::vector<WindowProc> procs;
    for (const auto& [hwnd, proc] : TheQueue().windows)
        procs.push_back(proc);
    return procs;
}

}  // namespace posix

namespace win16 {

BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    Queue& q = TheQueue();
    if (q.windows.find(hwnd) == q.windows.end())
        return FALSE;
    q.messages.push_back({hwnd, message, wParam, lParam});
    return TRUE;
}

void PostQuitMessage(int exit_code) {
    Queue& q = TheQueue();
    q.quit_posted = true;
    q.quit_code = exit_code;
}

BOOL PeekMessage(MSG* msg, HWND hwnd, UINT first, UINT last, UINT remove) {
    posix::CheckEndOfSession();
    Queue& q = TheQueue();
    for (auto it = q.messages.begin(); it != q.messages.end(); ++it) {
        if (!Matches(*it, hwnd, first, last))
            continue;
        *msg = *it;
        if (remove & PM_REMOVE)
            q.messages.erase(it);
        return TRUE;
    }
    // The quit request is delivered once the queue holds nothing else.
    if (q.quit_posted) {
        *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(q.quit_code), 0};
        if (remove & PM_REMOVE)
            q.quit_posted = false;
        return TRUE;
    }
    return FALSE;
}

BOOL GetMessage(MSG* msg, HWND hwnd, UINT first, UINT last) {
    constexpr int kWaitMs = 20;
    for (;;) {
        if (PeekMessage(msg, hwnd, first, last, PM_REMOVE))
            return msg->message == WM_QUIT ? FALSE : TRUE;
        // A terminal sends no input messages: with no started program left to
        // wait for, nothing can ever arrive, and the loop ends as on a quit.
        if (!posix::StartedProgramsRunning()) {
            *msg = MSG{nullptr, WM_QUIT, 0, 0};
            return FALSE;
        }
        posix::WaitForStartedPrograms(kWaitMs);
    }
}

LRESULT DispatchMessage(const MSG* msg) {
    Queue& q = TheQueue();
    const auto it = q.windows.find(msg->hwnd);
    if (it == q.windows.end())
        return 0;
    // A copy: the procedure may destroy its own window.
    const posix::WindowProc proc = it->second;
    return proc(msg->message, msg->wParam, msg->lParam);
}

}  // namespace win16
