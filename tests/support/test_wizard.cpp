// test_wizard - a wizard for the tests, installed into packages as wizrun.exe and started by
// the tests of started programs; wizard_record.h reads what it records.
//
// Writes to the file named by $WIZARD_RECORD: its arguments ("argc=", "argv1=",
// "argv2=", ...), on Windows the command line they were read from ("line="),
// the text of its parameters file ("params=" per line), whether the Source,
// ReadMe and Temp files exist ("exists.<key>=0|1"), and the names in the
// temporary directory ("tempfile=" per name, sorted). Sleeps
// $WIZARD_SLEEP_MS milliseconds before it ends.
//
// With $WIZARD_WAIT set it then records its process id ("waiting=") and waits
// until the file $WIZARD_WAIT exists; afterwards it records the first line of
// the read-me file ("after.ReadMe=", empty when the file is gone). With
// $WIZARD_THEN set it finally starts that program with its own argument and
// waits for it; it ends with 1 when that program could not be started.
//
// Otherwise it ends with the exit code $WIZARD_EXIT, 0 when that is not set.
//
// With $WIZARD_RELAUNCH set it does none of this itself, as a wizard that
// starts itself anew: it starts its own program file with its argument and
// without that variable, and ends at once, leaving that run to do the above.
#ifdef _WIN32
#include <process.h>
// After process.h, which brings in the run time's declarations that it needs.
#include <corecrt_startup.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/inifiles.h"
#include "platform/sysutils.h"
#include "platform/win16.h"

namespace {

std::string NativePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
}

long ProcessId() {
#ifdef _WIN32
    return _getpid();
#else
    return static_cast<long>(::getpid());
#endif
}

void Pause() {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("WIZARD_RELAUNCH") != nullptr && argc >= 2) {
#ifdef _WIN32
        _putenv("WIZARD_RELAUNCH=");
#else
        ::unsetenv("WIZARD_RELAUNCH");
#endif
        return win16::WinExec((std::string(argv[0]) + " " + argv[1]).c_str(),
                              win16::SW_SHOWNORMAL) < 32
                   ? 1
                   : 0;
    }
    const char* record_path = std::getenv("WIZARD_RECORD");
    if (record_path == nullptr)
        return 1;
    std::ofstream record(record_path);
    record << "argc=" << argc << "\n";
    const std::string params = argc >= 2 ? argv[1] : "";
    for (int i = 1; i < argc; ++i)
        record << "argv" << i << "=" << argv[i] << "\n";
#ifdef _WIN32
    // The C run time's copy of the command line that the arguments were read from.
    record << "line=" << _acmdln << "\n";
#endif
    if (argc >= 2) {
        const std::string native = NativePath(params);
        std::ifstream text(native);
        for (std::string line; std::getline(text, line);)
            record << "params=" << line << "\n";
        TIniFile ini(params);
        for (const char* key : {"Source", "ReadMe", "Temp"})
            record << "exists." << key << "="
                   << (FileExists(ini.ReadString("Params", key, "")) ? 1 : 0) << "\n";
        std::vector<std::string> names;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(native).parent_path(), error))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names)
            record << "tempfile=" << name << "\n";
    }
    if (const char* wait_for = std::getenv("WIZARD_WAIT")) {
        // The read-me path, read now: the parameters file may be gone later.
        const std::string readme = TIniFile(params).ReadString("Params", "ReadMe", "");
        record << "waiting=" << ProcessId() << "\n" << std::flush;
        while (!std::filesystem::exists(wait_for))
            Pause();
        std::ifstream text(NativePath(readme));
        std::string first;
        std::getline(text, first);
        record << "after.ReadMe=" << first << "\n";
    }
    record.close();
    if (const char* sleep_ms = std::getenv("WIZARD_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
    if (const char* then = std::getenv("WIZARD_THEN")) {
        const win16::UINT next =
            win16::WinExec((std::string(then) + " " + params).c_str(), win16::SW_SHOWNORMAL);
        if (next < 32)
            return 1;
        while (win16::GetModuleUsage(next) != 0)
            Pause();
    }
    const char* exit_code = std::getenv("WIZARD_EXIT");
    return exit_code != nullptr ? static_cast<int>(std::strtoul(exit_code, nullptr, 10)) : 0;
}
