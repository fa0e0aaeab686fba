// The block scanner against the byte-at-a-time reference stepper, on
// generated inputs: both must leave the same files, print the same bytes,
// pause at the same points and end with the same status and counters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "print_cases.h"
#include "reference_scanner.h"
#include "scan_harness.h"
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

// The keywords come from the reference, so that inputs hold the true ones
// whatever the program's table says.
std::string keyword(int k) {
    return reference_keyword(k);
}

// Every byte of every keyword, as often as the keywords hold it, with the
// digits, the blank and the '>' that /Length numbers bring.
std::string keyword_alphabet() {
    std::string bytes = "0123456789 >";
    for (int k = 0; k < reference_keyword_count; ++k) {
        bytes += keyword(k);
    }
    return bytes;
}

// Random bytes; half the time drawn from the bytes keywords are made of, so
// that near-misses and accidental keywords are common.
std::string noise(Random& random, std::size_t size) {
    static const std::string keyword_bytes = keyword_alphabet();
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

// What may stand between /Length and its number: blanks mostly, and the
// other bytes of a dictionary, all of which the number's reader passes over.
std::string before_number(Random& random) {
    static const char fill[] = "      >>/<\n\rR";
    std::string text;
    for (std::size_t n = pick(random, 16); n > 0; --n) {
        text += fill[pick(random, sizeof fill - 1)];
    }
    return text;
}

std::string length_key(Random& random) {
    std::string text = chance(random, 20) ? "/Length1" : "/Length";
    text += before_number(random);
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
            return keyword(static_cast<int>(pick(random, reference_keyword_count)));
        case 3: {
            const std::string k = keyword(static_cast<int>(pick(random, reference_keyword_count)));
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

// View strides: below, at and just past a window, and larger ones whose
// edges fall anywhere relative to blocks and progress points.
std::size_t view_stride(Random& random) {
    static const std::size_t sizes[] = {1, 2, 7, 18, 19, 20, 21, 64, 4096, 65536, 99999};
    return chance(random, 50) ? 0 : sizes[pick(random, std::size(sizes))];
}

// An input past one or more points where a view or a block of reads begins
// or a progress line falls, with keywords crowded around each such point and
// long stretches, inside images or between them, elsewhere.
std::string large_input(Random& random, std::size_t view_stride) {
    const std::size_t size = 100000 + pick(random, 250000);
    std::vector<std::size_t> hot;
    for (std::size_t stride :
         {static_cast<std::size_t>(progress_interval), read_block_size, view_stride}) {
        for (std::size_t at = stride; stride >= 4096 && at < size; at += stride) {
            hot.push_back(at);
        }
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

// Read sizes that put the ends of reads anywhere, around a window length
// and at the full block.
std::size_t read_size(Random& random) {
    static const std::size_t sizes[] = {1, 2, 3, 7, 18, 19, 20, 21, 39, 100, 4093, SIZE_MAX};
    return sizes[pick(random, std::size(sizes))];
}

ScanCase make_case(Random& random, std::string input, std::size_t view_stride) {
    ScanCase c;
    c.stride = view_stride;
    if (view_stride > 0 && chance(random, 20)) {
        c.grown_by = pick(random, 40);  // the input grew after it was sized
    } else if (view_stride > 0 && chance(random, 10) && !input.empty()) {
        // cut short while it was scanned
        c.cut_to = static_cast<std::int64_t>(pick(random, input.size()));
    }
    if (chance(random, 25) && !input.empty()) {
        input.resize(pick(random, input.size()));  // truncated anywhere
    }
    c.input = std::move(input);
    c.noask = chance(random, 50);
    c.max_read = read_size(random);
    if (chance(random, 5)) {
        c.fail_read_at = static_cast<std::int64_t>(pick(random, c.input.size() + 1));
    }
    if (chance(random, 20)) {
        c.write_piece = static_cast<std::int64_t>(1 + pick(random, 5000));
    }
    if (chance(random, 5)) {
        c.fail_create_of = static_cast<int>(pick(random, 3));
    }
    if (chance(random, 5)) {
        c.write_capacity = static_cast<std::int64_t>(pick(random, c.input.size() + 1));
    }
    return c;
}

// How much of a failing input is printed.
constexpr std::size_t shown_input_bytes = 64;

void check(const ScanCase& c, const std::string& label) {
    SCOPED_TRACE(label + ", " + std::to_string(c.input.size()) + " bytes, views of " +
                 std::to_string(c.stride) + " (grown by " + std::to_string(c.grown_by) +
                 ", cut to " + std::to_string(c.cut_to) + "), pieces of " +
                 std::to_string(c.write_piece) + ", reads of " +
                 (c.max_read == SIZE_MAX ? std::string("any size") : std::to_string(c.max_read)));
    // The reference reads one byte at a time whatever max_read says, and
    // stops at a cut as at a read error.
    const ScanOutcome reference = run_scan(c, reference_extract_images);
    const ScanOutcome fast = run_scan(c);
    EXPECT_EQ(describe_difference(fast, reference), "")
        << "input " << escaped(c.input, shown_input_bytes);
}

TEST(ScannerDifferential, SmallAndTinyInputs) {
    Random random(20240611);
    check(ScanCase{}, "empty");
    for (int i = 0; i < 4000 && !HasFailure(); ++i) {
        const std::size_t stride = view_stride(random);
        check(make_case(random, small_input(random), stride), "small case " + std::to_string(i));
    }
}

TEST(ScannerDifferential, InputsAcrossViewAndBlockEndsAndProgressPoints) {
    Random random(7081);
    for (int i = 0; i < 60 && !HasFailure(); ++i) {
        const std::size_t stride = chance(random, 25) ? 0 : 4096 + pick(random, 70000);
        check(make_case(random, large_input(random, stride), stride),
              "large case " + std::to_string(i));
    }
}

TEST(ScannerDifferential, LongRunsOfEndKeywordBytes) {
    Random random(99);
    for (int i = 0; i < 300 && !HasFailure(); ++i) {
        std::string input = "/DCTDecode stream\n";
        for (std::size_t n = 1 + pick(random, 6); n > 0; --n) {
            input += run_of_line_ends(random) + (chance(random, 50) ? "endstream" : "ndstream");
        }
        const std::size_t stride = view_stride(random);
        check(make_case(random, input + run_of_line_ends(random), stride),
              "run case " + std::to_string(i));
    }
}

}  // namespace
}  // namespace ixd::testing
