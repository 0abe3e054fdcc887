// tool_test.h - the tools' end-to-end tests: a built tool run in a working directory of the
// test's own, the squeeze archives they are given, and a directory that keeps changing into a
// link while a tool works in it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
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

// Makes dir a symbolic link to outside and back again, over and over, for as long as it
// lives: dir and a link beside it trade places (atomically, so that dir is always one of the
// two), as someone who may write into a tool's target directory can do while the tool runs.
class TLinkSwapper {
  public:
    TLinkSwapper(const fs::path& dir, const fs::path& outside)
        : dir_(dir), link_(dir.string() + ".link") {
        fs::create_directory_symlink(outside, link_);
        thread_ = std::thread([this] {
            while (!stop_) {
                if (::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) !=
                    0)
                    break;
                ++swaps_;
            }
        });
    }
    ~TLinkSwapper() { Stop(); }
    TLinkSwapper(const TLinkSwapper&) = delete;
    TLinkSwapper& operator=(const TLinkSwapper&) = delete;

    // Ends the swapping, leaving dir a directory again; the count of swaps made.
    int Stop() {
        if (thread_.joinable()) {
            stop_ = true;
            thread_.join();
            if (fs::is_symlink(dir_))
                ::renameat2(AT_FDCWD, dir_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
        }
        return swaps_;
    }

  private:
    fs::path dir_;
    fs::path link_;
    std::atomic<bool> stop_{false};
    std::atomic<int> swaps_{0};
    std::thread thread_;
};

}  // namespace tool_test
