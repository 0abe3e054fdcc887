// temp_dir.h - a test fixture that gives each test a fresh directory of its own.
//
// It is made and removed through std::filesystem rather than the file services
// under test, so that a fault in those cannot hide itself by breaking the
// clean-up; read-only entries get their write permission back before removal.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <system_error>

class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        std::random_device random;
        for (int attempt = 0; attempt < 100 && dir_.empty(); ++attempt) {
            const fs::path candidate =
                fs::path(::testing::TempDir()) / ("platform-test-" + std::to_string(random()));
            std::error_code error;
            if (fs::create_directory(candidate, error))
                dir_ = candidate.string();
        }
        ASSERT_FALSE(dir_.empty()) << "no fresh directory under " << ::testing::TempDir();
    }
    void TearDown() override {
        namespace fs = std::filesystem;
        std::error_code error;
        // A directory that is current cannot be removed on every host.
        fs::current_path(fs::path(::testing::TempDir()), error);
        for (const auto& entry : fs::recursive_directory_iterator(dir_, error))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, error);
        fs::remove_all(dir_, error);
    }
    // The path of name inside the test's directory, with DOS separators.
    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }

    std::string dir_;
};
