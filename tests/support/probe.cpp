// probe.cpp - a program for the support library's own tests, reporting how it was started.
//
//   probe echo ARGS...  prints each argument in brackets on a line of its own, then "cwd="
//                       and its working directory, "PROBE=" and that variable's value, and
//                       its standard input; writes "to stderr" on standard error
//   probe exit N        ends with exit code N
//   probe signal N      raises signal N
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

int main(int argc, char** argv) {
#ifdef _WIN32
    // Line ends as the test wrote them, in and out.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "exit" && argc > 2)
        return std::atoi(argv[2]);
    if (mode == "signal" && argc > 2) {
        std::raise(std::atoi(argv[2]));
        return 1;
    }
    for (int i = 2; i < argc; ++i)
        std::cout << '[' << argv[i] << "]\n";
    const char* probe = std::getenv("PROBE");
    std::cout << "cwd=" << std::filesystem::current_path().string() << "\n"
              << "PROBE=" << (probe != nullptr ? probe : "") << "\n";
    for (char c; std::cin.get(c);)
        std::cout << c;
    std::cerr << "to stderr\n";
    return 0;
}
