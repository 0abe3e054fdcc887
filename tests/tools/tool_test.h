// tool_test.h - running a built tool on a temporary directory, and the files it reads and writes,
// for the tools' end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "squeezer/format.h"
#include "tests/platform/temp_dir.h"

namespace tool_test {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

inline std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (const char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Every regular file below root, by its path relative to root, with its content.
inline std::map<std::string, std::string> Tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file())
            files[entry.path().lexically_relative(root).generic_string()] = ReadAll(entry.path());
    return files;
}

// Writes an archive of stored members with the given names and contents.
inline void MakeArchive(const fs::path& path,
                        const std::vector<std::pair<std::string, std::string>>& members) {
    TArchiveHeader header;
    header.MethodID = MethodIdField("NON");
    std::string bytes;
    for (const auto& [name, content] : members) {
        TMemberHeader m;
        m.NameLength = static_cast<std::uint16_t>(name.size());
        m.ExpandedSize = m.StoredSize = static_cast<std::int32_t>(content.size());
        m.FileAttr = 0x20;
        m.FileDate = (17 << 25) | (1 << 21) | (1 << 16);
        const auto h = EncodeMemberHeader(m);
        bytes.append(h.begin(), h.end());
        bytes += name + content;
        header.TotalSize += m.ExpandedSize;
    }
    const auto h = EncodeArchiveHeader(header);
    WriteAll(path, std::string(h.begin(), h.end()) + bytes);
}

// A test with a working directory of its own, Dir(), in which the tool runs.
class ToolTest : public TempDirTest {
  protected:
    void SetUp() override {
        TempDirTest::SetUp();
        fs::create_directory(Dir());
    }
    fs::path Dir() const { return fs::path(dir_) / "work"; }

    // Runs program with args in Dir() through the shell, with the variables of
    // env (name and value) set; its output is caught beside Dir().
    Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::vector<std::pair<std::string, std::string>>& env = {}) const {
        std::string command = "cd " + Quoted(Dir().string()) + " &&";
        for (const auto& [name, value] : env)
            command += " " + name + "=" + Quoted(value);
        command += " " + Quoted(program);
        for (const auto& a : args)
            command += " " + Quoted(a);
        const fs::path out = fs::path(dir_) / "stdout";
        const fs::path err = fs::path(dir_) / "stderr";
        command += " >" + Quoted(out.string()) + " 2>" + Quoted(err.string());
        const int raw = std::system(command.c_str());
        Result r;
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = ReadAll(out);
        r.err = ReadAll(err);
        fs::remove(out);
        fs::remove(err);
        return r;
    }
};

}  // namespace tool_test
