/*
 * Checks the block scanner through run_scan, which turns a ScanCase of input and injected faults
 * into a ScanOutcome of status, exit code, written files, console transcript and final state. The
 * tests cover the line ends around image data, length warnings and pauses, the /Length reader, how
 * /DCTDecode arms a stream and what ends an image. They also cover the bytes near the end of
 * input, progress lines, image names, output and read failures, and tiny inputs. Where exact
 * outputs are hard to state, the outcome is compared with the byte-at-a-time reference through
 * describe_difference, which is empty when both agree.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "reference_scanner.h"
#include "scan_harness.h"
#include "scanner.h"

namespace ixd::testing {
namespace {

using namespace std::string_literals;

// Enough bytes after an object for its "endstream" to pass the window.
const std::string trailer = "\nendobj\n%%EOF\n";

// Only input, noask and read size are set; every fault stays at its ScanCase default, and SIZE_MAX
// lets a read return any number of bytes.
ScanOutcome scan(const std::string& input, bool noask = false, std::size_t max_read = SIZE_MAX) {
    ScanCase c;
    c.input = input;
    c.noask = noask;
    c.max_read = max_read;
    return run_scan(c);
}

// The data sits between the stream keyword plus after_stream and before_end plus endstream; the
// trailer lets the endstream pass the window.
std::string image_object(const std::string& length, const std::string& after_stream,
                         const std::string& data, const std::string& before_end) {
    return "1 0 obj\n<< /Filter /DCTDecode /Length " + length + " >>\nstream" + after_stream +
           data + before_end + "endstream" + trailer;
}

struct LineEndCase {
    const char* after_stream;
    const char* before_end;
};

// Lets gtest show the line ends of a failing parameter as readable strings.
void PrintTo(const LineEndCase& c, std::ostream* out) {
    *out << "after stream " << ::testing::PrintToString(std::string(c.after_stream))
         << ", before endstream " << ::testing::PrintToString(std::string(c.before_end));
}

class LineEnds : public ::testing::TestWithParam<LineEndCase> {};

// Whatever line ends surround the data, only its four bytes are written; Length 4 matches them, so
// the console shows nothing but the opening newline.
TEST_P(LineEnds, WriteExactlyTheDataBytes) {
    const auto r = scan(image_object("4", GetParam().after_stream, "ABCD", GetParam().before_end));
    EXPECT_EQ(r.status, ScanStatus::done);
    EXPECT_EQ(r.images.files.at("page0000.jpg"), "ABCD");
    EXPECT_EQ(r.state.files_done, 1);
    EXPECT_EQ(r.console.transcript, "\n");
}

INSTANTIATE_TEST_SUITE_P(Table, LineEnds,
                         ::testing::Values(LineEndCase{"\r\n", "\r\n"}, LineEndCase{"\n", "\n"},
                                           LineEndCase{"\r", "\r"}, LineEndCase{"\r\n", ""},
                                           LineEndCase{"\n", "\r"}, LineEndCase{"\r", "\n"}));

// Length 5 against 4 written bytes gives the warning; pause_mark stands where a pause happened, so
// with noask the warning comes without one and the file is still written.
TEST(Scanner, LengthMismatchWarnsAndPausesUnlessNoask) {
    const std::string pdf = image_object("5", "\r\n", "ABCD", "\r\n");
    const std::string warning =
        "\nIXD WARNING     5 bytes in Length parameter and 4 bytes written to file "
        "page0000.jpg\nPress any key to continue\n";
    EXPECT_EQ(scan(pdf).console.transcript, "\n" + warning + pause_mark);
    const auto quiet = scan(pdf, true);
    EXPECT_EQ(quiet.console.transcript, "\n" + warning);
    EXPECT_EQ(quiet.images.files.at("page0000.jpg"), "ABCD");
}

struct LengthCase {
    const char* after_key;  // bytes after "/Length"
    std::int64_t expected;
};

void PrintTo(const LengthCase& c, std::ostream* out) {
    *out << ::testing::PrintToString("/Length"s + c.after_key);
}

class ParseLength : public ::testing::TestWithParam<LengthCase> {};

// The program's reader, and the reference's, which the differential test
// trusts.
TEST_P(ParseLength, TakesTheFirstDigitRunInsideTheWindow) {
    unsigned char window[21] = {};
    // Blanks pad the text and it is cut to 20 bytes, so only 13 bytes follow the key and the zero
    // at window[20] stays.
    const std::string text =
        ("/Length"s + GetParam().after_key + std::string(20, ' ')).substr(0, 20);
    std::copy(text.begin(), text.end(), window);
    EXPECT_EQ(parse_length(window, 7), GetParam().expected);
    EXPECT_EQ(reference_read_length(window, 7), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseLength,
    ::testing::Values(LengthCase{" 12 0 R", 12}, LengthCase{"1 2345", 1},
                      LengthCase{"             9", 0},  // 13 blanks: the digit is past the window
                      LengthCase{"            98", 9},  // cut at the window's end
                      LengthCase{"1234567890123", 1234567890123},  // 13 digits, no overflow
                      LengthCase{" /Foo 77", 77}, LengthCase{" >>", 0},
                      // Any byte before the first digit is passed over.
                      LengthCase{" >>12", 12}, LengthCase{">>7 0 R", 7},
                      LengthCase{"\r\n>> 3>4", 3}));

// Without /DCTDecode the stream keyword opens nothing, so no file is made.
TEST(Scanner, StreamWithoutDctDecodeIsSkipped) {
    const auto r = scan("<< /Length 4 >>\nstream\nABCD\nendstream" + trailer);
    EXPECT_TRUE(r.images.files.empty());
    EXPECT_EQ(r.state.files_done, 0);
}

// The /DCTDecode of object 1 arms the stream of object 2, since the arming lasts until a stream
// keyword.
TEST(Scanner, DctDecodeArmsTheNextStreamWhereverItStands) {
    const std::string pdf =
        "1 0 obj << /Filter /DCTDecode >> endobj\n2 0 obj << /Length 2 >>\n"
        "stream\nXY\nendstream" +
        trailer;
    EXPECT_EQ(scan(pdf).images.files.at("page0000.jpg"), "XY");
}

// The first image's /Length 99, /DCTDecode and stream are written as data. The second image ends
// at the endstream inside its data, leaving "x " (2 bytes) against Length 7. noask keeps the
// warnings from pausing.
TEST(Scanner, KeywordsInsideImageDataAreDataButEndstreamEndsTheImage) {
    const std::string data = "a/Length 99 /DCTDecode stream\r\nb";
    const std::string pdf =
        image_object("33", "\n", data, "\n") + image_object("7", "\n", "x endstream y", "\n");
    const auto r = scan(pdf, true);
    EXPECT_EQ(r.images.files.at("page0000.jpg"), data);
    EXPECT_EQ(r.images.files.at("page0001.jpg"), "x ");
    EXPECT_EQ(r.state.files_done, 2);
    EXPECT_NE(r.console.transcript.find("7 bytes in Length parameter and 2 bytes written to file "
                                        "page0001.jpg"),
              std::string::npos);
}

// The last bytes of input are still stepped after reading stops: an open image gets all its data,
// and an endstream among them still closes it.
TEST(Scanner, EveryInputByteReachesTheFront) {
    // The input ends inside an image: all its bytes are written, it is not counted.
    const auto open = scan("/DCTDecode /Length 3 stream\nABC");
    EXPECT_EQ(open.images.files.at("page0000.jpg"), "ABC");
    EXPECT_EQ(open.state.files_done, 0);
    EXPECT_FALSE(open.images.image_open);
    EXPECT_EQ(open.console.transcript, "\n");
    // An endstream among the last 19 bytes still finishes the image.
    const auto closed = scan("/DCTDecode /Length 3 stream\nABC\nendstream");
    EXPECT_EQ(closed.images.files.at("page0000.jpg"), "ABC");
    EXPECT_EQ(closed.state.files_done, 1);
    // A keyword cut by the end is not one.
    const auto cut = scan("/DCTDecode stream\nABC\nendstrea");
    EXPECT_EQ(cut.images.files.at("page0000.jpg"), "ABC\nendstrea");
    EXPECT_EQ(cut.state.files_done, 0);
}

// The line comes when the 100000th byte is read, and 99999 bytes give none. The first image is
// done by then, hence 1 file. With reads of 7777 bytes, two copies give a second line at 200000
// with 2 files.
TEST(Scanner, ProgressLineAtEveryHundredThousandBytes) {
    const std::string first = image_object("2", "\n", "ok", "\n");
    const std::string line = "    100000 bytes read                       1 files completed\r";
    const std::string exact = first + std::string(100000 - first.size(), 'x');
    EXPECT_EQ(scan(exact).console.transcript, "\n" + line);
    EXPECT_EQ(scan(exact.substr(1)).console.transcript, "\n");
    const auto twice = scan(exact + exact, false, 7777);
    EXPECT_EQ(twice.console.transcript,
              "\n" + line + "    200000 bytes read                       2 files completed\r");
    EXPECT_EQ(twice.state.bytes_read, 200000);
}

// Names are zero-padded to four digits and widen as needed, up to the largest int64 count.
TEST(Scanner, ImageNamesWidenPastFourDigits) {
    const struct {
        std::int64_t files_done;
        const char* name;
    } cases[] = {{0, "page0000.jpg"},        {42, "page0042.jpg"},
                 {9999, "page9999.jpg"},     {10000, "page10000.jpg"},
                 {123456, "page123456.jpg"}, {INT64_MAX, "page9223372036854775807.jpg"}};
    ScanState state;
    for (const auto& c : cases) {
        state.files_done = c.files_done;
        name_image(state);
        EXPECT_STREQ(state.image_name, c.name);
    }
}

// The input has two four-byte images. Failing the second create (index 1) names page0001.jpg; a
// capacity of 6 stores the first image's 4 bytes and fails on the second image's third byte. A
// failed close of the first image leaves files_done at 0. Each error pauses despite noask.
TEST(Scanner, OutputFailuresStopWithStatus3AfterAnUnconditionalPause) {
    const struct {
        const char* fault;
        void (*inject)(ScanCase&);
        ScanStatus status;
        const char* what;
        const char* name;
        std::int64_t files_done;
    } cases[] = {
        {"create", [](ScanCase& c) { c.fail_create_of = 1; }, ScanStatus::create_failed, "create",
         "page0001.jpg", 1},
        {"write", [](ScanCase& c) { c.write_capacity = 6; }, ScanStatus::write_failed, "write",
         "page0001.jpg", 1},
        {"close", [](ScanCase& c) { c.fail_close = true; }, ScanStatus::write_failed, "write",
         "page0000.jpg", 0},
    };
    for (const auto& f : cases) {
        SCOPED_TRACE(f.fault);
        ScanCase c;
        c.input = image_object("4", "\n", "ABCD", "\n") + image_object("4", "\n", "EFGH", "\n");
        c.noask = true;
        f.inject(c);
        const auto r = run_scan(c);
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.exit_code, exit_output_failed);
        EXPECT_EQ(r.console.transcript, "\n\nIXD ERROR     Can not "s + f.what + " output file " +
                                            f.name + "\nPress any key to continue\n" + pause_mark);
        EXPECT_EQ(r.state.files_done, f.files_done);
        EXPECT_EQ(r.images.files.at("page0000.jpg"), "ABCD");
    }
}

// An image run is written in one piece after the progress lines inside it
// are found; those after the first byte that could not be stored must not
// be printed, as they would not be had the bytes gone out one by one.
TEST(Scanner, NoProgressLineForBytesThatCouldNotBeStored) {
    // progress_front is the input index at the front when the 100000th byte is read, and
    // stored_at_front is that byte's place in the image data. The three capacities put the first
    // unstored byte just before that front byte, at it, and just after it; reads and views must
    // match the reference for each.
    const std::string head = "/DCTDecode stream\n";
    const std::int64_t progress_front = progress_interval - window_size;
    const std::int64_t stored_at_front = progress_front - static_cast<std::int64_t>(head.size());
    for (std::int64_t capacity : {stored_at_front - 1, stored_at_front, stored_at_front + 1}) {
        SCOPED_TRACE(capacity);
        ScanCase c;
        c.input = head + std::string(300000, 'j') + "\nendstream" + trailer;
        c.write_capacity = capacity;
        for (std::size_t stride : {0u, 65536u}) {
            c.stride = stride;
            EXPECT_EQ(describe_difference(run_scan(c), run_scan(c, reference_extract_images)), "");
        }
    }
}

// A read failing at byte 300000 ends the scan with the read status and the input exit code.
TEST(Scanner, ReadErrorStopsTheScan) {
    ScanCase c;
    c.input = std::string(600000, 'x');
    c.fail_read_at = 300000;
    const auto r = run_scan(c);
    EXPECT_EQ(r.status, ScanStatus::read_failed);
    EXPECT_EQ(r.exit_code, exit_input_failed);
}

// Every stride puts a view's edge somewhere in each keyword, digit run and
// image run of the input, and the last view ends anywhere near the end: the
// views must give what reads give. Some inputs grew after they were sized.
TEST(Scanner, ViewsGiveWhatReadsGive) {
    // The inputs hold a near-miss "endstreaX" in data, a "12 0 R" length, an image with nothing
    // before endstream and an unterminated last stream. Cutting 12 bytes or keeping 30 moves the
    // end through them.
    const std::string pdf = "%PDF\n" + image_object("12 0 R", "\r\n", "AB\rCD\nendstreaX", "\r\n") +
                            "/DCTDecode /Length 4 " + image_object("4", "\n", "wxyz", "") +
                            "/DCTDecode stream\rtail bytes, no endstrea";
    for (const std::string& input : {pdf, pdf.substr(0, pdf.size() - 12), pdf.substr(0, 30)}) {
        ScanCase read;
        read.input = input;
        const auto expected = run_scan(read);
        // Strides run from 1 to one past the input, so view edges fall on every byte.
        for (std::size_t stride = 1; stride <= input.size() + 1; ++stride) {
            for (std::size_t grown : {0u, 1u, 19u, 25u}) {
                SCOPED_TRACE(std::to_string(input.size()) + " bytes, views of " +
                             std::to_string(stride) + ", grown by " + std::to_string(grown));
                ScanCase viewed = read;
                viewed.stride = stride;
                viewed.grown_by = grown;
                EXPECT_EQ(describe_difference(run_scan(viewed), expected), "");
            }
        }
    }
}

// The console shows only the opening newline and no file is made: a lone /DCTDecode or a lone
// stream keyword opens nothing.
TEST(Scanner, EmptyAndTinyInputs) {
    for (const char* input : {"", "e", "/DCTDecode", "stream\n"}) {
        const auto r = scan(input);
        EXPECT_EQ(r.status, ScanStatus::done);
        EXPECT_EQ(r.console.transcript, "\n");
        EXPECT_TRUE(r.images.files.empty()) << input;
    }
}

}  // namespace
}  // namespace ixd::testing
