// queue.h - the POSIX backend's windows and waiting, shared by win16.cpp and forms.cpp.
//
// A terminal has no windows of its own: a window handle here stands for one
// form and routes the messages posted to it to the form's procedure. Not a
// public header.
#pragma once

#include <functional>

#include "platform/win16.h"

namespace posix {

using WindowProc = std::function<win16::LRESULT(win16::UINT, win16::WPARAM, win16::LPARAM)>;

// A new window handle whose messages go to proc.
win16::HWND CreateWindowHandle(WindowProc proc);
// Forgets the handle; messages still queued for it are dropped.
void DestroyWindowHandle(win16::HWND hwnd);

// Gives the processor to the programs started by WinExec: while one of them
// runs, blocks until one ends or timeout_ms pass; with none running, returns
// at once.
void WaitForStartedPrograms(int timeout_ms);

}  // namespace posix
