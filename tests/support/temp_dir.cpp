// temp_dir.cpp - fresh directories for tests, and the fixtures that give each test one.
#include "tests/support/temp_dir.h"

#include <cctype>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace test {

namespace fs = std::filesystem;

TempDir::TempDir(const std::string& base, const std::string& prefix) : base_(base) {
    // A random name, made only when no entry has it yet: create_directory fails on a name
    // that is taken, so two tests never end up in one directory.
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        const fs::path candidate = fs::path(base) / (prefix + "-" + std::to_string(random()));
        std::error_code error;
        if (fs::create_directory(candidate, error))
            path_ = candidate.string();
    }
    if (path_.empty())
        throw std::runtime_error("no fresh directory below " + base);
}

TempDir::~TempDir() {
    std::error_code error;
    // A directory that is current cannot be removed on every host.
    const fs::path current = fs::current_path(error);
    const fs::path relative = current.lexically_relative(path_);
    if (!relative.empty() && *relative.begin() != "..")
        fs::current_path(base_, error);
    // Links are left alone: a change through one would reach what it points at.
    for (const auto& entry : fs::recursive_directory_iterator(path_, error))
        if (!entry.is_symlink(error))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, error);
    fs::remove_all(path_, error);
}

void TempDirTest::SetUp() {
    // The test suite's name, with what a file name cannot hold made into dashes.
    std::string prefix = ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
    for (char& c : prefix)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '-';
    temp_.emplace(::testing::TempDir(), prefix);
    dir_ = temp_->path();
}

void TempDirTest::TearDown() {
    temp_.reset();
}

std::string TempDirTest::HostPath(const std::string& name) const {
    return (fs::path(dir_) / name).string();
}

void CurrentDirTest::SetUp() {
    TempDirTest::SetUp();
    dir_ = fs::canonical(dir_).string();
    previous_ = fs::current_path().string();
    fs::current_path(dir_);
}

void CurrentDirTest::TearDown() {
    std::error_code error;
    fs::current_path(previous_, error);
    TempDirTest::TearDown();
}

}  // namespace test
