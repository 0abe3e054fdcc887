// test_wizard - a wizard for the end-to-end tests, installed into packages as wizrun.exe.
//
// Writes to the file named by $WIZARD_RECORD: its arguments ("argc=", "argv1="),
// the text of its parameters file ("params=" per line), whether the Source,
// ReadMe and Temp files exist ("exists.<key>=0|1"), and the names in the
// temporary directory ("tempfile=" per name, sorted). Sleeps
// $WIZARD_SLEEP_MS milliseconds before it ends.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/inifiles.h"
#include "platform/sysutils.h"

int main(int argc, char** argv) {
    const char* record_path = std::getenv("WIZARD_RECORD");
    if (record_path == nullptr)
        return 1;
    std::ofstream record(record_path);
    record << "argc=" << argc << "\n";
    if (argc >= 2) {
        const std::string params = argv[1];
        record << "argv1=" << params << "\n";
        std::string native = params;
        std::replace(native.begin(), native.end(), '\\', '/');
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
    record.close();
    if (const char* sleep_ms = std::getenv("WIZARD_SLEEP_MS"))
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(sleep_ms)));
    return 0;
}
