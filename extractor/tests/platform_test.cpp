// The platform layer's folder calls (native): the output folder is entered
// only as itself, never through a link that stands in its place, even with
// no descriptor to spare.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "files.h"

namespace ixd {
namespace {

std::string current_folder() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) != nullptr ? path : "";
}

class EnterDirectory : public ::testing::Test {
  protected:
    void SetUp() override {
        started_in_ = current_folder();
        char pattern[] = "/tmp/ixd-platform-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        dir_ = current_folder();  // as the system spells it
        ASSERT_EQ(mkdir("elsewhere", 0777), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(started_in_.c_str()), 0);
        std::system(("chmod -R u+rwx '" + dir_ + "'; rm -rf '" + dir_ + "'").c_str());
    }

    std::string started_in_;
    std::string dir_;
};

TEST_F(EnterDirectory, EntersTheFolderItMade) {
    ASSERT_TRUE(make_directory("out"));
    EXPECT_FALSE(make_directory("out"));
    ASSERT_TRUE(enter_directory("out"));
    EXPECT_EQ(current_folder(), dir_ + "/out");
}

TEST_F(EnterDirectory, NeverFollowsWhatStandsInPlaceOfTheFolder) {
    std::ofstream("file") << "x";
    ASSERT_EQ(symlink("elsewhere", "link to folder"), 0);
    ASSERT_EQ(symlink("file", "link to file"), 0);
    ASSERT_EQ(symlink("nowhere", "dangling link"), 0);
    for (const char* name :
         {"link to folder", "link to file", "dangling link", "file", "missing"}) {
        EXPECT_FALSE(enter_directory(name)) << name;
        EXPECT_EQ(current_folder(), dir_) << name;
    }
}

// With every descriptor taken, the folder is entered by name and checked
// afterwards; a link is refused all the same.
TEST_F(EnterDirectory, WithNoDescriptorToSpare) {
    ASSERT_EQ(symlink("elsewhere", "link"), 0);
    ASSERT_EQ(mkdir("out", 0777), 0);
    rlimit limit;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    rlimit few = limit;
    few.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &few), 0);
    std::vector<int> taken;
    for (int descriptor; (descriptor = dup(STDERR_FILENO)) >= 0;) {
        taken.push_back(descriptor);
    }
    const bool link_entered = enter_directory("link");
    const std::string after_link = current_folder();
    const bool folder_entered = enter_directory("out");
    const std::string after_folder = current_folder();
    for (const int descriptor : taken) {
        close(descriptor);
    }
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_FALSE(taken.empty());
    EXPECT_FALSE(link_entered);
    EXPECT_EQ(after_link, dir_);
    EXPECT_TRUE(folder_entered);
    EXPECT_EQ(after_folder, dir_ + "/out");
}

// A folder that may be entered and written but not listed, as umask 0477
// makes it (mode -wx).
TEST_F(EnterDirectory, NeedsNoPermissionToListTheFolder) {
    if (geteuid() == 0) {
        GTEST_SKIP() << "root may list any folder";
    }
    ASSERT_EQ(mkdir("out", 0300), 0);
    ASSERT_TRUE(enter_directory("out"));
    EXPECT_EQ(current_folder(), dir_ + "/out");
}

}  // namespace
}  // namespace ixd
