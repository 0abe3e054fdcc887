// keldra_timing.cpp - runs a keldra package through its dialog and times it, for
// bench/keldra_wine.sh.
//
//   keldra_timing PACKAGE [STATE_FILE]
//
// Starts PACKAGE in its own directory (which is then its target), waits for its
// dialog (the listing pass runs before it is shown), presses OK, waits for the
// box that ends the extraction pass, and answers it. Prints one line: the
// milliseconds from the start to the dialog, from OK to the box, and in all,
// with the box's text and the program's exit code. STATE_FILE, when given,
// receives what the dialog shows when the box appears, in UTF-8: the status
// text, then every line of the contents list, so that two builds can be
// compared line for line. Exit code 0 when the run ended with exit code 0.
#include <cstdio>
#include <string>
#include <vector>

#include "keldra/dlg32.h"
#include "tests/win32/driver.h"

namespace {

// The waits allow for a long extraction pass.
constexpr DWORD kTimeoutMs = 600000;

double NowMs() {
    LARGE_INTEGER frequency;
    LARGE_INTEGER count;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&count);
    return 1000.0 * static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

bool WriteState(const std::string& path, HWND dialog) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    std::string text = gui::Narrow(gui::WideControlText(dialog, IDC_STATUS), CP_UTF8) + "\n";
    for (const std::wstring& line : gui::WideListBoxLines(dialog, IDC_CONTENTS_LIST))
        text += gui::Narrow(line, CP_UTF8) + "\n";
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: keldra_timing PACKAGE [STATE_FILE]\n");
        return 2;
    }
    const std::string package = argv[1];
    const std::size_t slash = package.find_last_of("\\/");
    const std::string directory = slash == std::string::npos ? "." : package.substr(0, slash);
    const std::string title = slash == std::string::npos ? package : package.substr(slash + 1);

    const double start = NowMs();
    const gui::Process program("\"" + package + "\"", directory);
    if (!program.Started()) {
        std::fprintf(stderr, "keldra_timing: cannot start %s\n", package.c_str());
        return 1;
    }
    const HWND dialog = gui::WaitForWindow(program.Id(), title, nullptr, kTimeoutMs);
    if (dialog == nullptr) {
        std::fprintf(stderr, "keldra_timing: no dialog\n");
        return 1;
    }
    const double shown = NowMs();
    gui::Click(dialog, IDOK);
    const HWND box = gui::WaitForWindow(program.Id(), title, dialog, kTimeoutMs);
    if (box == nullptr) {
        std::fprintf(stderr, "keldra_timing: no box after OK\n");
        return 1;
    }
    const double ended = NowMs();
    const std::string text = gui::MessageBoxText(box);
    if (argc == 3 && !WriteState(argv[2], dialog)) {
        std::fprintf(stderr, "keldra_timing: cannot write %s\n", argv[2]);
        return 1;
    }
    gui::Answer(box, IDOK);
    DWORD code = 0xDEAD;
    if (!program.WaitExit(code, kTimeoutMs)) {
        std::fprintf(stderr, "keldra_timing: the program did not end\n");
        return 1;
    }
    std::printf("listing %.0f ms, extraction %.0f ms, all %.0f ms: \"%s\", exit code %lu\n",
                shown - start, ended - shown, NowMs() - start, text.c_str(),
                static_cast<unsigned long>(code));
    return code == 0 ? 0 : 1;
}
