// The image files on disk (native build): only ever created new, and a file
// that holds fewer bytes than were written to it is a write error.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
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
    FileScanIo io_;
    const std::string data_ = std::string(1000, 'j');
    const unsigned char* bytes() const {
        return reinterpret_cast<const unsigned char*>(data_.data());
    }
};

TEST_F(FileIo, WritesAWholeNewFile) {
    ASSERT_TRUE(io_.create_image(path("page0000.jpg").c_str()));
    ASSERT_EQ(io_.write_image(bytes(), data_.size()), data_.size());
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
    ASSERT_EQ(io_.write_image(bytes(), data_.size()), data_.size());
    // Another hand cuts the file, as a runtime that drops part of a write
    // and reports it complete would leave it.
    ASSERT_EQ(truncate(path("page0000.jpg").c_str(), 10), 0);
    EXPECT_FALSE(io_.close_image());
}

// Calls `on_progress` at each progress point of a scan.
struct ProgressHook final : ScanObserver {
    void progress(std::int64_t bytes_read, std::int64_t) override { on_progress(bytes_read); }
    void image_finished(const char*, std::int64_t, std::int64_t) override {}
    std::function<void(std::int64_t)> on_progress;
};

// One image of `data_size` bytes and some text after it.
std::string pdf_with_image(std::size_t data_size) {
    return "%PDF-1.4\n<< /Filter /DCTDecode >>\nstream\n" + std::string(data_size, 'j') +
           "\nendstream\n" + std::string(500000, 't') + "\n%%EOF\n";
}

class InputFile : public FileIo {
  protected:
    void SetUp() override {
        FileIo::SetUp();
        ASSERT_EQ(getcwd(previous_dir_, sizeof previous_dir_), previous_dir_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
    void TearDown() override {
        ASSERT_EQ(chdir(previous_dir_), 0);
        FileIo::TearDown();
    }
    ScanStatus scan(const std::string& input, ProgressHook& hook) {
        std::ofstream(path("in.pdf"), std::ios::binary) << input;
        EXPECT_TRUE(io_.open_input(path("in.pdf").c_str()));
        return extract_images_from_file(io_, hook, state_);
    }
    char previous_dir_[4096] = {};
    ScanState state_;
};

TEST_F(InputFile, CutShortWhileViewedIsAReadError) {
    // The file loses its end while the text after the first image is scanned.
    ProgressHook hook;
    hook.on_progress = [this](std::int64_t) {
        ASSERT_EQ(truncate(path("in.pdf").c_str(), 150000), 0);
    };
    EXPECT_EQ(scan(pdf_with_image(1000) + pdf_with_image(3000000), hook), ScanStatus::read_failed);
    EXPECT_EQ(state_.files_done, 1);
    EXPECT_EQ(contents(path("page0000.jpg")), std::string(1000, 'j'));
}

TEST_F(InputFile, CutShortWhileReadIsAReadError) {
    std::ofstream(path("in.pdf"), std::ios::binary) << std::string(100000, 'x');
    ASSERT_TRUE(io_.open_input(path("in.pdf").c_str()));
    unsigned char buffer[4096];
    ASSERT_EQ(io_.read_input(buffer, sizeof buffer), 4096);
    ASSERT_EQ(truncate(path("in.pdf").c_str(), 8192), 0);
    std::int64_t got;
    while ((got = io_.read_input(buffer, sizeof buffer)) > 0) {
    }
    EXPECT_EQ(got, -1);
}

TEST_F(InputFile, GrownWhileScannedIsReadToItsNewEnd) {
    // The image's end keyword lies beyond the size the file had when opened.
    const std::string head = "<< /Filter /DCTDecode >>\nstream\n" + std::string(200000, 'j');
    ProgressHook hook;
    hook.on_progress = [this](std::int64_t) {
        std::ofstream(path("in.pdf"), std::ios::binary | std::ios::app) << "\nendstream\nendobj\n";
    };
    ASSERT_EQ(scan(head, hook), ScanStatus::done);
    EXPECT_EQ(state_.files_done, 1);
    EXPECT_EQ(contents(path("page0000.jpg")), std::string(200000, 'j'));
}

}  // namespace
}  // namespace ixd
