// The extractor's side of the console: its options, and what it prints and
// when it pauses for each thing the scanner reports. No platform in here;
// the console itself is passed in.
#pragma once

#include <cstdint>

#include "messages.h"
#include "scanner.h"

namespace ixd {

enum ExitCode : int {
    exit_ok = 0,                // usage, help or version shown, or the input scanned to its end
    exit_input_failed = 1,      // the input cannot be opened or read
    exit_directory_failed = 2,  // the output directory cannot be created or entered
    exit_output_failed = 3,     // an image file cannot be created, written or closed
};

enum class Mode { usage, help, version, extract };

struct Options {
    Mode mode = Mode::usage;
    const char* input_name = nullptr;       // the first argument
    const char* switch_argument = nullptr;  // the second argument, where there is one
    bool noask = false;                     // no pause after warnings and after the summary
};

// ixd pdf_file_name [/NOASK]; a first argument /?, -h, --help or --version
// asks for help or the version instead.
Options parse_arguments(int argc, const char* const* argv);

struct Console {
    virtual void print(const char* text) = 0;
    // Waits for a key; returns at once where there is no console.
    virtual void pause() = 0;

  protected:
    ~Console() = default;
};

// Progress lines and length warnings while the scan runs.
class ScanDialogue final : public ScanObserver {
  public:
    ScanDialogue(Console& console, const Options& options) : console_(console), options_(options) {}
    void progress(std::int64_t bytes_read, std::int64_t files_done) override;
    void image_finished(const char* image_name, std::int64_t declared_length,
                        std::int64_t bytes_written) override;

  private:
    Console& console_;
    const Options& options_;
};

// The usage screen with its pause, the help text or the version.
int show_information(Console& console, Mode mode);

// How an extraction ended: stopped before its scan, or by the scan.
enum class Outcome {
    input_not_opened,
    directory_not_created,
    directory_not_entered,
    input_not_read,
    image_not_created,
    image_not_written,
    scanned,
};

// What a run's closing message reports: the summary's two counts, and the
// image a failure names.
struct RunTotals {
    std::int64_t bytes_read = 0;
    std::int64_t files_done = 0;
    const char* image_name = "";
};

// The one place that turns how an extraction ended into its message (the
// summary, or the failure), its pause and its exit code.
int finish_run(Console& console, const Options& options, Outcome outcome, const RunTotals& totals);

// finish_run for the scan's own status.
int finish_scan(Console& console, const Options& options, ScanStatus status,
                const ScanState& state);

}  // namespace ixd
