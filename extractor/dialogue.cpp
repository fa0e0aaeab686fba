/*
 * Turns the command line into Options, prints usage, help or version text, and reports on a scan
 * through ScanDialogue's progress and length warnings. After the input is opened and the scan is
 * run, every path ends in finish_run: early failures pass an Outcome with empty totals, and
 * finish_scan maps a scan's ScanStatus and ScanState into the same call. Failures always pause.
 * The closing summary and length warnings pause only without /NOASK.
 */
#include "dialogue.h"

#include <cstring>

namespace ixd {

namespace {

// Each spelling is compared whole, so "-help" or "/?x" is taken as an input name.
bool is_help_switch(const char* argument) {
    return std::strcmp(argument, "/?") == 0 || std::strcmp(argument, "-h") == 0 ||
           std::strcmp(argument, "--help") == 0;
}

// The prompt after a message, and the pause it announces where `waits`; it
// stands there either way.
void prompt(Console& console, const char* prompt_text, bool waits) {
    console.print(prompt_text);
    if (waits) {
        console.pause();
    }
}

// Prints the message with `name` between its halves, then the prompt, and
// pauses whatever /NOASK says.
void report_failure(Console& console, const NamedMessage& message, const char* name) {
    console.print(message.before);
    console.print(name);
    console.print(message.after);
    prompt(console, press_any_key, true);
}

void report_directory_failure(Console& console, const char* message) {
    console.print(message);
    prompt(console, press_any_key_after_blank, true);
}

// Only done falls through to scanned; each failure status has its own outcome.
Outcome outcome_of(ScanStatus status) {
    switch (status) {
        case ScanStatus::read_failed:
            return Outcome::input_not_read;
        case ScanStatus::create_failed:
            return Outcome::image_not_created;
        case ScanStatus::write_failed:
            return Outcome::image_not_written;
        case ScanStatus::done:
            break;
    }
    return Outcome::scanned;
}

RunTotals totals_of(const ScanState& state) {
    return RunTotals{state.bytes_read, state.files_done, state.image_name};
}

}  // namespace

Options parse_arguments(int argc, const char* const* argv) {
    Options options;
    // With no argument past the program's name, the default Options come back unchanged.
    if (argc < 2) {
        return options;
    }
    // Help and version count only as the first argument; anything else there becomes the input
    // name.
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
    // Only the second argument is looked at; any after it are ignored.
    if (argc >= 3) {
        options.switch_argument = argv[2];
        // The switch counts wherever it stands in the second argument.
        options.noask = std::strstr(argv[2], "/NOASK") != nullptr;
    }
    return options;
}

// Only usage pauses; help and version print and return, and extract prints nothing here; every
// mode exits with exit_ok.
int show_information(Console& console, Mode mode) {
    switch (mode) {
        case Mode::usage:
            console.print(usage_text);
            prompt(console, press_any_key, true);
            break;
        case Mode::help:
            console.print(usage_text);
            break;
        case Mode::version:
            console.print(version_text);
            break;
        case Mode::extract:
            break;
    }
    return exit_ok;
}

void ScanDialogue::progress(std::int64_t bytes_read, std::int64_t files_done) {
    console_.print(progress_line(bytes_read, files_done).text);
}

void ScanDialogue::image_finished(const char* image_name, std::int64_t declared_length,
                                  std::int64_t bytes_written) {
    // A matching length is silent. For example, a declared length of 1000 with 800 bytes written
    // prints the warning with both numbers and the name, then pauses unless /NOASK was given.
    if (bytes_written == declared_length) {
        return;
    }
    console_.print(length_warning(declared_length, bytes_written, image_name).text);
    prompt(console_, press_any_key, !options_.noask);
}

// Image failures name totals.image_name, input failures the input's name, and directory failures
// no name. Only the scanned outcome prints the summary of bytes read and files done.
int finish_run(Console& console, const Options& options, Outcome outcome, const RunTotals& totals) {
    switch (outcome) {
        case Outcome::input_not_opened:
            report_failure(console, input_open_error, options.input_name);
            return exit_input_failed;
        case Outcome::directory_not_created:
            report_directory_failure(console, directory_create_error);
            return exit_directory_failed;
        case Outcome::directory_not_entered:
            report_directory_failure(console, directory_enter_error);
            return exit_directory_failed;
        case Outcome::input_not_read:
            report_failure(console, input_read_error, options.input_name);
            return exit_input_failed;
        case Outcome::image_not_created:
            report_failure(console, image_create_error, totals.image_name);
            return exit_output_failed;
        case Outcome::image_not_written:
            report_failure(console, image_write_error, totals.image_name);
            return exit_output_failed;
        case Outcome::scanned:
            break;
    }
    console.print(scan_summary(totals.bytes_read, totals.files_done).text);
    prompt(console, press_any_key, !options.noask);
    return exit_ok;
}

int finish_scan(Console& console, const Options& options, ScanStatus status,
                const ScanState& state) {
    return finish_run(console, options, outcome_of(status), totals_of(state));
}

}  // namespace ixd
