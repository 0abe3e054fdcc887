// mksfx - makes a self-extracting package: the keldra stub with a ZIP archive appended.
//
//   mksfx STUB ZIP OUT
//
// The stub finds the archive by reading itself in groups of four bytes from offset 0, so it
// must have a size that is a multiple of 4 and no group of four of its own bytes at an offset
// that is a multiple of 4 may begin with a ZIP record signature. ZIP must begin with a local
// file header (or be an empty archive, a lone end record). OUT is STUB followed by ZIP,
// unchanged, and is made executable. Exit code 0 on success, 1 on a failed check or I/O
// error, 2 on wrong usage.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tools/tool_util.h"

namespace {

void show_usage(std::FILE* out) {
    std::fputs("usage: mksfx STUB ZIP OUT\n", out);
}

// Fixed part of an end of central directory record, signature included.
constexpr std::size_t END_RECORD_SIZE = 22;

bool read_file(const std::string& path, std::vector<uint8_t>& data) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool is_signature(const std::vector<uint8_t>& d, std::size_t at, uint8_t third, uint8_t fourth) {
    return at + 4 <= d.size() && d[at] == 'P' && d[at + 1] == 'K' && d[at + 2] == third &&
           d[at + 3] == fourth;
}

// The first 4-aligned offset holding a record signature, or -1.
long long aligned_signature(const std::vector<uint8_t>& d) {
    for (std::size_t at = 0; at + 4 <= d.size(); at += 4) {
        if (is_signature(d, at, 3, 4) || is_signature(d, at, 1, 2) || is_signature(d, at, 5, 6)) {
            return static_cast<long long>(at);
        }
    }
    return -1;
}

bool is_zip(const std::vector<uint8_t>& d) {
    if (is_signature(d, 0, 3, 4)) {
        return true;
    }
    // An empty archive: its end record, with the comment its length field announces.
    if (is_signature(d, 0, 5, 6) && d.size() >= END_RECORD_SIZE) {
        const std::size_t comment = d[20] | static_cast<std::size_t>(d[21]) << 8;
        return d.size() == END_RECORD_SIZE + comment;
    }
    return false;
}

// A check failed or a file could not be read or written.
int fail(const std::string& message) {
    tool::Msg(message);
    return tool::kExitFailure;
}

int run(int argc, char** argv) {
    if (argc != 4) {
        show_usage(stderr);
        return tool::kExitUsage;
    }
    const std::string stub_path = argv[1];
    const std::string zip_path = argv[2];
    const std::string out_path = argv[3];
    std::vector<uint8_t> stub;
    std::vector<uint8_t> zip;
    if (!read_file(stub_path, stub)) {
        return fail("cannot read " + stub_path);
    }
    if (!read_file(zip_path, zip)) {
        return fail("cannot read " + zip_path);
    }
    if (stub.empty() || stub.size() % 4 != 0) {
        return fail(stub_path + ": size " + std::to_string(stub.size()) +
                    " is not a multiple of 4");
    }
    if (const long long at = aligned_signature(stub); at >= 0) {
        return fail(stub_path + ": ZIP record signature at offset " + std::to_string(at) +
                    "; the stub would take its own bytes for the archive");
    }
    if (!is_zip(zip)) {
        return fail(zip_path + ": not a ZIP archive (it does not begin with a local file header)");
    }
    {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(stub.data()),
                  static_cast<std::streamsize>(stub.size()));
        out.write(reinterpret_cast<const char*>(zip.data()),
                  static_cast<std::streamsize>(zip.size()));
        out.close();
        if (!out) {
            return fail("cannot write " + out_path);
        }
    }
    if (const std::error_code ec = tool::MakeExecutable(out_path)) {
        tool::MsgError("cannot make " + out_path + " executable", ec);
        return tool::kExitFailure;
    }
    return tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    return tool::Main("mksfx", argc, argv, run);
}
