#include "cli.h"

#include <cstdio>

#include "dialogue.h"
#include "file_io.h"
#include "messages.h"
#include "platform.h"

namespace ixd {

namespace {

constexpr const char* output_directory = "PDF_to_JPG_files";
constexpr std::size_t redirected_buffer_size = 16384;

// Standard output: visible at once on a console; when redirected it leaves
// in buffer-sized pieces and at exit. Writing it is best effort: once a
// write fails (a closed pipe, a full disk) the rest is dropped, and the
// extraction goes on regardless.
class StdoutConsole final : public Console {
  public:
    StdoutConsole() : on_console_(stdout_is_console()) {
        std::setvbuf(stdout, nullptr, _IOFBF, redirected_buffer_size);
    }
    ~StdoutConsole() {
        if (!lost_) {
            std::fflush(stdout);
        }
    }
    StdoutConsole(const StdoutConsole&) = delete;
    StdoutConsole& operator=(const StdoutConsole&) = delete;

    void print(const char* text) override {
        if (lost_) {
            return;
        }
        if (on_console_) {
            lost_ = !write_console(text);
            return;
        }
        std::fputs(text, stdout);
        lost_ = std::ferror(stdout) != 0;
    }
    void pause() override { wait_key(); }

  private:
    bool on_console_;
    bool lost_ = false;
};

int show_usage(Console& console) {
    console.print(usage_text);
    console.print(press_any_key);
    console.pause();
    return exit_ok;
}

int extract(Console& console, const Options& options) {
    FileScanIo io;
    if (!arguments_are_exact() || !io.open_input(options.input_name)) {
        report_failure(console, input_open_error, options.input_name);
        return exit_input_failed;
    }
    if (!make_directory(output_directory)) {
        console.print(directory_create_error);
        console.pause();
        return exit_directory_failed;
    }
    // Image files go into the new directory or nowhere.
    if (!enter_directory(output_directory)) {
        console.print(directory_enter_error);
        console.pause();
        return exit_directory_failed;
    }
    ScanState state;
    ScanDialogue dialogue(console, options);
    console.print(scan_start);
    const ScanStatus status = extract_images_from_file(io, dialogue, state);
    return finish_scan(console, options, status, state);
}

int run_with_console(Console& console, const Options& options) {
    switch (options.mode) {
        case Mode::usage:
            return show_usage(console);
        case Mode::help:
            console.print(usage_text);
            return exit_ok;
        case Mode::version:
            console.print(version_text);
            return exit_ok;
        case Mode::extract:
            break;
    }
    return extract(console, options);
}

}  // namespace

int run(int argc, char** argv) {
    prepare_process();
    open_console_input();
    int code = exit_ok;
    {
        StdoutConsole console;
        code = run_with_console(console, parse_arguments(argc, argv));
    }
    close_console_input();
    return code;
}

}  // namespace ixd
