#include "dialogue.h"

#include <cstring>

namespace ixd {

namespace {

bool is_help_switch(const char* argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-h") == 0 ||
           std::strcmp(argument, "--help") == 0;
}

}  // namespace

Options parse_arguments(int argc, const char* const* argv) {
    Options options;
    if (argc < 2) {
        return options;
    }
    if (is_help_switch(argv[1])) {
        options.mode = Mode::help;
        return options;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        options.mode = Mode::version;
        return options;
    }
    options.mode = Mode::extract;
    options.input_name = argv[1];
    // The switch counts wherever it stands in the second argument.
    options.noask = argc >= 3 && std::strstr(argv[2], "/NOASK") != nullptr;
    return options;
}

void report_failure(Console& console, const NamedMessage& message, const char* name) {
    console.print(message.before);
    console.print(name);
    console.print(message.after);
    console.pause();
}

void ScanDialogue::progress(std::int64_t bytes_read, std::int64_t files_done) {
    console_.print(progress_line(bytes_read, files_done).text);
}

void ScanDialogue::image_finished(const char* image_name, std::int64_t declared_length,
                                  std::int64_t bytes_written) {
    if (bytes_written == declared_length) {
        return;
    }
    console_.print(length_warning(declared_length, bytes_written, image_name).text);
    if (!options_.noask) {
        console_.pause();
    }
}

int finish_scan(Console& console, const Options& options, ScanStatus status,
                const ScanState& state) {
    switch (status) {
        case ScanStatus::read_failed:
            report_failure(console, input_read_error, options.input_name);
            return exit_input_failed;
        case ScanStatus::create_failed:
            report_failure(console, image_create_error, state.image_name);
            return exit_output_failed;
        case ScanStatus::write_failed:
            report_failure(console, image_write_error, state.image_name);
            return exit_output_failed;
        case ScanStatus::done:
            break;
    }
    console.print(scan_summary(state.bytes_read, state.files_done).text);
    if (!options.noask) {
        console.pause();
    }
    return exit_ok;
}

}  // namespace ixd
