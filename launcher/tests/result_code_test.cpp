#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "result_code.h"
#include "test_support.h"

namespace conwait {
namespace {

using namespace std::string_literals;

struct ResultCase {
    std::string text;
    int code;
};

class ResultText : public ::testing::TestWithParam<ResultCase> {};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << "result file " << EscapedText(c.text) << ", code " << c.code;
}

TEST_P(ResultText, GivesTheNumberOfTheLastLineWithText) {
    const std::string path = TestFileName("result.tmp");
    WriteFile(path, GetParam().text);
    const ResultFile result = ReadResultFile(path.c_str(), AnyFileIsRegular);
    EXPECT_EQ(result.state, ResultFileState::Read);
    EXPECT_EQ(result.code, GetParam().code);
    std::remove(path.c_str());

    // Fed a byte at a time the scan gives the same: nothing hangs on block edges.
    ResultScan scan;
    for (char c : GetParam().text) {
        ScanResultBytes(scan, &c, 1);
    }
    EXPECT_EQ(FinishResultScan(scan), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ResultText,
    ::testing::Values(ResultCase{"7", 7}, ResultCase{"7\n", 7}, ResultCase{"7\r\n", 7},
                      ResultCase{"1\n5", 5}, ResultCase{"1\r\n5\r\n", 5},
                      ResultCase{"1\n5\n\n \t\r\n\n", 5}, ResultCase{"  42  \n", 42},
                      ResultCase{"", 0}, ResultCase{"\n\n", 0}, ResultCase{"5\nabc\n", 0},
                      ResultCase{"5\n-\n", 0}, ResultCase{"12abc", 12}, ResultCase{"1\r5", 1}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, ResultText,
    ::testing::Values(ResultCase{"-2", -2}, ResultCase{"+9", 9}, ResultCase{"- 9", 0},
                      ResultCase{"--9", 0}, ResultCase{"2147483647", 2147483647},
                      ResultCase{"2147483648", CodeOf(0x80000000u)},
                      ResultCase{"3221225477", CodeOf(3221225477u)}, ResultCase{"4294967295", -1},
                      ResultCase{"4294967296", 0}, ResultCase{"4294967303", 7},
                      ResultCase{"-4294967297", -1}, ResultCase{"-2147483648", CodeOf(0x80000000u)},
                      // 10^20 modulo 2^32
                      ResultCase{"100000000000000000000", CodeOf(1661992960u)},
                      ResultCase{"99999999999999999999", CodeOf(1661992959u)},
                      ResultCase{"000000000000000000000000000000000000000000000000000000000001",
                                 1}));

INSTANTIATE_TEST_SUITE_P(Binary, ResultText,
                         ::testing::Values(ResultCase{"\0"s, 0}, ResultCase{"12\0 34"s, 12},
                                           ResultCase{"\x80\xff\xfe\x1a\x80\0\n42"s, 42},
                                           ResultCase{"\x1a\n6"s, 6}, ResultCase{"6\n\x1a"s, 0},
                                           ResultCase{"\x80\x81\xff", 0}));

// Without a mark a NUL byte is no character: UTF-16 LE or BE text written
// without a mark, UTF-16 appended to a file begun in ANSI (">>" of Windows
// PowerShell), and a tail padded with zeros read as the text they hold.
INSTANTIATE_TEST_SUITE_P(
    NulBytes, ResultText,
    ::testing::Values(ResultCase{"7\0\r\0\n\0"s, 7}, ResultCase{"1\r\n7\0\r\0\n\0"s, 7},
                      ResultCase{"7\n\0\0"s, 7}, ResultCase{"\0007\0\r\0\n"s, 7},
                      ResultCase{"1\0002\0"s, 12}, ResultCase{"-\0002\0"s, -2},
                      ResultCase{"\0 5"s, 5}, ResultCase{"8\n\0\n"s, 8}, ResultCase{"\0\0\x37"s, 7},
                      ResultCase{"\xef\xbb\xbf"
                                 "7\0\n\0"s,
                                 7},
                      ResultCase{"\0\n\0"s, 0}));

// The ASCII text after a UTF-8 mark, and as UTF-16 LE or BE after its mark.
std::string Utf8Marked(const std::string& text) {
    return "\xef\xbb\xbf" + text;
}

std::string Utf16Marked(const std::string& text, bool little_endian) {
    std::string bytes = little_endian ? "\xff\xfe" : "\xfe\xff";
    for (char c : text) {
        bytes += little_endian ? c : '\0';
        bytes += little_endian ? '\0' : c;
    }
    return bytes;
}

std::string Utf32Marked(const std::string& text, bool little_endian) {
    std::string bytes = little_endian ? "\xff\xfe\0\0"s : "\0\0\xfe\xff"s;
    for (char c : text) {
        bytes +=
            little_endian ? std::string{c, '\0', '\0', '\0'} : std::string{'\0', '\0', '\0', c};
    }
    return bytes;
}

// What PowerShell writes: UTF-8 with its mark (Set-Content -Encoding UTF8),
// UTF-16 LE with its mark (Out-File, ">"); and UTF-16 BE with its mark. Each
// reads as the same text without a mark.
INSTANTIATE_TEST_SUITE_P(
    ByteOrderMarks, ResultText,
    ::testing::Values(
        ResultCase{Utf8Marked("7"), 7}, ResultCase{Utf8Marked("7\r\n"), 7},
        ResultCase{Utf16Marked("7", true), 7}, ResultCase{Utf16Marked("7\r\n", true), 7},
        ResultCase{Utf16Marked("7\r\n", false), 7}, ResultCase{Utf16Marked("1\n-2\n ", true), -2},
        ResultCase{Utf16Marked("-2\r\n", true), -2}, ResultCase{Utf16Marked("42", false), 42},
        ResultCase{Utf16Marked("7\n", true) + Utf16Marked("8", true), 0},
        // A character outside ASCII is text, whatever its bytes:
        // U+0137 is not the digit 7, U+0A31 no line feed, and
        // U+00E9 no white space.
        ResultCase{"\xff\xfe\x37\x01"s, 0}, ResultCase{"\xff\xfe\x39\x00\x31\x0a"s, 9},
        ResultCase{"\xff\xfe\xe9\x00\x37\x00"s, 0},
        // NUL characters are none: a zero-padded wide buffer written whole.
        ResultCase{"\xff\xfe\x37\x00\x00\x00\x38\x00"s, 78},
        ResultCase{"\xff\xfe\x37\x00\x0d\x00\x0a\x00\x00\x00\x00\x00"s, 7},
        ResultCase{Utf16Marked("7\r\n", false) + "\0\0\0\0"s, 7},
        ResultCase{Utf16Marked("1\n", true) + "\0\0\x32\0"s, 2},
        // Half a character at the end is text too.
        ResultCase{"\xff\xfe\x37\x00\x0a\x00\x38"s, 0}, ResultCase{"\xff\xfe\x37\x00\x38"s, 7},
        // A mark alone, one cut short, and marks after the start.
        ResultCase{Utf8Marked(""), 0}, ResultCase{Utf16Marked("", true), 0},
        ResultCase{Utf16Marked("", false), 0}, ResultCase{"\xef\xbb", 0},
        ResultCase{"\xef\xbb\x37", 0}, ResultCase{"\xff", 0}, ResultCase{"7" + Utf8Marked(""), 7},
        ResultCase{"7\n" + Utf8Marked("8"), 0}));

// UTF-32 with its mark (Out-File -Encoding UTF32 writes LE), whose LE mark
// begins as the UTF-16 LE one does.
INSTANTIATE_TEST_SUITE_P(
    Utf32, ResultText,
    ::testing::Values(ResultCase{Utf32Marked("7\r\n", true), 7},
                      ResultCase{Utf32Marked("1\n-2\n ", true), -2},
                      ResultCase{Utf32Marked("42", false), 42},
                      ResultCase{Utf32Marked("7\r\n", true) + std::string(8, '\0'), 7},
                      ResultCase{Utf32Marked("7\r\n", false) + std::string(8, '\0'), 7},
                      ResultCase{Utf32Marked("", true), 0},
                      // U+10037 is no digit, and three bytes at the end are a character.
                      ResultCase{Utf32Marked("", true) + "\x37\0\x01\0"s, 0},
                      ResultCase{Utf32Marked("7", true) + "\x38\0\0"s, 7},
                      // The start of a UTF-32 mark that goes no further: UTF-16 LE with
                      // half a character, or text without a mark.
                      ResultCase{"\xff\xfe\0"s, 0}, ResultCase{"\xff\xfe\x37\0"s, 7},
                      ResultCase{"\0\0\xfe"s, 0}));

TEST(ResultFile, NothingAtThePathIsMissing) {
    EXPECT_EQ(ReadResultFile(TestFileName("never-written.tmp").c_str(), NeverRegular).state,
              ResultFileState::Missing);
    EXPECT_EQ(ReadResultFile(TestFileName("no-folder/result.tmp").c_str(), NeverRegular).state,
              ResultFileState::Missing);
}

// Opening fails on Windows, reading on Linux: either way no number is taken.
TEST(ResultFile, AFolderIsUnreadable) {
    EXPECT_EQ(ReadResultFile(".", AnyFileIsRegular).state, ResultFileState::Unreadable);
}

// A device or a FIFO opens like a file but may give bytes without end or none.
TEST(ResultFile, WhatIsNoRegularFileIsUnreadableAndNotRead) {
    const std::string path = TestFileName("result.tmp");
    WriteFile(path, "7");
    const ResultFile result = ReadResultFile(path.c_str(), NeverRegular);
    EXPECT_EQ(result.state, ResultFileState::Unreadable);
    EXPECT_EQ(result.code, 0);
    std::remove(path.c_str());
}

TEST(ResultFile, TenMegabyteLinesAreScannedWhole) {
    const std::string path = TestFileName("long.tmp");
    const std::string nines(10 * 1024 * 1024, '9');
    WriteFile(path, nines);
    // 10^n - 1 modulo 2^32 for n = 10485760.
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < nines.size(); ++i) {
        expected = expected * 10u + 9u;
    }
    EXPECT_EQ(ReadResultFile(path.c_str(), AnyFileIsRegular).code, CodeOf(expected));

    WriteFile(path, "5\n" + std::string(10 * 1024 * 1024, 'x'));
    EXPECT_EQ(ReadResultFile(path.c_str(), AnyFileIsRegular).code, 0);
    WriteFile(path, "6\n" + std::string(10 * 1024 * 1024, ' ') + "\n");
    EXPECT_EQ(ReadResultFile(path.c_str(), AnyFileIsRegular).code, 6);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace conwait
