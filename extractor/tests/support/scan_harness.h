// Runs a scanner on input in memory, the way the program runs it: image files
// go into a map, and what the console shows, with each pause marked, into
// one transcript. Shared by the unit tests and the fuzz checks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "dialogue.h"
#include "input.h"
#include "scanner.h"

namespace ixd::testing {

constexpr const char* pause_mark = "<pause>";

// One input and the faults to inject while it is scanned.
struct ScanCase {
    std::string input;
    bool noask = false;
    std::size_t max_read = SIZE_MAX;  // the most bytes one read returns
    std::size_t stride = 0;           // the distance between views onto the input; 0: read only
    std::size_t grown_by = 0;         // bytes added after the input was sized
    std::int64_t fail_read_at = -1;   // a read starting at this offset fails
    // The input holds only this many bytes, fewer than its size, once it
    // has been sized (not with grown_by): a view shows zeros after them to
    // the end of their page, and past that page bytes that a fault would
    // have kept the scanner from seeing.
    std::int64_t cut_to = -1;
    std::int64_t write_piece = 256 * 1024;  // the most image bytes written at once
    int fail_create_of = -1;                // the n-th create (from 0) fails
    std::int64_t write_capacity = -1;       // total image bytes storable; -1: no limit
    bool fail_close = false;                // every close reports lost bytes
};

// The page of a view of a cut input: how far its zeros reach.
constexpr std::int64_t cut_page_size = 64;

// The input of a ScanCase as the program's file.
struct MemoryInput final : InputDevice {
    explicit MemoryInput(const ScanCase& scan_case) : faults(scan_case) {}

    std::int64_t regular_size() override;
    std::size_t view_stride() override { return faults.stride; }
    // A copy of exactly the bytes asked for, so that a sanitizer catches a
    // read outside the view or from a view already released.
    const unsigned char* map_view(std::int64_t offset, std::size_t size) override;
    void release_view() override { view.reset(); }
    bool seek(std::int64_t offset) override;
    std::int64_t read(unsigned char* buffer, std::size_t capacity) override;
    bool run_guarded(void (*body)(void*), void* context) override;

    const ScanCase& faults;
    bool sized = false;
    std::int64_t position = 0;
    std::unique_ptr<unsigned char[]> view;
};

struct MemoryImages final : ImageFiles {
    explicit MemoryImages(const ScanCase& scan_case) : faults(scan_case) {}

    bool create_image(const char* name) override;
    std::size_t write_image(const unsigned char* bytes, std::size_t count) override;
    bool trim_image(std::int64_t size) override;
    bool close_image() override;
    std::int64_t write_piece_size() const override { return faults.write_piece; }

    const ScanCase& faults;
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

using Scanner = ScanStatus (*)(const ScanCase&, ImageFiles&, ScanObserver&, ScanState&);

// The program's scanner over a MemoryInput.
ScanStatus scan_in_memory(const ScanCase& scan_case, ImageFiles& images, ScanObserver& observer,
                          ScanState& state);

struct ScanOutcome {
    explicit ScanOutcome(const ScanCase& scan_case) : images(scan_case) {}
    ScanStatus status = ScanStatus::done;
    int exit_code = exit_ok;
    ScanState state;
    MemoryImages images;
    // The scan's start, its progress lines and warnings, and on a failure
    // the error and its pause; the summary is left out.
    MemoryConsole console;
};

// Scans scan_case.input with `scanner`.
ScanOutcome run_scan(const ScanCase& scan_case, Scanner scanner = scan_in_memory);

// The first way in which two runs of one case differ, or "" when they agree
// in everything observable: status, transcript, files, an image left open,
// and the state as far as the run got.
std::string describe_difference(const ScanOutcome& fast, const ScanOutcome& reference);

}  // namespace ixd::testing
