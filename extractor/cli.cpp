#include "cli.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform.h"
#include "scanner.h"

namespace ixd {

namespace {

constexpr const char* output_directory = "PDF_to_JPG_files";
constexpr std::size_t redirected_buffer_size = 16384;

bool console_output = false;

// Everything printed is visible at once on a console; redirected output
// leaves in buffer-sized pieces and at exit.
void setup_stdout() {
    console_output = stdout_is_console();
    std::setvbuf(stdout, nullptr, _IOFBF, redirected_buffer_size);
}

void print(const char* text) {
    std::fputs(text, stdout);
    if (console_output) {
        std::fflush(stdout);
    }
}

// Prints a message that ends in "Press any key to continue" and waits.
int fail(const char* message, const char* argument, int code) {
    std::printf(message, argument);
    if (console_output) {
        std::fflush(stdout);
    }
    wait_key();
    return code;
}

void show_usage() {
    print(
        "\nPDF to JPG - split PDF file to separate JPG files\n\n"
        "ixd pdf_file_name [/NOASK]\nExample: ixd test.pdf\n");
    print(
        "Result will appear in PDF_to_JPG_files subdirectory \n"
        "     as a set of PageXXXX.jpg files where XXXX starts from 0000\n");
    print(
        "Switch /NOASK skips warning (not error) messages and final message \n"
        "     without pressing any key\n\n");
    print("Press any key to continue\n");
    wait_key();
}

class FileScanIo final : public ScanIo {
  public:
    explicit FileScanIo(std::FILE* input) : input_(input) {}
    ~FileScanIo() {
        if (image_ != nullptr) {
            std::fclose(image_);
        }
    }

    std::int64_t read_input(unsigned char* buffer, std::size_t capacity) override {
        const std::size_t got = std::fread(buffer, 1, capacity, input_);
        if (got == 0 && std::ferror(input_)) {
            return -1;
        }
        return static_cast<std::int64_t>(got);
    }
    bool create_image(const char* name) override {
        image_ = create_output_file(name);
        image_size_ = 0;
        return image_ != nullptr;
    }
    bool write_image(const unsigned char* bytes, std::size_t count) override {
        image_size_ += static_cast<std::int64_t>(count);
        return std::fwrite(bytes, 1, count, image_) == count;
    }
    // Fails when the file holds fewer bytes than were written to it, even
    // where the runtime took a short write for a complete one.
    bool close_image() override {
        const bool stored = std::fflush(image_) == 0 && stored_size(image_) == image_size_;
        const int result = std::fclose(image_);
        image_ = nullptr;
        return stored && result == 0;
    }
    void print(const char* text) override { ixd::print(text); }
    void pause() override { wait_key(); }

  private:
    std::FILE* input_;
    std::FILE* image_ = nullptr;
    std::int64_t image_size_ = 0;  // bytes handed to the open image file
};

int scan(std::FILE* input, const char* input_name, bool noask) {
    static ScanState state;
    state.noask = noask ? 1 : 0;
    FileScanIo io(input);
    const ScanStatus status = extract_images(io, state);
    if (status == ScanStatus::output_failed) {
        return exit_output_failed;
    }
    if (status == ScanStatus::read_failed) {
        return fail("\nIXD ERROR     Error reading input PDF %s\nPress any key to continue\n",
                    input_name, exit_input_failed);
    }
    char summary[128];
    std::snprintf(summary, sizeof summary,
                  "\n Bytes read %" PRId64 "\n Files extracted %" PRId64
                  "\nPress any key to continue\n",
                  state.bytes_read, state.files_done);
    print(summary);
    if (!state.noask) {
        wait_key();
    }
    return exit_ok;
}

int run_with_console(int argc, char** argv) {
    if (argc < 2) {
        show_usage();
        return exit_ok;
    }
    const char* input_name = argv[1];
    std::FILE* input = std::fopen(input_name, "rb");
    if (input == nullptr) {
        return fail("\nIXD ERROR     Error opening input PDF %s\nPress any key to continue\n",
                    input_name, exit_input_failed);
    }
    if (!make_directory(output_directory)) {
        return fail(
            "IXD ERROR     Could not create directory %s. (Already exists?)\n"
            "Press any key to continue \n",
            output_directory, exit_directory_failed);
    }
    // Image files go into the new directory or nowhere.
    if (!change_directory(output_directory)) {
        return fail("IXD ERROR     Could not enter directory %s\nPress any key to continue \n",
                    output_directory, exit_directory_failed);
    }
    const bool noask = argc >= 3 && std::strstr(argv[2], "/NOASK") != nullptr;
    const int code = scan(input, input_name, noask);
    std::fclose(input);
    return code;
}

}  // namespace

int run(int argc, char** argv) {
    open_console_input();
    setup_stdout();
    const int code = run_with_console(argc, argv);
    std::fflush(stdout);
    close_console_input();
    return code;
}

}  // namespace ixd
