// backend.h - what the Win32 backend's files of the Windows 3.1 services ask of each other;
// not a public header.
//
// One file per service, named as on POSIX: queue.cpp (the message queue), process.cpp
// (started programs), tempfiles.cpp (temporary files), msgbox.cpp (message boxes and the
// console); names.cpp gives the names that the system hands out in the form the others
// pass on. There is no signals.cpp: the system itself tells the form's window of the end of
// the session (WM_ENDSESSION, forms.cpp). The declarations take no type of <windows.h>, so
// that this header may come before native.h.
#pragma once

#include <string>

namespace win32 {

// The name of path that this program's ANSI file calls open and its started programs read:
// the path itself or its short form, in the ANSI code page, whichever has every character
// there and is shorter than MAX_PATH (the short form first when prefer_short). False, with
// the reason noted for LastHostError, when neither is.
bool AnsiName(const std::wstring& path, bool prefer_short, std::string& name);

// Notes the system's message for the GetLastError() value err as the reason of a failure
// (LastHostError), behind what when given.
void NoteSystemError(unsigned long err, const std::string& what = "");

}  // namespace win32
