// tool_test.h - the tools' end-to-end tests: a built tool run in a working directory of the
// test's own, and the squeeze archives they are given.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "squeezer/format.h"
#include "tests/support/files.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace tool_test {

namespace fs = std::filesystem;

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
    test::write_file(path, std::string(h.begin(), h.end()) + bytes);
}

// A test with a working directory of its own, Dir(), in which the tool runs.
class ToolTest : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        fs::create_directory(Dir());
    }
    fs::path Dir() const { return fs::path(dir_) / "work"; }

    // Runs program with args in Dir(), with the variables of env (name and value) set.
    test::RunResult RunProgram(
        const std::string& program, const std::vector<std::string>& args,
        const std::vector<std::pair<std::string, std::string>>& env = {}) const {
        std::vector<std::string> argv = {program};
        argv.insert(argv.end(), args.begin(), args.end());
        return test::run({.argv = argv, .dir = Dir().string(), .env = env});
    }
};

}  // namespace tool_test
