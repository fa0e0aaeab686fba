// The image files on disk (native build): only ever created new, and a file
// that holds fewer bytes than were written to it is a write error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "file_io.h"
#include "platform.h"

namespace ixd {
namespace {

class FileIo : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/ixd-file-io-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const char* name) const { return dir_ + "/" + name; }
    static std::string contents(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string dir_;
    FileScanIo io_{-1};
    const std::string data_ = std::string(1000, 'j');
    const unsigned char* bytes() const {
        return reinterpret_cast<const unsigned char*>(data_.data());
    }
};

TEST_F(FileIo, WritesAWholeNewFile) {
    ASSERT_TRUE(io_.create_image(path("page0000.jpg").c_str()));
    ASSERT_TRUE(io_.write_image(bytes(), data_.size()));
    EXPECT_TRUE(io_.close_image());
    EXPECT_EQ(contents(path("page0000.jpg")), data_);
}

TEST_F(FileIo, NeverOpensWhatIsAlreadyThere) {
    std::ofstream(path("target")) << "keep";
    ASSERT_EQ(symlink(path("target").c_str(), path("link.jpg").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling.jpg").c_str()), 0);
    std::ofstream(path("file.jpg")) << "keep";
    ASSERT_EQ(mkdir(path("folder.jpg").c_str(), 0777), 0);
    for (const char* name : {"link.jpg", "dangling.jpg", "file.jpg", "folder.jpg"}) {
        EXPECT_FALSE(io_.create_image(path(name).c_str())) << name;
    }
    EXPECT_EQ(contents(path("target")), "keep");
    EXPECT_EQ(contents(path("file.jpg")), "keep");
    struct stat info;
    EXPECT_NE(lstat(path("nowhere").c_str(), &info), 0);
}

TEST_F(FileIo, StoredSizeShortOfTheBytesWrittenIsAWriteError) {
    ASSERT_TRUE(io_.create_image(path("page0000.jpg").c_str()));
    ASSERT_TRUE(io_.write_image(bytes(), data_.size()));
    // Another hand cuts the file, as a runtime that drops part of a write
    // and reports it complete would leave it.
    ASSERT_EQ(truncate(path("page0000.jpg").c_str(), 10), 0);
    EXPECT_FALSE(io_.close_image());
}

}  // namespace
}  // namespace ixd
