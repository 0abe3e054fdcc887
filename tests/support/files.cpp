// files.cpp - whole files for tests, through the C++ library's streams.
#include "tests/support/files.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace test {

namespace fs = std::filesystem;

// Binary mode keeps "\r\n" and other bytes unchanged on Windows. If the open fails, the first
// iterator already equals the end iterator, which yields the empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, std::string_view data) {
    std::error_code error;
    const fs::path parent = fs::path(path).parent_path();
    // A bare file name has no parent to create. An error here is ignored because the open below
    // then fails too and is reported there.
    if (!parent.empty())
        fs::create_directories(parent, error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so a failure such as a full disk may show only now; the stream
    // is tested afterwards for that reason.
    out.close();
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

void write_file(const std::string& path, const Bytes& data) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
}

std::map<std::string, std::string> file_tree(const std::string& root) {
    std::map<std::string, std::string> files;
    // Directories get no entry of their own, so an empty one leaves no trace in the result.
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] =
                read_file(entry.path().string());
    return files;
}

long long mtime_of(const std::string& path) {
    struct stat st {};
    // Any failure of stat gives -1, not just a missing file.
    return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_mtime) : -1;
}

}  // namespace test
