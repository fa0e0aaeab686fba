// The fixed table of byte patterns that the extractor reacts to, and the
// matcher that tells which of them begins at the front of the scan window.
#pragma once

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

// A pattern and its length, the length taken from the literal itself.
struct KeywordPattern {
    const char* bytes;
    std::int32_t length;
};

template <std::size_t N>
constexpr KeywordPattern pattern(const char (&bytes)[N]) {
    return KeywordPattern{bytes, static_cast<std::int32_t>(N - 1)};
}

constexpr KeywordPattern keyword_table[keyword_count] = {
    pattern("\r\nendstream"), pattern("stream\r\n"),  pattern("stream\n"),
    pattern("stream\r"),      pattern("/DCTDecode"),  pattern("/Length"),
    pattern("\nendstream"),   pattern("\rendstream"), pattern("endstream"),
};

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
    return k == end_crlf || k == end_lf || k == end_cr || k == end_bare;
}
constexpr bool is_start_keyword(Keyword k) {
    return k == start_crlf || k == start_lf || k == start_cr;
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

// True for every byte that begins some table entry (CR, LF, 's', '/', 'e').
bool starts_keyword(unsigned char byte);

}  // namespace ixd
