// The block scanner against the byte-at-a-time reference stepper, on
// generated inputs: both must leave the same files, print the same bytes,
// pause at the same points and end with the same status and counters.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "keywords.h"
#include "memory_io.h"
#include "reference_scanner.h"
#include "scanner.h"

namespace ixd::testing {
namespace {

using Random = std::mt19937;

std::size_t pick(Random& random, std::size_t below) {
    return std::uniform_int_distribution<std::size_t>(0, below - 1)(random);
}

bool chance(Random& random, int percent) {
    return pick(random, 100) < static_cast<std::size_t>(percent);
}

std::string keyword(int k) {
    return std::string(reinterpret_cast<const char*>(keyword_table[k]),
                       static_cast<std::size_t>(keyword_length[k]));
}

// Random bytes; half the time drawn from the bytes keywords are made of, so
// that near-misses and accidental keywords are common.
std::string noise(Random& random, std::size_t size) {
    static const std::string keyword_bytes = "\r\n\r\nestreamndDCTLgh/0123456789 ";
    const bool biased = chance(random, 50);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = biased ? keyword_bytes[pick(random, keyword_bytes.size())]
                   : static_cast<char>(pick(random, 256));
    }
    return bytes;
}

std::string line_end(Random& random) {
    static const char* const ends[] = {"\r\n", "\n", "\r", "", "\n\r", "\r\r\n"};
    return ends[pick(random, std::size(ends))];
}

std::string length_key(Random& random) {
    std::string text = chance(random, 20) ? "/Length1" : "/Length";
    text += std::string(pick(random, 16), ' ');
    std::size_t digits = 1 + pick(random, 16);
    while (digits-- > 0) {
        text += static_cast<char>('0' + pick(random, 10));
    }
    if (chance(random, 30)) {
        text += " 0 R";
    }
    return text;
}

std::string image_object(Random& random, std::size_t data_size) {
    return "<< /Filter /DCTDecode " + length_key(random) + " >>\nstream" + line_end(random) +
           noise(random, data_size) + line_end(random) + "endstream\nendobj\n";
}

// Runs of the bytes that begin end keywords, where a scanner that jumps
// ahead must still find each front.
std::string run_of_line_ends(Random& random) {
    static const std::string fill[] = {"\r", "\n", "e", "\r\n", "\re", "\ne"};
    const std::string& unit = fill[pick(random, std::size(fill))];
    std::string run;
    for (std::size_t n = 1 + pick(random, 300); n > 0; --n) {
        run += unit;
    }
    return run;
}

// One short piece of a generated input.
std::string piece(Random& random) {
    switch (pick(random, 9)) {
        case 0:
        case 1:
            return noise(random, pick(random, 40));
        case 2:
            return keyword(static_cast<int>(pick(random, keyword_count)));
        case 3: {
            const std::string k = keyword(static_cast<int>(pick(random, keyword_count)));
            return k.substr(0, pick(random, k.size()));
        }
        case 4:
            return length_key(random);
        case 5:
            return image_object(random, pick(random, 60));
        case 6:
            return run_of_line_ends(random);
        case 7:
            return "/DCTDecode";
        default:
            return "stream" + line_end(random);
    }
}

std::string small_input(Random& random) {
    std::string input;
    for (std::size_t n = pick(random, 30); n > 0; --n) {
        input += piece(random);
    }
    return input;
}

// An input past one or more points where a block of reads or a progress
// line falls, with keywords crowded around each such point and long
// stretches, inside images or between them, elsewhere.
std::string large_input(Random& random) {
    const std::size_t size = 100000 + pick(random, 250000);
    std::vector<std::size_t> hot;
    for (std::size_t at = progress_interval; at < size; at += progress_interval) {
        hot.push_back(at);
    }
    for (std::size_t at = read_block_size; at < size; at += read_block_size) {
        hot.push_back(at);
    }
    std::sort(hot.begin(), hot.end());
    std::string input;
    std::size_t next = 0;
    while (input.size() < size) {
        while (next < hot.size() && hot[next] + 40 < input.size()) {
            ++next;
        }
        const std::size_t aim =
            next < hot.size() ? hot[next] - std::min(hot[next], pick(random, 60)) : size;
        if (input.size() + 100 < aim) {
            const std::size_t stretch = aim - input.size();
            input += chance(random, 60) ? image_object(random, stretch) : noise(random, stretch);
        } else {
            input += piece(random);
        }
    }
    return input;
}

struct Case {
    std::string input;
    bool noask = false;
    std::size_t max_read = SIZE_MAX;
    std::int64_t fail_read_at = -1;
    int fail_create_of = -1;
    std::int64_t write_capacity = -1;
};

// Read sizes that put the ends of reads anywhere, around a window length
// and at the full block.
std::size_t read_size(Random& random) {
    static const std::size_t sizes[] = {1, 2, 3, 7, 18, 19, 20, 21, 39, 100, 4093, SIZE_MAX};
    return sizes[pick(random, std::size(sizes))];
}

Case make_case(Random& random, std::string input) {
    Case c;
    if (chance(random, 25) && !input.empty()) {
        input.resize(pick(random, input.size()));  // truncated anywhere
    }
    c.input = std::move(input);
    c.noask = chance(random, 50);
    c.max_read = read_size(random);
    if (chance(random, 5)) {
        c.fail_read_at = static_cast<std::int64_t>(pick(random, c.input.size() + 1));
    }
    if (chance(random, 5)) {
        c.fail_create_of = static_cast<int>(pick(random, 3));
    }
    if (chance(random, 5)) {
        c.write_capacity = static_cast<std::int64_t>(pick(random, c.input.size() + 1));
    }
    return c;
}

struct Outcome {
    ScanStatus status;
    std::unique_ptr<ScanState> state;
    MemoryScanIo io;
};

Outcome run(const Case& c, ScanStatus (*scanner)(ScanIo&, ScanState&), std::size_t max_read) {
    Outcome out{ScanStatus::done, fresh_state(c.noask), {}};
    out.io.input = c.input;
    out.io.max_read = max_read;
    out.io.fail_read_at = c.fail_read_at;
    out.io.fail_create_of = c.fail_create_of;
    out.io.write_capacity = c.write_capacity;
    out.status = scanner(out.io, *out.state);
    return out;
}

// Compares without dumping whole files into the failure message.
void expect_same(const Outcome& fast, const Outcome& reference) {
    EXPECT_EQ(fast.status, reference.status);
    EXPECT_EQ(fast.io.transcript, reference.io.transcript);
    EXPECT_EQ(fast.io.files.size(), reference.io.files.size());
    for (const auto& [name, bytes] : reference.io.files) {
        const auto found = fast.io.files.find(name);
        if (found == fast.io.files.end()) {
            ADD_FAILURE() << name << " missing";
        } else if (found->second != bytes) {
            ADD_FAILURE() << name << " differs: " << found->second.size() << " bytes instead of "
                          << bytes.size();
        }
    }
    EXPECT_EQ(fast.io.image_open, reference.io.image_open);
    // A scan that stops early prints no counter, and the block scanner has
    // read and handed on whole blocks by then.
    if (reference.status != ScanStatus::done) {
        return;
    }
    const ScanState& f = *fast.state;
    const ScanState& r = *reference.state;
    EXPECT_EQ(f.bytes_read, r.bytes_read);
    EXPECT_EQ(f.files_done, r.files_done);
    EXPECT_EQ(f.bytes_written, r.bytes_written);
    EXPECT_EQ(f.declared_length, r.declared_length);
    EXPECT_EQ(f.writing, r.writing);
    EXPECT_EQ(f.dct_pending, r.dct_pending);
    EXPECT_STREQ(f.image_name, r.image_name);
}

void check(const Case& c, const std::string& label) {
    SCOPED_TRACE(label + ", " + std::to_string(c.input.size()) + " bytes, reads of " +
                 (c.max_read == SIZE_MAX ? std::string("any size") : std::to_string(c.max_read)));
    // The reference reads one byte at a time whatever max_read says.
    const Outcome reference = run(c, reference_extract_images, 1);
    const Outcome fast = run(c, extract_images, c.max_read);
    expect_same(fast, reference);
}

TEST(ScannerDifferential, SmallAndTinyInputs) {
    Random random(20240611);
    check(Case{}, "empty");
    for (int i = 0; i < 4000 && !HasFailure(); ++i) {
        check(make_case(random, small_input(random)), "small case " + std::to_string(i));
    }
}

TEST(ScannerDifferential, InputsAcrossBlockEndsAndProgressPoints) {
    Random random(7081);
    for (int i = 0; i < 60 && !HasFailure(); ++i) {
        check(make_case(random, large_input(random)), "large case " + std::to_string(i));
    }
}

TEST(ScannerDifferential, LongRunsOfEndKeywordBytes) {
    Random random(99);
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
        std::string input = "/DCTDecode stream\n";
        for (std::size_t n = 1 + pick(random, 6); n > 0; --n) {
            input += run_of_line_ends(random) + (chance(random, 50) ? "endstream" : "ndstream");
        }
        check(make_case(random, input + run_of_line_ends(random)), "run case " + std::to_string(i));
    }
}

}  // namespace
}  // namespace ixd::testing
