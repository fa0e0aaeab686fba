#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

#include "keywords.h"
#include "reference_scanner.h"

namespace ixd {
namespace {

std::string bytes_of(const KeywordPattern& pattern) {
    return std::string(pattern.bytes, static_cast<std::size_t>(pattern.length));
}

struct MatchCase {
    const char* front;  // bytes at the front of the window
    int keyword;
    int length;
};

void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << ::testing::PrintToString(std::string(c.front));
}

// Each keyword as it stands, and the near misses that must not match.
const MatchCase match_cases[] = {
    {"\r\nendstream", end_crlf, 11}, {"\nendstream", end_lf, 10},
    {"\rendstream", end_cr, 10},     {"endstreamXYZ", end_bare, 9},
    {"stream\r\n", start_crlf, 8},   {"stream\n", start_lf, 7},
    {"stream\rX", start_cr, 7},      {"stream x", no_keyword, 0},
    {"/DCTDecodeX", dct_decode, 10}, {"/Length1 5 0 R", length_key, 7},
    {"/dctdecode", no_keyword, 0},   {"\r\rendstream", no_keyword, 0},
    {" endstream", no_keyword, 0},   {"", no_keyword, 0},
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

INSTANTIATE_TEST_SUITE_P(Table, MatchKeyword, ::testing::ValuesIn(match_cases));

// A keyword added to the table needs a row above that finds it, and its
// place in the reference scanner's own list, which the differential test
// trusts; a missing one is named here.
TEST(KeywordTable, EveryKeywordHasAMatchRowAndItsPlaceInTheReference) {
    for (const KeywordPattern& pattern : keyword_table) {
        const std::string bytes = bytes_of(pattern);
        bool has_row = false;
        for (const MatchCase& c : match_cases) {
            has_row = has_row || (c.keyword == pattern.keyword &&
                                  std::string(c.front).compare(0, bytes.size(), bytes) == 0);
        }
        EXPECT_TRUE(has_row) << "keyword " << ::testing::PrintToString(bytes)
                             << " has no row in the match table";
        const std::string reference = pattern.keyword < testing::reference_keyword_count
                                          ? testing::reference_keyword(pattern.keyword)
                                          : std::string();
        EXPECT_EQ(reference, bytes)
            << "keyword " << ::testing::PrintToString(bytes) << " is not at place "
            << pattern.keyword << " of the reference scanner's list";
    }
    EXPECT_EQ(testing::reference_keyword_count, keyword_count)
        << "the reference scanner's list and the table differ in length";
}

}  // namespace
}  // namespace ixd
