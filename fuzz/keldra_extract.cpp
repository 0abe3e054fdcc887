// keldra_extract - fuzzes the extraction pass: the input is a program file with its bound ZIP.
//
// The input is written to a scratch file that stands for the program file, and the pass
// extracts it into an output directory three levels below the scratch root, emptied before
// every input. Questions are answered by the end of input (Yes). Every run must end with the
// pass complete or with one of the errors damaged input may raise, and nothing may appear
// in the scratch tree beside the output directory: a member path that climbs out is a fault.
//
// The pass makes the output directory current, and libFuzzer takes its relative paths (the
// corpus directories it reads and adds to, where it writes a crash's input) against the
// current directory. So every input ends back in the directory the fuzzer started in, and a
// relative artifact path is made absolute at start-up, for a crash met while the pass runs.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <string>
#include <string_view>
#include <system_error>

#include "keldra/errors.h"
#include "keldra/extract.h"
#include "keldra/keldra.h"
#include "keldra/pass.h"
#include "keldra/plan.h"
#include "keldra/pool.h"
#include "tests/support/temp_dir.h"
#include "tests/unzip/error_stub.h"
#include "unzip/unzip.h"

namespace {

namespace fs = std::filesystem;

// root/a/b holds "archive" and "out"; anything else under root is a write outside out. The
// root is a fresh directory in the system's temporary directory (TMPDIR, where it is set).
struct Scratch {
    test::TempDir temp{fs::temp_directory_path().string(), "keldra-fuzz"};
    fs::path root = temp.path();
    fs::path inner = root / "a" / "b";
    fs::path archive = inner / "archive";
    fs::path out = inner / "out";

    Scratch() { fs::create_directories(inner); }

    // True when the tree holds nothing but a/b/archive and a/b/out (with whatever is in it).
    bool clean() const {
        for (const auto& [dir, allowed] :
             {std::pair{root, std::string("a")}, std::pair{root / "a", std::string("b")}}) {
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.path().filename() != allowed) {
                    return false;
                }
            }
        }
        for (const auto& e : fs::directory_iterator(inner)) {
            if (e.path() != archive && e.path() != out) {
                return false;
            }
        }
        return true;
    }
};

Scratch* scratch = nullptr;

// Where the fuzzer was started, current again after every input.
fs::path fuzzer_directory;

// VARNEL_FUZZ_CRASH_SIZE=N makes an input of exactly N bytes abort while the pass runs, with
// the output directory current, so that scripts/test.sh can check that a crash's input lands
// where the artifact prefix says. Only the environment arms it; no input can.
bool crash_armed = false;
std::size_t crash_size = 0;

// Makes the value of each relative -artifact_prefix= and -exact_artifact_path= argument
// absolute against fuzzer_directory. libFuzzer reads its flags after LLVMFuzzerInitialize,
// which may change them.
void make_artifact_paths_absolute(int* argc, char*** argv) {
    static std::list<std::string> rewritten;  // the new arguments, for the rest of the run
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        for (const std::string_view flag : {"-artifact_prefix=", "-exact_artifact_path="}) {
            if (arg.substr(0, flag.size()) != flag) {
                continue;
            }
            const fs::path value(arg.substr(flag.size()));
            if (!value.empty() && value.is_relative()) {
                rewritten.push_back(std::string(flag) + (fuzzer_directory / value).string());
                (*argv)[i] = rewritten.back().data();
            }
        }
    }
}

bool expected_error(int16_t code) {
    switch (code) {
        case ERR_MAKE_DIRECTORY:
        case ERR_OPEN_OUTPUT:
        case ERR_READ_ARCHIVE:
        case ERR_DATA_INTEGRITY:
        case ERR_UNSUPPORTED:
        case ERR_CRC:
            return true;
        default:
            return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Message boxes print a line and read their answer: silence them and answer with the
    // end of input.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    fuzzer_directory = fs::current_path();
    make_artifact_paths_absolute(argc, argv);
    if (const char* n = std::getenv("VARNEL_FUZZ_CRASH_SIZE")) {
        crash_armed = true;
        crash_size = std::strtoul(n, nullptr, 10);
    }
    static Scratch instance;
    scratch = &instance;
    // The stand-in fatal_error throws, which the pass's workers cannot hand on: the pass runs
    // on one thread here (the end-to-end tests run the stub's own threads).
    thread_count = 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::error_code error;
    fs::current_path(scratch->inner);
    fs::remove_all(scratch->out, error);
    fs::create_directory(scratch->out);
    {
        std::FILE* f = std::fopen(scratch->archive.c_str(), "wb");
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::strcpy(module_path, scratch->archive.c_str());
    std::strcpy(target_directory, (scratch->out.string() + "/").c_str());
    dialog_window = nullptr;
    listing_pass = false;
    member_count = 0;
    bool unexpected = false;
    try {
        // An archive that cannot be whole is refused before its members are read.
        const bool whole = prepare_pass(PASS_EXTRACT);
        if (crash_armed && size == crash_size) {
            std::abort();
        }
        if (whole) {
            plan_members(PASS_EXTRACT, extract_member);
        }
    } catch (const FatalError& stop) {
        unexpected = !expected_error(stop.code);
    }
    std::fclose(archive_file);
    archive_file = nullptr;
    fs::current_path(fuzzer_directory);
    if (unexpected || !scratch->clean()) {
        __builtin_trap();
    }
    return 0;
}
