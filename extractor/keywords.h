// The fixed table of byte patterns that the extractor reacts to, and the
// matcher that tells which of them begins at the front of the scan window.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd {

// Indices into keyword_table, in table order; the order decides which entry
// wins when two could match ("stream" CR LF before "stream" CR).
enum Keyword : int {
    no_keyword = -1,
    end_crlf = 0,    // CR LF endstream
    start_crlf = 1,  // stream CR LF
    start_lf = 2,    // stream LF
    start_cr = 3,    // stream CR
    dct_decode = 4,  // /DCTDecode
    length_key = 5,  // /Length
    end_lf = 6,      // LF endstream
    end_cr = 7,      // CR endstream
    end_bare = 8,    // endstream
};

constexpr int keyword_count = 9;

// What a keyword does to the scan: an end closes the image being written, a
// start opens one when a /DCTDecode is pending, the other two are keys.
enum class KeywordKind : int { end, start, dct_decode, length };

// One row of the table: the keyword, its bytes and their count (taken from
// the literal itself), and its kind.
struct KeywordPattern {
    Keyword keyword;
    const char* bytes;
    std::int32_t length;
    KeywordKind kind;
};

template <std::size_t N>
constexpr KeywordPattern row(Keyword keyword, const char (&bytes)[N], KeywordKind kind) {
    return KeywordPattern{keyword, bytes, static_cast<std::int32_t>(N - 1), kind};
}

constexpr KeywordPattern keyword_table[keyword_count] = {
    row(end_crlf, "\r\nendstream", KeywordKind::end),
    row(start_crlf, "stream\r\n", KeywordKind::start),
    row(start_lf, "stream\n", KeywordKind::start),
    row(start_cr, "stream\r", KeywordKind::start),
    row(dct_decode, "/DCTDecode", KeywordKind::dct_decode),
    row(length_key, "/Length", KeywordKind::length),
    row(end_lf, "\nendstream", KeywordKind::end),
    row(end_cr, "\rendstream", KeywordKind::end),
    row(end_bare, "endstream", KeywordKind::end),
};

constexpr bool rows_follow_the_enum() {
    for (int k = 0; k < keyword_count; ++k) {
        if (keyword_table[k].keyword != k) {
            return false;
        }
    }
    return true;
}
static_assert(rows_follow_the_enum(), "row k of keyword_table must be Keyword k");

constexpr std::int32_t longest_keyword() {
    std::int32_t longest = 0;
    for (const KeywordPattern& p : keyword_table) {
        longest = p.length > longest ? p.length : longest;
    }
    return longest;
}

// What stands at the front of the window: a keyword and its length, or
// no_keyword with length 0.
struct KeywordMatch {
    Keyword keyword = no_keyword;
    std::int32_t length = 0;
};

constexpr bool is_end_keyword(Keyword k) {
    return k != no_keyword && keyword_table[k].kind == KeywordKind::end;
}

// The first table entry whose bytes stand at window[0..]. At least
// longest_keyword() bytes must be readable from `window`.
KeywordMatch match_keyword(const unsigned char* window);

// A few distinct bytes.
struct ByteSet {
    unsigned char bytes[keyword_count] = {};
    int count = 0;

    constexpr bool contains(unsigned char byte) const {
        for (int i = 0; i < count; ++i) {
            if (bytes[i] == byte) {
                return true;
            }
        }
        return false;
    }
};

// The distinct first bytes of the table's entries, where a keyword can begin.
constexpr ByteSet keyword_first_bytes() {
    ByteSet set;
    for (const KeywordPattern& p : keyword_table) {
        const unsigned char first = static_cast<unsigned char>(p.bytes[0]);
        if (!set.contains(first)) {
            set.bytes[set.count++] = first;
        }
    }
    return set;
}

constexpr ByteSet keyword_starts = keyword_first_bytes();

}  // namespace ixd
