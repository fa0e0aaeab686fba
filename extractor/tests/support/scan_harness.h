// Runs a scanner on input in memory, the way the program runs it: image files
// go into a map, and what the console shows, with each pause marked, into
// one transcript. Shared by the unit tests and the fuzz checks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "dialogue.h"
#include "scanner.h"

namespace ixd::testing {

constexpr const char* pause_mark = "<pause>";

// One input and the faults to inject while it is scanned.
struct ScanCase {
    std::string input;
    bool noask = false;
    std::size_t max_read = SIZE_MAX;   // the most bytes one read returns
    std::size_t view_size = 0;         // the stride of views onto the input; 0: read only
    std::size_t grown_by = 0;          // bytes added after the views were sized
    std::int64_t fail_read_at = -1;    // a read starting at this offset fails
    int fail_create_of = -1;           // the n-th create (from 0) fails
    std::int64_t write_capacity = -1;  // total image bytes storable; -1: no limit
    bool fail_close = false;           // every close reports lost bytes
};

struct MemoryScanIo final : ScanIo {
    explicit MemoryScanIo(const ScanCase& scan_case) : faults(scan_case) {}

    InputViews input_views() override;
    // A copy of exactly the bytes asked for, so that a sanitizer catches a
    // read outside the view or from a view already released.
    const unsigned char* view_input(std::int64_t offset, std::size_t size) override;
    std::int64_t read_input(unsigned char* buffer, std::size_t capacity) override;
    bool create_image(const char* name) override;
    std::size_t write_image(const unsigned char* bytes, std::size_t count) override;
    bool close_image() override;

    ScanCase faults;
    std::size_t input_pos = 0;
    std::unique_ptr<unsigned char[]> view;
    std::map<std::string, std::string> files;
    std::string open_name;
    bool image_open = false;
    int creates = 0;
    std::int64_t stored = 0;
};

struct MemoryConsole final : Console {
    void print(const char* text) override { transcript += text; }
    void pause() override { transcript += pause_mark; }
    std::string transcript;
};

using Scanner = ScanStatus (*)(ScanIo&, ScanObserver&, ScanState&);

struct ScanOutcome {
    explicit ScanOutcome(const ScanCase& scan_case) : io(scan_case) {}
    ScanStatus status = ScanStatus::done;
    int exit_code = exit_ok;
    ScanState state;
    MemoryScanIo io;
    // The scan's start, its progress lines and warnings, and on a failure
    // the error and its pause; the summary is left out.
    MemoryConsole console;
};

// Scans scan_case.input with `scanner`.
ScanOutcome run_scan(const ScanCase& scan_case, Scanner scanner);

// The first way in which two runs of one case differ, or "" when they agree
// in everything observable: status, transcript, files, an image left open,
// and the state as far as the run got.
std::string describe_difference(const ScanOutcome& fast, const ScanOutcome& reference);

}  // namespace ixd::testing
