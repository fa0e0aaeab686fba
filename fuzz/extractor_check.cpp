#include "extractor_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "memory_io.h"
#include "reference_scanner.h"
#include "scanner.h"

namespace ixd::fuzz {

namespace {

using testing::MemoryScanIo;

enum Fault : int {
    no_fault = 0,
    fail_create = 1,   // the parameter-th image file cannot be created
    limit_writes = 2,  // only `parameter` image bytes in all can be stored
    fail_close = 3,    // every close reports lost bytes
    fail_read = 4,     // a read from offset parameter * 97 on fails
    fault_count = 5,
};

constexpr std::uint32_t repeat_rarity = 32;

struct Setup {
    bool noask = false;
    bool repeat = false;
    int fault = no_fault;
    std::size_t max_read = SIZE_MAX;
    int parameter = 0;
};

// FNV-1a over the whole input.
std::uint32_t input_hash(const std::uint8_t* data, std::size_t size) {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) {
        hash = (hash ^ data[i]) * 16777619u;
    }
    return hash;
}

Setup read_setup(const std::uint8_t* header) {
    Setup setup;
    setup.noask = (header[0] & 1) != 0;
    setup.repeat = (header[0] & 2) != 0;
    setup.fault = ((header[0] >> 2) & 7) % fault_count;
    const std::size_t limit = header[1] | static_cast<std::size_t>(header[2]) << 8;
    setup.max_read = limit == 0 ? SIZE_MAX : limit;
    setup.parameter = header[3];
    return setup;
}

// Repeating the input until it passes 100000 bytes puts keywords, images and
// block ends around the first progress line.
std::string make_input(const std::uint8_t* body, std::size_t size, const Setup& setup) {
    std::string input(reinterpret_cast<const char*>(body), size);
    if (!setup.repeat || size == 0) {
        return input;
    }
    const std::size_t target = 100000 - 128 + static_cast<std::size_t>(setup.parameter);
    std::string repeated;
    repeated.reserve(target + size);
    while (repeated.size() < target) {
        repeated += input;
    }
    return repeated;
}

void prepare(MemoryScanIo& io, const std::string& input, const Setup& setup) {
    io.input = input;
    io.max_read = setup.max_read;
    switch (setup.fault) {
        case fail_create:
            io.fail_create_of = setup.parameter % 8;
            break;
        case limit_writes:
            io.write_capacity = setup.parameter;
            break;
        case fail_close:
            io.fail_close = true;
            break;
        case fail_read:
            io.fail_read_at = static_cast<std::int64_t>(setup.parameter) * 97;
            break;
        default:
            break;
    }
}

[[noreturn]] void disagree(const char* what) {
    std::fprintf(stderr, "block and reference scanners disagree: %s\n", what);
    std::abort();
}

void expect(bool same, const char* what) {
    if (!same) {
        disagree(what);
    }
}

void compare_states(const ScanState& fast, const ScanState& reference) {
    expect(fast.skip_count == reference.skip_count, "skip_count");
    expect(fast.dct_pending == reference.dct_pending, "dct_pending");
    expect(fast.writing == reference.writing, "writing");
    expect(fast.declared_length == reference.declared_length, "declared_length");
    expect(fast.bytes_written == reference.bytes_written, "bytes_written");
    expect(fast.bytes_read == reference.bytes_read, "bytes_read");
    expect(fast.files_done == reference.files_done, "files_done");
    expect(std::strcmp(fast.image_name, reference.image_name) == 0, "image_name");
}

}  // namespace

void check_extractor(const std::uint8_t* data, std::size_t size) {
    if (size < extractor_header_size) {
        return;
    }
    Setup setup = read_setup(data);
    // A repeated input costs a hundred thousand reference steps. Tying it to
    // the hash keeps it rare among the fuzzer's mutations, which change the
    // hash, while a kept input still replays the same way.
    setup.repeat = setup.repeat && input_hash(data, size) % repeat_rarity == 0;
    const std::string input =
        make_input(data + extractor_header_size, size - extractor_header_size, setup);

    static MemoryScanIo fast_io;
    static MemoryScanIo reference_io;
    fast_io = MemoryScanIo{};
    reference_io = MemoryScanIo{};
    prepare(fast_io, input, setup);
    prepare(reference_io, input, setup);
    // Two states kept across runs and reset from a fresh one: a new 256 KiB
    // allocation per run would cost more than the scans of small inputs.
    static const ScanState fresh{};
    static ScanState fast_state;
    static ScanState reference_state;
    fast_state = fresh;
    reference_state = fresh;
    fast_state.noask = reference_state.noask = setup.noask ? 1 : 0;
    ScanState* const fast = &fast_state;
    ScanState* const reference = &reference_state;

    const ScanStatus fast_status = extract_images(fast_io, *fast);
    const ScanStatus reference_status = testing::reference_extract_images(reference_io, *reference);
    expect(fast_status == reference_status, "status");
    if (fast_status == ScanStatus::read_failed) {
        // The block scanner reads ahead of its window, so the two stop at
        // different fronts; only the outcome and the count read must agree.
        expect(fast->bytes_read == reference->bytes_read, "bytes_read after a read error");
        return;
    }
    expect(fast_io.transcript == reference_io.transcript, "transcript");
    expect(fast_io.files == reference_io.files, "files");
    expect(fast_io.image_open == reference_io.image_open, "image left open");
    if (fast_status == ScanStatus::output_failed) {
        // The run ends here with exit code 3: what was printed and stored
        // counts, not how far ahead each scanner had read or counted.
        expect(fast->files_done == reference->files_done, "files_done after an output failure");
        expect(std::strcmp(fast->image_name, reference->image_name) == 0,
               "image_name after an output failure");
        return;
    }
    compare_states(*fast, *reference);
}

}  // namespace ixd::fuzz
