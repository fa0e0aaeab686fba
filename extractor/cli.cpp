#include "cli.h"

#include "console.h"
#include "dialogue.h"
#include "file_io.h"
#include "files.h"
#include "messages.h"

namespace ixd {

namespace {

// Standard output as the dialogue's console. Writing it is best effort:
// once a write fails (a closed pipe, a full disk) the rest is dropped, and
// the extraction goes on regardless.
class StdoutConsole final : public Console {
  public:
    StdoutConsole() { open_standard_output(); }
    ~StdoutConsole() {
        if (!lost_) {
            flush_standard_output();
        }
    }
    StdoutConsole(const StdoutConsole&) = delete;
    StdoutConsole& operator=(const StdoutConsole&) = delete;

    void print(const char* text) override {
        if (!lost_) {
            lost_ = !write_standard_output(text);
        }
    }
    void pause() override { wait_key(); }

  private:
    bool lost_ = false;
};

// The arguments that the extraction reads: the input's name and the switch.
bool used_arguments_are_exact(const Options& options) {
    return argument_is_exact(1, options.input_name) &&
           (options.switch_argument == nullptr || argument_is_exact(2, options.switch_argument));
}

int extract(Console& console, const Options& options) {
    FileInput input;
    if (!used_arguments_are_exact(options) || !input.open(options.input_name)) {
        return finish_run(console, options, Outcome::input_not_opened, RunTotals{});
    }
    // Sized now: a file that later ends before this size was cut short.
    InputSpans spans(input);
    if (!make_directory(output_directory)) {
        return finish_run(console, options, Outcome::directory_not_created, RunTotals{});
    }
    // Image files go into the new directory or nowhere.
    if (!enter_directory(output_directory)) {
        return finish_run(console, options, Outcome::directory_not_entered, RunTotals{});
    }
    ScanDialogue dialogue(console, options);
    console.print(scan_start);
    DiskImages images;
    ScanState state;
    const ScanStatus status = extract_images(spans, images, dialogue, state);
    return finish_scan(console, options, status, state);
}

int run_with_console(Console& console, const Options& options) {
    if (options.mode != Mode::extract) {
        return show_information(console, options.mode);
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
