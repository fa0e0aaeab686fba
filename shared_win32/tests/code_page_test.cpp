#include <gtest/gtest.h>

#include <windows.h>

#include <cstddef>
#include <ostream>
#include <string>

#include "code_page.h"
#include "test_support.h"

namespace shared_win32 {
namespace {

struct FitCase {
    const wchar_t* text;
    bool fits;
};

class AnsiCodePage : public ::testing::TestWithParam<FitCase> {};

void PrintTo(const FitCase& c, std::ostream* os) {
    *os << conwait::EscapedText(c.text) << (c.fits ? ", fits" : ", does not fit");
}

// This test program has no manifest, so it runs with the ANSI code page
// (1252 in the test prefix), as the programs do before Windows 10 1903.
TEST_P(AnsiCodePage, OnlyTextThatComesBackUnchangedFits) {
    ASSERT_EQ(GetACP(), 1252u);
    EXPECT_EQ(FitsAnsiCodePage(GetParam().text), GetParam().fits);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AnsiCodePage,
    ::testing::Values(FitCase{L"", true},
                      FitCase{L"scan.exe /a \"b c\" caf\u00e9 \u00abx\u00bb ?", true},
                      FitCase{L"\u20ac \u0153 \u2122", true},
                      // Best fit would give "Omega", a real quote, "e" and "?" for these.
                      FitCase{L"\u03a9mega", false}, FitCase{L"a\uff02b", false},
                      FitCase{L"e\u0301", false}, FitCase{L"\u65e5", false},
                      FitCase{L"\U0001F600", false}, FitCase{L"x\xD800y", false}));

struct PieceCase {
    UINT code_page;
    const char* text;
    std::size_t limit;
    std::size_t length;
};

class PieceEnd : public ::testing::TestWithParam<PieceCase> {};

void PrintTo(const PieceCase& c, std::ostream* os) {
    *os << "code page " << c.code_page << ", " << conwait::EscapedText(c.text) << ", limit "
        << c.limit << ", piece " << c.length;
}

TEST_P(PieceEnd, FallsBetweenCharacters) {
    const PieceCase& c = GetParam();
    EXPECT_EQ(CharacterPieceLength(c.text, c.limit, c.code_page), c.length);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PieceEnd,
    ::testing::Values(
        // Shift-JIS: "a" and hiragana A twice; the second would be split at 4.
        PieceCase{932, "a\x82\xa0\x82\xa0", 4, 3}, PieceCase{932, "a\x82\xa0\x82\xa0", 5, 5},
        // Trail bytes with a lead byte's value, and with the value of "\".
        PieceCase{932, "\x82\x82\x82\x82\x82\x82", 3, 2},
        PieceCase{932, "\x82\x82\x82\x82\x82\x82", 5, 4}, PieceCase{932, "\x95\x5c\x95\x5cx", 3, 2},
        // A lead byte just before the zero stands alone.
        PieceCase{932, "ab\x82", 3, 3},
        // GBK and Big5.
        PieceCase{936, "\xc4\xe3\xba\xc3", 3, 2}, PieceCase{950, "x\xa4\xa4\xa4\xe5", 4, 3},
        // UTF-8: back to the start of the character.
        PieceCase{CP_UTF8, "a\xc3\xa9\xc3\xa9", 4, 3},
        PieceCase{CP_UTF8, "ab\xf0\x9f\x98\x80", 4, 2},
        PieceCase{CP_UTF8, "ab\xf0\x9f\x98\x80", 6, 6},
        // Single bytes: the limit; text shorter than the limit: all of it.
        PieceCase{1252, "\xe9\xe9\xe9", 2, 2}, PieceCase{932, "abc", 1024, 3},
        PieceCase{CP_UTF8, "", 4, 0},
        // No character ends within the limit: cut at it rather than never.
        PieceCase{CP_UTF8, "\x80\x80\x80\x80\x80", 3, 3}));

struct LongTextCase {
    UINT code_page;
    const char* lead;       // before the run of characters
    const char* character;  // repeated past the piece size
};

class LongText : public ::testing::TestWithParam<LongTextCase> {};

void PrintTo(const LongTextCase& c, std::ostream* os) {
    *os << "code page " << c.code_page << ", " << conwait::EscapedText(c.lead) << " then "
        << conwait::EscapedText(c.character) << " repeated";
}

std::wstring Wide(UINT code_page, const char* text, std::size_t length) {
    const int size = static_cast<int>(length);
    const int wide_length = MultiByteToWideChar(code_page, 0, text, size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    if (wide_length > 0) {
        MultiByteToWideChar(code_page, 0, text, size, &wide[0], wide_length);
    }
    return wide;
}

// A name of more than 1,024 bytes, converted in pieces as ixd writes it to
// the console, reads the same as converted whole.
TEST_P(LongText, ConvertedInPiecesReadsAsConvertedWhole) {
    const LongTextCase& c = GetParam();
    std::string text = c.lead;
    while (text.size() < 3000) {
        text += c.character;
    }
    std::wstring pieces;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = CharacterPieceLength(text.c_str() + at, 1024, c.code_page);
        ASSERT_GT(length, 0u);
        pieces += Wide(c.code_page, text.c_str() + at, length);
        at += length;
    }
    EXPECT_EQ(pieces, Wide(c.code_page, text.c_str(), text.size()));
}

INSTANTIATE_TEST_SUITE_P(Cases, LongText,
                         ::testing::Values(LongTextCase{932, "x", "\x82\xa0"},
                                           LongTextCase{932, "", "\x95\x5c"},
                                           LongTextCase{936, "ab", "\xc4\xe3"},
                                           LongTextCase{CP_UTF8, "x", "\xe6\x97\xa5"},
                                           LongTextCase{CP_UTF8, "", "\xf0\x9f\x98\x80"}));

}  // namespace
}  // namespace shared_win32
