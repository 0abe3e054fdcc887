// sample_dialog.cpp - a small dialog program on which the window driver is
// tested: a prompt, a list, an edit field, OK with a closing box and Cancel
// with a question, and an exit code for each way out.
#include <windows.h>

#include <initializer_list>

#include "tests/win32/sample_dialog.h"

namespace {

constexpr char kCaption[] = "Driver Sample";

INT_PTR CALLBACK SampleProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
    switch (message) {
        case WM_INITDIALOG:
            for (const char* line : {"alpha", "beta", "gamma"})
                SendDlgItemMessageA(dialog, IDC_SAMPLE_LIST, LB_ADDSTRING, 0,
                                    reinterpret_cast<LPARAM>(line));
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wparam) == IDOK) {
                char text[64] = "Done: ";
                GetDlgItemTextA(dialog, IDC_SAMPLE_EDIT, text + 6, sizeof text - 6);
                MessageBoxA(dialog, text, kCaption, MB_OK);
                EndDialog(dialog, 0);
                return TRUE;
            }
            if (LOWORD(wparam) == IDCANCEL) {
                if (MessageBoxA(dialog, "Really cancel?", kCaption, MB_YESNO) == IDYES)
                    EndDialog(dialog, 1);
                return TRUE;
            }
            return FALSE;
        default:
            return FALSE;
    }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    return static_cast<int>(
        DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_SAMPLE), nullptr, SampleProc, 0));
}
