#include "keywords.h"

namespace ixd {

const unsigned char keyword_table[keyword_count][keyword_slot_size] = {
    "\r\nendstream", "stream\r\n",  "stream\n",    "stream\r",  "/DCTDecode",
    "/Length",       "\nendstream", "\rendstream", "endstream",
};

const std::int32_t keyword_length[keyword_count] = {11, 8, 7, 7, 10, 7, 10, 10, 9};

int match_keyword(const unsigned char* window, std::int32_t& length) {
    length = 0;
    for (int k = 0; k < keyword_count; ++k) {
        const unsigned char* pattern = keyword_table[k];
        std::int32_t i = 0;
        while (i < keyword_length[k] && window[i] == pattern[i]) {
            ++i;
        }
        if (i == keyword_length[k]) {
            length = keyword_length[k];
            return k;
        }
    }
    return no_keyword;
}

bool starts_keyword(unsigned char byte) {
    for (int k = 0; k < keyword_count; ++k) {
        if (keyword_table[k][0] == byte) {
            return true;
        }
    }
    return false;
}

}  // namespace ixd
