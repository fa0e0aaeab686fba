// The input and the image files on disk (native build): images are only
// ever created new, a file that holds fewer bytes than were written to it is
// a write error, and an input cut short while it is scanned ends the scan
// exactly where a reader of single bytes would see it end.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dialogue.h"
#include "file_io.h"
#include "files.h"
#include "reference_scanner.h"
#include "scan_harness.h"

namespace ixd {
namespace {

using testing::MemoryConsole;
using testing::ScanCase;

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
    DiskImages images_;
    const std::string data_ = std::string(1000, 'j');
    const unsigned char* bytes() const {
        return reinterpret_cast<const unsigned char*>(data_.data());
    }
};

TEST_F(FileIo, WritesAWholeNewFile) {
    ASSERT_TRUE(images_.create_image(path("page0000.jpg").c_str()));
    ASSERT_EQ(images_.write_image(bytes(), data_.size()), data_.size());
    EXPECT_TRUE(images_.close_image());
    EXPECT_EQ(contents(path("page0000.jpg")), data_);
}

TEST_F(FileIo, NeverOpensWhatIsAlreadyThere) {
    std::ofstream(path("target")) << "keep";
    ASSERT_EQ(symlink(path("target").c_str(), path("link.jpg").c_str()), 0);
    ASSERT_EQ(symlink(path("nowhere").c_str(), path("dangling.jpg").c_str()), 0);
    std::ofstream(path("file.jpg")) << "keep";
    ASSERT_EQ(mkdir(path("folder.jpg").c_str(), 0777), 0);
    for (const char* name : {"link.jpg", "dangling.jpg", "file.jpg", "folder.jpg"}) {
        EXPECT_FALSE(images_.create_image(path(name).c_str())) << name;
    }
    EXPECT_EQ(contents(path("target")), "keep");
    EXPECT_EQ(contents(path("file.jpg")), "keep");
    struct stat info;
    EXPECT_NE(lstat(path("nowhere").c_str(), &info), 0);
}

TEST_F(FileIo, StoredSizeShortOfTheBytesWrittenIsAWriteError) {
    ASSERT_TRUE(images_.create_image(path("page0000.jpg").c_str()));
    ASSERT_EQ(images_.write_image(bytes(), data_.size()), data_.size());
    // Another hand cuts the file, as a runtime that drops part of a write
    // and reports it complete would leave it.
    ASSERT_EQ(truncate(path("page0000.jpg").c_str(), 10), 0);
    EXPECT_FALSE(images_.close_image());
}

// The case is a file size limit: a write that it stops part-way reports
// what was stored, so that the progress lines for those bytes still print.
TEST_F(FileIo, AWriteStoppedPartWayReportsWhatWasStored) {
    // As ixd starts: a file size limit is a write error, not the end.
    signal(SIGXFSZ, SIG_IGN);
    rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limit = before;
    limit.rlim_cur = 600;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    ASSERT_TRUE(images_.create_image(path("page0000.jpg").c_str()));
    const std::size_t stored = images_.write_image(bytes(), data_.size());
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
    EXPECT_EQ(stored, 600u);
    EXPECT_TRUE(images_.close_image());
}

// Passes a scan's events to the dialogue, and cuts the input file short to
// `cut_to` bytes when the image `cut_after` is finished: the scan has then
// read no further than a window past that image's end keyword.
struct CuttingObserver final : ScanObserver {
    CuttingObserver(ScanDialogue& to, std::string file)
        : dialogue(to), input_path(std::move(file)) {}
    void progress(std::int64_t bytes_read, std::int64_t files_done) override {
        dialogue.progress(bytes_read, files_done);
        if (on_progress) {
            on_progress();
        }
    }
    void image_finished(const char* name, std::int64_t declared, std::int64_t written) override {
        dialogue.image_finished(name, declared, written);
        if (cut_after == name) {
            EXPECT_EQ(truncate(input_path.c_str(), static_cast<off_t>(cut_to)), 0);
        }
    }
    ScanDialogue& dialogue;
    std::string input_path;
    std::string cut_after;
    std::int64_t cut_to = -1;
    std::function<void()> on_progress;
};

class InputFile : public FileIo {
  protected:
    void SetUp() override {
        FileIo::SetUp();
        ASSERT_EQ(getcwd(previous_dir_, sizeof previous_dir_), previous_dir_);
        ASSERT_EQ(chdir(dir_.c_str()), 0);
        options_.mode = Mode::extract;
        options_.noask = true;
        options_.input_name = "input.pdf";
    }
    void TearDown() override {
        ASSERT_EQ(chdir(previous_dir_), 0);
        FileIo::TearDown();
    }
    // Scans `name` as the program does, with the cut that `observer` makes.
    ScanStatus scan(const char* name, CuttingObserver& observer) {
        FileInput file;
        EXPECT_TRUE(file.open(path(name).c_str()));
        InputSpans input(file);
        const ScanStatus status = extract_images(input, images_, observer, state_);
        if (status != ScanStatus::done) {
            finish_scan(console_, options_, status, state_);
        }
        return status;
    }
    ScanStatus scan(const std::string& input, CuttingObserver& observer) {
        std::ofstream(path("in.pdf"), std::ios::binary) << input;
        return scan("in.pdf", observer);
    }
    char previous_dir_[4096] = {};
    Options options_;
    MemoryConsole console_;
    ScanState state_;
};

// Images of a few sizes, each with a wrong /Length so that each one
// finishing shows, text between them, and a line end of each kind.
std::string images_and_text() {
    std::string pdf = "%PDF-1.4\n";
    const char* line_ends[] = {"\r\n", "\n", "\r"};
    for (int i = 0; i < 9; ++i) {
        const std::size_t size = 1000 + 150000 * static_cast<std::size_t>(i % 4);
        std::string data(size, static_cast<char>('a' + i));
        pdf += std::to_string(i + 1) + " 0 obj\n<< /Filter /DCTDecode /Length 7 >>\nstream" +
               line_ends[i % 3] + data + line_ends[(i + 1) % 3] + "endstream\nendobj\n" +
               std::string(20000 + 3000 * static_cast<std::size_t>(i), 't') + "\n";
    }
    return pdf + "%%EOF\n";
}

// However far ahead of the scan the file is cut, within a page, across
// pages or inside its last page, the result is what a reader of single
// bytes gives for the bytes up to the cut, followed by a read error: every
// image byte before the cut that has its window, every progress line up to
// the cut, nothing the file does not hold.
TEST_F(InputFile, CutShortAheadOfTheScanGivesWhatAByteReaderGives) {
    const std::string pdf = images_and_text();
    const std::int64_t size = static_cast<std::int64_t>(pdf.size());
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    // page0001.jpg ends at the line end before its endstream; finishing it,
    // the scan has read a window past that.
    const std::size_t second_end = pdf.find("endstream", pdf.find("endstream") + 1);
    const std::int64_t read_by_cut = static_cast<std::int64_t>(second_end) - 1 + window_size;
    const std::int64_t next_page = (read_by_cut / page + 1) * page;
    std::vector<std::int64_t> cuts = {
        read_by_cut, read_by_cut + 1, read_by_cut + 19, read_by_cut + 20, next_page - 1,
        next_page,   next_page + 1,   next_page * 3,    400000,           400019,
        size - 30,   size - 2810,     size - 20,        size - 1};
    for (std::size_t at = pdf.find("endstream", second_end + 1);
         at < pdf.size() && cuts.size() < 50; at = pdf.find("endstream", at + 1)) {
        // Around an end keyword: inside it, just after it, a window after it.
        for (std::int64_t delta : {-2, 0, 5, 9, 10, 28, 29}) {
            cuts.push_back(static_cast<std::int64_t>(at) + delta);
        }
    }
    for (const std::int64_t cut : cuts) {
        SCOPED_TRACE("cut to " + std::to_string(cut));
        const std::string run_dir = "run" + std::to_string(cut);
        ASSERT_EQ(mkdir(path(run_dir.c_str()).c_str(), 0777), 0);
        ASSERT_EQ(chdir(path(run_dir.c_str()).c_str()), 0);
        std::ofstream(path("in.pdf"), std::ios::binary) << pdf;
        console_.transcript.clear();
        state_ = ScanState{};
        ScanDialogue dialogue(console_, options_);
        CuttingObserver observer(dialogue, path("in.pdf"));
        observer.cut_after = "page0001.jpg";
        observer.cut_to = cut;
        const ScanStatus status = scan("in.pdf", observer);

        ScanCase expected_case;
        expected_case.input = pdf;
        expected_case.noask = true;
        expected_case.cut_to = cut;
        const auto expected = testing::run_scan(expected_case, testing::reference_extract_images);
        EXPECT_EQ(status, expected.status);
        EXPECT_EQ(state_.files_done, expected.state.files_done);
        EXPECT_EQ(state_.bytes_read, expected.state.bytes_read);
        // The reference's transcript begins with the scan's start.
        EXPECT_EQ("\n" + console_.transcript, expected.console.transcript);
        std::map<std::string, std::string> written;
        for (const auto& entry : std::filesystem::directory_iterator(".")) {
            const std::string name = entry.path().filename().string();
            if (name != "in.pdf") {
                written[name] = contents(name);
            }
        }
        EXPECT_EQ(written.size(), expected.images.files.size());
        for (const auto& [name, bytes] : expected.images.files) {
            EXPECT_EQ(written[name].size(), bytes.size()) << name;
            EXPECT_TRUE(written[name] == bytes) << name;
        }
        ASSERT_EQ(chdir(dir_.c_str()), 0);
    }
}

TEST_F(InputFile, GrownWhileScannedIsReadToItsNewEnd) {
    // The image's end keyword lies beyond the size the file had when opened.
    const std::string head = "<< /Filter /DCTDecode >>\nstream\n" + std::string(200000, 'j');
    ScanDialogue dialogue(console_, options_);
    CuttingObserver observer(dialogue, path("in.pdf"));
    observer.on_progress = [this] {
        std::ofstream(path("in.pdf"), std::ios::binary | std::ios::app) << "\nendstream\nendobj\n";
    };
    ASSERT_EQ(scan(head, observer), ScanStatus::done);
    EXPECT_EQ(state_.files_done, 1);
    EXPECT_EQ(contents(path("page0000.jpg")), std::string(200000, 'j'));
}

// A file that states more bytes than it holds, and goes on stating it,
// ends where its bytes end: that is no read error.
TEST_F(InputFile, AFileThatStatesMoreThanItHoldsEndsWhereItsBytesEnd) {
    const std::string name = "/sys/devices/system/cpu/online";
    const std::string held = contents(name);
    struct stat info;
    if (held.empty() || stat(name.c_str(), &info) != 0 ||
        info.st_size <= static_cast<off_t>(held.size())) {
        GTEST_SKIP() << name << " does not state more than it holds here";
    }
    FileInput file;
    ASSERT_TRUE(file.open(name.c_str()));
    InputSpans input(file);
    ScanDialogue dialogue(console_, options_);
    CuttingObserver observer(dialogue, name);
    EXPECT_EQ(extract_images(input, images_, observer, state_), ScanStatus::done);
    EXPECT_EQ(state_.bytes_read, static_cast<std::int64_t>(held.size()));
}

}  // namespace
}  // namespace ixd
