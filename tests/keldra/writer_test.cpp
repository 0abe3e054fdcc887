// writer_test.cpp - how the extraction pass puts a member on disk: its directory opened below
// the output directory without following a link, its file made under a temporary name and
// renamed into place, and nothing taken again by its name once it was opened but through a
// path checked anew.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "keldra/keldra.h"
#include "keldra/writer.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class Writer : public test::TempDirTest {
  protected:
    void SetUp() override {
        test::TempDirTest::SetUp();
        fs::create_directories(HostPath("out"));
        fs::create_directories(HostPath("outside"));
        lstrcpyA(output_directory, HostPath("out").c_str());
        open_output_base();
    }
    void TearDown() override {
        close_output_base();
        test::TempDirTest::TearDown();
    }

    // Writes data into a new temporary of the open member directory and commits it as name.
    bool write(const std::string& name, const std::string& data) {
        if (create_temporary(slot(), 0644) != ENTER_OK) {
            return false;
        }
        DWORD written = 0;
        WriteFile(slot().temporary.file, data.data(), static_cast<DWORD>(data.size()), &written,
                  nullptr);
        return commit_temporary(slot(), name.c_str(), 0);
    }

    static WriterSlot& slot() { return writer_slot(); }

    // The entries of the directory at path (the test's), sorted.
    std::vector<std::string> entries(const std::string& path) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(HostPath(path))) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// A member's directories are opened only when they are directories of the tree itself; what
// is missing is made.
TEST_F(Writer, MemberDirectoryOpensNoLink) {
    fs::create_directories(HostPath("out/real"));
    fs::create_directory_symlink("../outside", HostPath("out/link"));
    fs::create_directory_symlink("../../outside", HostPath("out/real/deep"));
    fs::create_symlink("../outside/none", HostPath("out/dangling"));
    test::write_file(HostPath("out/file"), "x");
    struct Case {
        const char* path;
        int8_t result;
        const char* where;  // where a file written there lands, below the test's directory
    };
    static const Case cases[] = {
        {"real\\new\\newer", ENTER_OK, "out/real/new/newer"},
        {"real", ENTER_OK, "out/real"},
        {"real\\new", ENTER_OK, "out/real/new"},
        {"", ENTER_OK, "out"},
        {"link", ENTER_LINK, nullptr},
        {"link\\sub", ENTER_LINK, nullptr},
        {"real\\deep\\sub", ENTER_LINK, nullptr},
        {"dangling\\sub", ENTER_LINK, nullptr},
        {"file\\sub", ENTER_NO_DIRECTORY, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(open_member_directory(slot(), c.path), c.result);
        if (c.where != nullptr) {
            ASSERT_TRUE(write("f.txt", c.path));
            EXPECT_EQ(test::read_file(HostPath(std::string(c.where) + "/f.txt")), c.path);
        }
        close_member_directory(slot());
    }
    EXPECT_TRUE(fs::is_empty(HostPath("outside"))) << "nothing made through a link";
}

// Regression: a directory once checked was taken again by its name, so that one renamed
// away and replaced by a link led the next file wherever the link pointed.
TEST_F(Writer, AnOpenDirectoryIsNotTakenAgainByItsName) {
    ASSERT_EQ(open_member_directory(slot(), "a\\b"), ENTER_OK);
    ASSERT_TRUE(write("first.txt", "1"));
    fs::rename(HostPath("out/a/b"), HostPath("out/a/moved"));
    fs::create_directory_symlink(HostPath("outside"), HostPath("out/a/b"));
    ASSERT_TRUE(write("second.txt", "2")) << "into the directory opened, wherever it is now";
    EXPECT_EQ(entries("out/a/moved"), (std::vector<std::string>{"first.txt", "second.txt"}));
    EXPECT_TRUE(fs::is_empty(HostPath("outside")));
    // The next member keeps the directory, but its path is taken again as its temporary is
    // made: it meets the link.
    EXPECT_EQ(open_member_directory(slot(), "a\\b"), ENTER_OK);
    EXPECT_EQ(create_temporary(slot(), 0644), ENTER_LINK);
    close_member_directory(slot());
    EXPECT_EQ(open_member_directory(slot(), "a\\b"), ENTER_LINK);
    close_member_directory(slot());
    EXPECT_TRUE(fs::is_empty(HostPath("outside")));
}

// A directory kept from the member before and swapped for another directory since: the next
// member goes into the one that now stands at the path.
TEST_F(Writer, AKeptDirectorySwappedForAnotherDirectoryIsOpenedAnew) {
    ASSERT_EQ(open_member_directory(slot(), "a"), ENTER_OK);
    ASSERT_TRUE(write("first.txt", "1"));
    fs::rename(HostPath("out/a"), HostPath("out/old"));
    fs::create_directory(HostPath("out/a"));
    ASSERT_EQ(open_member_directory(slot(), "a"), ENTER_OK);
    ASSERT_TRUE(write("second.txt", "2"));
    EXPECT_EQ(entries("out/a"), (std::vector<std::string>{"second.txt"}));
    EXPECT_EQ(entries("out/old"), (std::vector<std::string>{"first.txt"}));
    // And one that is gone is made again.
    fs::rename(HostPath("out/a"), HostPath("out/older"));
    ASSERT_EQ(open_member_directory(slot(), "a"), ENTER_OK);
    ASSERT_TRUE(write("third.txt", "3"));
    EXPECT_EQ(entries("out/a"), (std::vector<std::string>{"third.txt"}));
    close_member_directory(slot());
}

// The temporary replaces the file of the member's name only when committed; discarded, it
// goes and leaves that file as it was.
TEST_F(Writer, ATemporaryReplacesTheMembersFileOnlyWhenCommitted) {
    test::write_file(HostPath("out/keep.txt"), "precious");
    ::chmod(HostPath("out/keep.txt").c_str(), 0444);
    fs::create_symlink("../outside/victim.txt", HostPath("out/link.txt"));
    fs::create_directories(HostPath("out/dir"));
    ASSERT_EQ(open_member_directory(slot(), ""), ENTER_OK);
    ASSERT_EQ(create_temporary(slot(), 0644), ENTER_OK);
    ASSERT_EQ(entries("out").size(), 4u) << "the temporary beside the others";
    discard_temporary(slot());
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"dir", "keep.txt", "link.txt"}));
    EXPECT_EQ(test::read_file(HostPath("out/keep.txt")), "precious");

    // Committed, it replaces a read-only file and a link (without following it).
    ASSERT_TRUE(write("keep.txt", "new"));
    EXPECT_EQ(test::read_file(HostPath("out/keep.txt")), "new");
    ASSERT_TRUE(write("link.txt", "not through"));
    EXPECT_FALSE(fs::is_symlink(HostPath("out/link.txt")));
    EXPECT_TRUE(fs::is_empty(HostPath("outside")));

    // A directory of the name stays: the commit fails and the temporary stays to be
    // discarded.
    ASSERT_EQ(create_temporary(slot(), 0644), ENTER_OK);
    EXPECT_FALSE(commit_temporary(slot(), "dir", 0));
    discard_temporary(slot());
    EXPECT_EQ(entries("out"), (std::vector<std::string>{"dir", "keep.txt", "link.txt"}));
}

// The permission bits a temporary is made with are the member's, masked by the umask.
TEST_F(Writer, ATemporaryTakesTheBitsItIsMadeWith) {
    const mode_t mask = ::umask(027);
    ASSERT_EQ(open_member_directory(slot(), "bin"), ENTER_OK);
    ASSERT_EQ(create_temporary(slot(), 0755), ENTER_OK);
    ASSERT_TRUE(commit_temporary(slot(), "run.sh", 0));
    close_member_directory(slot());
    ::umask(mask);
    struct stat st {};
    ASSERT_EQ(::stat(HostPath("out/bin/run.sh").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
}

}  // namespace
