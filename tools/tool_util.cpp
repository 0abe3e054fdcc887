// tool_util.cpp - the program name, messages, version and file helpers of the tools.
#include "tools/tool_util.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

namespace tool {

namespace {

const char* program_name = "tool";

void Print(const std::string& text, const std::string& reason) {
    std::fflush(stdout);
    if (reason.empty())
        std::fprintf(stderr, "%s: %s\n", program_name, text.c_str());
    else
        std::fprintf(stderr, "%s: %s: %s\n", program_name, text.c_str(), reason.c_str());
}

// Prints "name (project) version", with the version that the top-level
// CMakeLists.txt gives the project.
int ShowVersion() {
    std::printf("%s (%s) %s\n", program_name, VARNEL_PROJECT, VARNEL_VERSION);
    return kExitOk;
}

}  // namespace

int Main(const char* name, int argc, char** argv, int (*run)(int argc, char** argv)) {
    program_name = name;
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0)
        return ShowVersion();
    try {
        return run(argc, argv);
    } catch (const std::exception& e) {
        Msg(e.what());
        return kExitFailure;
    }
}

const char* ProgramName() {
    return program_name;
}

void Msg(const std::string& text) {
    Print(text, "");
}

void MsgErrno(const std::string& text, int err) {
    Print(text, std::strerror(err));
}

void MsgError(const std::string& text, const std::error_code& error) {
    Print(text, error.message());
}

std::error_code LastSystemError() {
#ifdef _WIN32
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
#else
    return std::error_code(errno, std::system_category());
#endif
}

std::error_code MakeExecutable(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::permissions(path, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add, error);
    return error;
}

}  // namespace tool
