/*
 * Returns the first table row whose bytes stand at the window's front, so table order settles
 * overlaps such as the stream rows.
 */
#include "keywords.h"

#include <cstring>

namespace ixd {

KeywordMatch match_keyword(const unsigned char* window) {
    for (int k = 0; k < keyword_count; ++k) {
        const KeywordPattern& p = keyword_table[k];
        if (std::memcmp(window, p.bytes, static_cast<std::size_t>(p.length)) == 0) {
            return KeywordMatch{static_cast<Keyword>(k), p.length};
        }
    }
    return KeywordMatch{};
}

}  // namespace ixd
