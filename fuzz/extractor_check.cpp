#include "extractor_check.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "reference_scanner.h"
#include "scan_harness.h"
#include "scanner.h"

namespace ixd::fuzz {

namespace {

using testing::ScanCase;
using testing::ScanOutcome;

enum Fault : int {
    no_fault = 0,
    fail_create = 1,   // the parameter-th image file cannot be created
    limit_writes = 2,  // only `parameter` image bytes in all can be stored
    fail_close = 3,    // every close reports lost bytes
    fail_read = 4,     // a read from offset parameter * 97 on fails
    fault_count = 5,
};

constexpr std::uint32_t repeat_rarity = 32;

// FNV-1a over the whole input.
std::uint32_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

// Repeating the input until it passes 100000 bytes puts keywords, images and
// block ends around the first progress line.
std::string repeated_input(const std::string& input, int parameter) {
    const std::size_t target = 100000 - 128 + static_cast<std::size_t>(parameter);
    std::string repeated;
    repeated.reserve(target + input.size());
    while (repeated.size() < target) {
        repeated += input;
    }
    return repeated;
}

ScanCase read_case(const std::uint8_t* data, std::size_t size) {
    const std::uint8_t* header = data;
    const int parameter = header[3];
    ScanCase c;
    c.input.assign(reinterpret_cast<const char*>(data + extractor_header_size),
                   size - extractor_header_size);
    c.noask = (header[0] & 1) != 0;
    // A repeated input costs a hundred thousand reference steps. Tying it to
    // the hash keeps it rare among the fuzzer's mutations, which change the
    // hash, while a kept input still replays the same way.
    const bool repeat = (header[0] & 2) != 0 && input_hash(data, size) % repeat_rarity == 0;
    if (repeat && !c.input.empty()) {
        c.input = repeated_input(c.input, parameter);
    }
    const std::size_t limit = header[1] | static_cast<std::size_t>(header[2]) << 8;
    c.max_read = limit == 0 ? SIZE_MAX : limit;
    // Strides below, at and past a window, and one past the first progress
    // line when the input is repeated. An input viewed may also have grown
    // after it was sized, or been cut short while it was scanned.
    static const std::size_t view_strides[] = {0, 1, 3, 19, 20, 21, 64, 65536};
    c.stride = view_strides[header[0] >> 5];
    c.grown_by = c.stride != 0 && (header[1] & 1) == 0 ? header[2] % 24 : 0;
    if (c.stride != 0 && (header[1] & 1) != 0 && !c.input.empty()) {
        c.cut_to =
            static_cast<std::int64_t>((static_cast<std::size_t>(parameter) * 131) % c.input.size());
    }
    // Pieces small enough that write points fall inside the input.
    c.write_piece = (header[1] & 2) != 0 ? 1 + parameter : 256 * 1024;
    switch (((header[0] >> 2) & 7) % fault_count) {
        case fail_create:
            c.fail_create_of = parameter % 8;
            break;
        case limit_writes:
            c.write_capacity = parameter;
            break;
        case fail_close:
            c.fail_close = true;
            break;
        case fail_read:
            c.fail_read_at = static_cast<std::int64_t>(parameter) * 97;
            break;
        default:
            break;
    }
    return c;
}

}  // namespace

void check_extractor(const std::uint8_t* data, std::size_t size) {
    if (size < extractor_header_size) {
        return;
    }
    const ScanCase c = read_case(data, size);
    const ScanOutcome fast = testing::run_scan(c);
    const ScanOutcome reference = testing::run_scan(c, testing::reference_extract_images);
    const std::string difference = testing::describe_difference(fast, reference);
    if (!difference.empty()) {
        std::fprintf(stderr, "block and reference scanners disagree: %s\n", difference.c_str());
        std::abort();
    }
}

}  // namespace ixd::fuzz
