// keldra_extract - fuzzes the extraction pass: the input is a program file with its bound ZIP.
//
// The input is written to a scratch file that stands for the program file, and the pass
// extracts it into an output directory three levels below the scratch root, emptied before
// every input. Questions are answered by the end of input (Yes). Every run must end with the
// pass complete or with one of the errors damaged input may raise, and nothing may appear
// in the scratch tree beside the output directory: a member path that climbs out is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "keldra/errors.h"
#include "keldra/keldra.h"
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

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Message boxes print a line and read their answer: silence them and answer with the
    // end of input.
    std::freopen("/dev/null", "r", stdin);
    std::freopen("/dev/null", "w", stdout);
    static Scratch instance;
    scratch = &instance;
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
    try {
        prepare_pass();
        walk_archive(extract_member);
    } catch (const FatalError& stop) {
        if (!expected_error(stop.code)) {
            __builtin_trap();
        }
    }
    std::fclose(archive_file);
    archive_file = nullptr;
    fs::current_path(scratch->inner);
    if (!scratch->clean()) {
        __builtin_trap();
    }
    return 0;
}
