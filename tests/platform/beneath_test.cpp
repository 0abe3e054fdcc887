// beneath_test.cpp - directories opened below a directory without following a link.
#include "platform/posix/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class Beneath : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        fs::create_directories(Root() / "a" / "b");
        fs::create_directories(Root() / "outside");
        fs::create_symlink("../outside", Root() / "a" / "link");
        fs::create_symlink("a", Root() / "alink");
        std::FILE* f = std::fopen((Root() / "a" / "file").c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        base_ = ::open(Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(base_, 0);
    }
    void TearDown() override {
        ::close(base_);
        test::TempDirTest::TearDown();
    }
    fs::path Root() const { return fs::path(HostPath("root")); }

    int base_ = -1;
};

TEST_F(Beneath, OpensMakesOrRefusesEachPath) {
    struct Case {
        const char* path;
        bool create;
        int error;             // 0: opened
        const char* made;      // a directory that exists afterwards, or nullptr
        const char* not_made;  // one that must not, or nullptr
    };
    static const Case cases[] = {
        {"", false, 0, nullptr, nullptr},
        {"a/b", false, 0, nullptr, nullptr},
        {"a/b/c/d", false, ENOENT, nullptr, "a/b/c"},
        {"a/b/c/d", true, 0, "a/b/c/d", nullptr},
        {"new", true, 0, "new", nullptr},
        // A link is never followed, neither at the end nor on the way, and nothing is made
        // behind it.
        {"a/link", false, ELOOP, nullptr, nullptr},
        {"a/link/x", true, ELOOP, nullptr, "outside/x"},
        {"alink/b", true, ELOOP, nullptr, nullptr},
        {"a/file", true, ENOTDIR, nullptr, nullptr},
        {"a/file/x", true, ENOTDIR, nullptr, nullptr},
        // Names that could leave the directory are the callers' to remove; here they fail.
        {"a/../outside", false, EINVAL, nullptr, nullptr},
        {"./a", false, EINVAL, nullptr, nullptr},
        {"a//b", false, EINVAL, nullptr, nullptr},
        {"/tmp", false, EINVAL, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path + std::string(c.create ? " (create)" : ""));
        errno = 0;
        const int fd = posix::OpenDirectoryBeneath(base_, c.path, std::strlen(c.path), c.create);
        if (c.error == 0) {
            EXPECT_GE(fd, 0) << std::strerror(errno);
        } else {
            EXPECT_EQ(fd, -1);
            // A link at the end of the path may also be reported as not a directory.
            if (c.error == ELOOP) {
                EXPECT_TRUE(errno == ELOOP || errno == ENOTDIR) << std::strerror(errno);
            } else {
                EXPECT_EQ(errno, c.error) << std::strerror(errno);
            }
        }
        if (fd >= 0)
            ::close(fd);
        if (c.made != nullptr) {
            EXPECT_TRUE(fs::is_directory(Root() / c.made));
        }
        if (c.not_made != nullptr) {
            EXPECT_FALSE(fs::exists(Root() / c.not_made));
        }
    }
}

// The handle is of the directory that was there when it was opened: a file created relative
// to it lands there, even when that directory is moved away and a link put in its place.
TEST_F(Beneath, AHandleStaysWithItsDirectoryWhenTheTreeChanges) {
    const int dir = posix::OpenDirectoryBeneath(base_, "a/b", 3, false);
    ASSERT_GE(dir, 0);
    fs::rename(Root() / "a" / "b", Root() / "a" / "moved");
    fs::create_symlink("../outside", Root() / "a" / "b");
    const int file = ::openat(dir, "f", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    ASSERT_GE(file, 0);
    ::close(file);
    ::close(dir);
    EXPECT_TRUE(fs::exists(Root() / "a" / "moved" / "f"));
    EXPECT_FALSE(fs::exists(Root() / "outside" / "f"));
    // Opened again, the path now leads through the link and is refused.
    EXPECT_EQ(posix::OpenDirectoryBeneath(base_, "a/b", 3, true), -1);
}

}  // namespace
