// temp_dir.h - a fresh directory of a test's own, and the test fixtures built on it.
//
// The directory is made and removed through std::filesystem rather than the file services
// under test, so that a fault in those cannot hide itself by breaking the clean-up. The
// fixtures make it below ::testing::TempDir() (TEST_TMPDIR, else TMPDIR on POSIX and TEMP on
// Windows) under a name no other directory there has, so that tests running at once never
// share a file.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace test {

// A directory made fresh below base, removed with everything in it when this goes. Entries a
// test made read-only or inaccessible get their owner's permissions back before removal
// (symbolic links are never followed).
class TempDir {
  public:
    // Throws std::runtime_error when no fresh directory can be made below base. prefix
    // begins the directory's name, so that a directory left behind shows whose it was.
    TempDir(const std::string& base, const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory, as base and the name made for it.
    const std::string& path() const { return path_; }

  private:
    std::string base_;
    std::string path_;
};

// A test with a fresh directory of its own, dir_.
class TempDirTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // name inside the test's directory, joined with a backslash: the separator the class
    // library and the Windows services take on every host.
    std::string Path(const std::string& name) const { return dir_ + "\\" + name; }
    // name inside the test's directory, joined with the host's own separator.
    std::string HostPath(const std::string& name) const;

    std::string dir_;

  private:
    std::optional<TempDir> temp_;
};

// A test with a fresh directory of its own that is the current directory while it runs;
// dir_ is then the directory's canonical path, the name the host reports for it.
class CurrentDirTest : public TempDirTest {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    std::string previous_;
};

}  // namespace test
