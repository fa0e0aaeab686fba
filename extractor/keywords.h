// The fixed table of byte patterns that the extractor reacts to, and the
// matcher that tells which of them begins at the front of the scan window.
#pragma once

#include <cstdint>

namespace ixd {

constexpr int keyword_count = 9;
constexpr int keyword_slot_size = 21;
constexpr int longest_keyword = 11;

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

extern const unsigned char keyword_table[keyword_count][keyword_slot_size];
extern const std::int32_t keyword_length[keyword_count];

constexpr bool is_end_keyword(int r) {
    return r == end_crlf || r == end_lf || r == end_cr || r == end_bare;
}
constexpr bool is_start_keyword(int r) {
    return r == start_crlf || r == start_lf || r == start_cr;
}

// Returns the index of the first table entry whose bytes stand at window[0..],
// or no_keyword. `length` is always overwritten: 0, or the matched length.
// At least longest_keyword bytes must be readable from `window`.
int match_keyword(const unsigned char* window, std::int32_t& length);

// True for every byte that begins some table entry (CR, LF, 's', '/', 'e').
bool starts_keyword(unsigned char byte);

}  // namespace ixd
