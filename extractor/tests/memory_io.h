// In-memory ScanIo for tests: input from a string, image files in a map, and
// everything printed, with each pause marked, in one transcript.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

#include "scanner.h"

namespace ixd::testing {

constexpr const char* pause_mark = "<pause>";

struct MemoryScanIo final : ScanIo {
    std::string input;
    std::size_t input_pos = 0;
    std::size_t max_read = SIZE_MAX;   // the most bytes one read returns
    std::int64_t fail_read_at = -1;    // a read starting at this offset fails
    int fail_create_of = -1;           // the n-th create (from 0) fails
    std::int64_t write_capacity = -1;  // total image bytes storable; -1: no limit
    bool fail_close = false;

    std::map<std::string, std::string> files;
    std::string transcript;
    std::string open_name;
    bool image_open = false;
    int creates = 0;
    std::int64_t stored = 0;

    std::int64_t read_input(unsigned char* buffer, std::size_t capacity) override {
        if (fail_read_at >= 0 && input_pos >= static_cast<std::size_t>(fail_read_at)) {
            return -1;
        }
        std::size_t n = std::min({capacity, max_read, input.size() - input_pos});
        if (fail_read_at >= 0) {
            n = std::min(n, static_cast<std::size_t>(fail_read_at) - input_pos);
        }
        std::memcpy(buffer, input.data() + input_pos, n);
        input_pos += n;
        return static_cast<std::int64_t>(n);
    }
    bool create_image(const char* name) override {
        if (creates++ == fail_create_of) {
            return false;
        }
        open_name = name;
        files[open_name].clear();
        image_open = true;
        return true;
    }
    bool write_image(const unsigned char* bytes, std::size_t count) override {
        std::size_t n = count;
        if (write_capacity >= 0) {
            n = std::min(n, static_cast<std::size_t>(write_capacity - stored));
        }
        files[open_name].append(reinterpret_cast<const char*>(bytes), n);
        stored += static_cast<std::int64_t>(n);
        return n == count;
    }
    bool close_image() override {
        image_open = false;
        return !fail_close;
    }
    void print(const char* text) override { transcript += text; }
    void pause() override { transcript += pause_mark; }
};

struct ScanResult {
    ScanStatus status;
    std::unique_ptr<ScanState> state;
    MemoryScanIo io;
};

inline std::unique_ptr<ScanState> fresh_state(bool noask = false) {
    auto state = std::make_unique<ScanState>();
    state->noask = noask ? 1 : 0;
    return state;
}

}  // namespace ixd::testing
