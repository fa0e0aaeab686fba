#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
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
                      ResultCase{"000000000000000000000000000000000000000000000000000000000001",
                                 1}));

INSTANTIATE_TEST_SUITE_P(Binary, ResultText,
                         ::testing::Values(ResultCase{"\0"s, 0}, ResultCase{"\0 5"s, 0},
                                           ResultCase{"12\0 34"s, 12}, ResultCase{"8\n\0\n"s, 0},
                                           ResultCase{"\xff\xfe\x1a\x80\n42"s, 42},
                                           ResultCase{"\x1a\n6"s, 6}, ResultCase{"6\n\x1a"s, 0},
                                           ResultCase{"\x80\x81\xff", 0}));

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
