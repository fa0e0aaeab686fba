#include <gtest/gtest.h>

#include <cstring>

#include "keywords.h"

namespace ixd {
namespace {

struct MatchCase {
    const char* front;  // bytes at the front of the window
    int keyword;
    int length;
};

class MatchKeyword : public ::testing::TestWithParam<MatchCase> {};

TEST_P(MatchKeyword, ReportsFirstEntryAndItsLength) {
    const MatchCase& c = GetParam();
    unsigned char window[21];
    std::memset(window, ' ', 20);
    window[20] = 0;
    std::memcpy(window, c.front, std::strlen(c.front));
    const KeywordMatch match = match_keyword(window);
    EXPECT_EQ(match.keyword, c.keyword);
    EXPECT_EQ(match.length, c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatchKeyword,
    ::testing::Values(
        MatchCase{"\r\nendstream", end_crlf, 11}, MatchCase{"\nendstream", end_lf, 10},
        MatchCase{"\rendstream", end_cr, 10}, MatchCase{"endstreamXYZ", end_bare, 9},
        MatchCase{"stream\r\n", start_crlf, 8}, MatchCase{"stream\n", start_lf, 7},
        MatchCase{"stream\rX", start_cr, 7}, MatchCase{"stream x", no_keyword, 0},
        MatchCase{"/DCTDecodeX", dct_decode, 10}, MatchCase{"/Length1 5 0 R", length_key, 7},
        MatchCase{"/dctdecode", no_keyword, 0}, MatchCase{"\r\rendstream", no_keyword, 0},
        MatchCase{" endstream", no_keyword, 0}, MatchCase{"", no_keyword, 0}));

}  // namespace
}  // namespace ixd
