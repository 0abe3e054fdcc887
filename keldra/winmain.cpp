// winmain.cpp - program entry and the target-directory dialog.
//
// The listing pass runs inside WM_INITDIALOG, before the dialog is first shown, and leaves
// the program file's directory current when it can be entered; the directory list is then
// filled again, so that the path and list shown are the directory that OK extracts into.
// The target's path is shown as it is spelled, shortened in its middle by its control when it
// is too long. OK makes the directory current at that moment the target (or, until another is
// chosen in the directory list, the one --target named that does not exist yet, which the
// extraction pass makes) and runs the extraction pass; the program's exit code then says
// whether every member was extracted (errors.h). Each pass ends with the lines it added
// painted (show_held_lines). While the extraction pass runs, the
// dialog's messages are handled between its blocks (progress.h): OK, Make, the directory list
// and the new directory's box are disabled, and commands from them passed over, so that
// nothing starts a second pass or changes the target; Cancel asks its question, and Yes ends
// the run. With arguments the program may run without its dialog (cli.h).
#include <cstring>

#include "keldra/cli.h"
#include "keldra/dirutil.h"
#include "keldra/dlg32.h"
#include "keldra/errors.h"
#include "keldra/extract.h"
#include "keldra/keldra.h"
#include "keldra/listing.h"
#include "keldra/pass.h"
#include "keldra/paths.h"
#include "keldra/pool.h"

char title_text[20];
char* start_directory;
char module_path[PATH_SIZE];
char target_directory[PATH_SIZE];
char dir_list_path[PATH_SIZE];
char new_dir_name[PATH_SIZE];
char output_directory[PATH_SIZE];
bool listing_pass;
HWND dialog_window;
int32_t member_count;
uint64_t total_size;
uint64_t total_packed;
char final_text[80];
bool target_to_make;
bool members_left_out;
std::FILE* archive_file;

namespace {

// What the directory list shows: drives and directories only.
constexpr UINT DIR_LIST_TYPES = DDL_EXCLUSIVE | DDL_DRIVES | DDL_DIRECTORY;

// The extraction pass runs: only Cancel is taken.
bool pass_running;

// The controls that choose the target or start the pass.
constexpr int TARGET_CONTROLS[] = {IDOK, IDC_MAKE_DIR, IDC_DIR_LIST, IDC_NEW_DIR_NAME};

// dst (PATH_SIZE bytes) = a followed by b, cut to fit. Paths are joined without wsprintfA,
// whose output limit lies below some hosts' path limit.
void join_path(char* dst, const char* a, const char* b) {
    const std::size_t la = std::strlen(a);
    const std::size_t lb = std::strlen(b);
    const std::size_t ka = la < PATH_SIZE - 1 ? la : PATH_SIZE - 1;
    const std::size_t kb = lb < PATH_SIZE - 1 - ka ? lb : PATH_SIZE - 1 - ka;
    std::memmove(dst, a, ka);
    std::memcpy(dst + ka, b, kb);
    dst[ka + kb] = 0;
}

// The target's path as it is spelled (the directory list's own text of it is in small
// letters): the directory OK extracts into, the current one unless the command line named one
// that OK makes. The control shows a path too long for it with its middle left out, and keeps
// the whole path as its text (SS_PATHELLIPSIS).
void show_target_path(HWND window) {
    char path[PATH_SIZE];
    if (target_to_make) {
        lstrcpyA(path, target_directory);
        path[std::strlen(path) - 1] = 0;
    } else {
        current_directory(path, sizeof path);
    }
    SetDlgItemTextU(window, IDC_TARGET_PATH, path);
}

// The directory list of the current directory, and the target's path.
void list_directory(HWND window) {
    DlgDirListU(window, dir_list_path, IDC_DIR_LIST, 0, DIR_LIST_TYPES);
    show_target_path(window);
}

void fill_directory_list(HWND window) {
    current_directory(dir_list_path, sizeof dir_list_path);
    list_directory(window);
}

bool is_continuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

void on_init_dialog(HWND window) {
    dialog_window = window;
    SetWindowTextU(window, title_text);
    SetDlgItemTextA(window, IDC_STATUS, "Status - Waiting");
    SetDlgItemTextA(window, IDC_NEW_DIR_NAME, "");
    RECT rect{};
    GetWindowRect(window, &rect);
    const int x = (GetSystemMetrics(SM_CXSCREEN) - (rect.right - rect.left)) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - (rect.bottom - rect.top)) / 3;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    fill_directory_list(window);
    SetDlgItemTextA(window, IDC_STATUS, "Contents Listing");
    SendDlgItemMessageA(window, IDC_CONTENTS_LIST, LB_RESETCONTENT, 0, 0);
    UpdateWindow(dialog_window);
    run_pass(PASS_LIST, list_member, false);
    show_held_lines();
    fill_directory_list(window);
}

void on_make_directory(HWND window) {
    GetDlgItemTextU(window, IDC_NEW_DIR_NAME, new_dir_name, sizeof new_dir_name);
    if (lstrcmpA(new_dir_name, "") == 0) {
        return;
    }
    CreateDirectoryU(new_dir_name, nullptr);
    fill_directory_list(window);
    new_dir_name[0] = 0;
    SetDlgItemTextA(window, IDC_NEW_DIR_NAME, "");
}

void on_ok(HWND window) {
    if (target_to_make) {
        // The target the command line named is taken from the start directory.
        change_drive_and_directory(start_directory);
    } else {
        // One byte is kept for the separator behind the path.
        char current[PATH_SIZE - 1];
        current_directory(current, sizeof current);
        join_path(target_directory, current, "\\");
    }
    SetDlgItemTextA(window, IDC_STATUS, "Unzipping");
    SendDlgItemMessageA(window, IDC_CONTENTS_LIST, LB_RESETCONTENT, 0, 0);
    for (const int id : TARGET_CONTROLS) {
        EnableWindow(GetDlgItem(window, id), FALSE);
    }
    pass_running = true;
    UpdateWindow(dialog_window);
    run_pass(PASS_EXTRACT, extract_member, false);
    show_held_lines();
    MessageBoxU(dialog_window, final_text, title_text, MB_OK);
    change_drive_and_directory(start_directory);
    EndDialog(window, IDOK);
}

}  // namespace

void make_title(const char* base, const char* ext) {
    const std::size_t room = sizeof title_text - 1;
    const std::size_t ext_length = std::strlen(ext);
    std::size_t base_length = std::strlen(base);
    if (base_length + ext_length > room) {
        base_length = ext_length < room ? room - ext_length : 0;
    }
    std::size_t ext_kept = ext_length < room - base_length ? ext_length : room - base_length;
    // A cut falls in front of a character, never inside its UTF-8 bytes.
    while (base_length > 0 && is_continuation(base[base_length])) {
        --base_length;
    }
    while (ext_kept > 0 && is_continuation(ext[ext_kept])) {
        --ext_kept;
    }
    std::memcpy(title_text, base, base_length);
    std::memcpy(title_text + base_length, ext, ext_kept);
    title_text[base_length + ext_kept] = 0;
}

INT_PTR CALLBACK target_dialog_proc(HWND window, UINT message, WPARAM wparam, LPARAM) {
    if (message == WM_INITDIALOG) {
        on_init_dialog(window);
        return TRUE;
    }
    if (message != WM_COMMAND) {
        return FALSE;
    }
    if (pass_running && LOWORD(wparam) != IDCANCEL) {
        return TRUE;
    }
    switch (LOWORD(wparam)) {
        case IDC_DIR_LIST:
            if (DlgDirSelectExU(window, dir_list_path, sizeof dir_list_path, IDC_DIR_LIST)) {
                // The directory chosen here is the target from now on.
                target_to_make = false;
                list_directory(window);
            }
            break;
        case IDC_MAKE_DIR:
            on_make_directory(window);
            break;
        case IDOK:
            on_ok(window);
            break;
        case IDCANCEL:
            confirm_cancel();
            break;
        default:
            break;
    }
    return TRUE;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    start_directory = static_cast<char*>(alloc_zeroed(PATH_SIZE));
    current_directory(start_directory, PATH_SIZE);
    const DWORD n = GetModuleFileNameU(instance, module_path, sizeof module_path);
    if (n == 0 || n >= sizeof module_path) {
        // A cut path could name another file: leave it empty, so that opening it fails.
        module_path[0] = 0;
    }
    char drive[3];
    char dir[PATH_SIZE];
    char base[PATH_SIZE];
    char ext[PATH_SIZE];
    split_path(module_path, drive, dir, base, ext, sizeof dir);
    join_path(target_directory, drive, dir);
    make_title(base, ext);
    int count = 0;
    const char* const* arguments = GetCommandArgumentsU(&count);
    if (arguments == nullptr) {
        console_run = true;
        fatal_error(ERR_NO_MEMORY);
    }
    CommandLine line{};
    if (!parse_command_line(count, arguments, line)) {
        return refuse_command_line(line);
    }
    thread_count = line.threads;
    if (line.run != RUN_DIALOG) {
        return run_command_line(line);
    }
    if (line.target != nullptr) {
        propose_target(line.target);
    }
    DialogBoxParamA(instance, MAKEINTRESOURCEA(IDD_TARGET), nullptr, target_dialog_proc, 0);
    return run_exit_code();
}
