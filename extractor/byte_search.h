// The scanner's two byte searches over bytes in memory: the first byte of a
// small set, and the first place where a word begins. With SSE2 they test 16
// bytes at a time and pass 64 bytes without a hit with a single test.
//
// They are defined here, inline, so that each call is compiled with the set
// or word it is given: its bytes then become constants and the loop over
// the set's members unrolls, as the scan's speed needs. The results are
// those of a plain loop over the bytes.
#pragma once

#include <cstddef>
#include <cstring>

#include "keywords.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ixd {

// The input's bytes come from memory, not the cache, the first time they are
// searched: the searches ask for them this far ahead.
constexpr int prefetch_distance = 2048;

#if defined(__SSE2__)
namespace byte_search_detail {

// Marks each of the 16 bytes from p that belongs to `set`.
inline __m128i set_members(const unsigned char* p, const ByteSet& set) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_setzero_si128();
    for (int i = 0; i < set.count; ++i) {
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(set.bytes[i]))));
    }
    return hit;
}

// Marks each of the 16 positions from p that holds the word's first two
// bytes (reads p[0..16]).
inline __m128i word_heads(const unsigned char* p, const char* word) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8(word[0])),
                         _mm_cmpeq_epi8(second, _mm_set1_epi8(word[1])));
}

}  // namespace byte_search_detail
#endif

// The first position in [from, end) that holds a byte of `set`, or `end`.
// Reads no byte outside [from, end).
inline const unsigned char* find_any(const unsigned char* from, const unsigned char* end,
                                     const ByteSet& set) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    using byte_search_detail::set_members;
    for (; end - p >= 64; p += 64) {
        _mm_prefetch(reinterpret_cast<const char*>(p) + prefetch_distance, _MM_HINT_T0);
        const __m128i any =
            _mm_or_si128(_mm_or_si128(set_members(p, set), set_members(p + 16, set)),
                         _mm_or_si128(set_members(p + 32, set), set_members(p + 48, set)));
        if (_mm_movemask_epi8(any) != 0) {
            break;
        }
    }
    for (; end - p >= 16; p += 16) {
        const int mask = _mm_movemask_epi8(set_members(p, set));
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    while (p < end && !set.contains(*p)) {
        ++p;
    }
    return p;
}

// The first position in [from, end) at which the `size` bytes of `word`
// begin, or `end`; `size` is at least 2. A word that begins before `end` is
// compared whole, so the bytes [from, end + size - 1) must be readable.
inline const unsigned char* find_word(const unsigned char* from, const unsigned char* end,
                                      const char* word, std::size_t size) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    using byte_search_detail::word_heads;
    // Candidates are positions holding the word's first two bytes; two bytes
    // make them rare in image data, so the full comparison seldom runs.
    while (end - p >= 16) {
        if (end - p >= 64) {
            _mm_prefetch(reinterpret_cast<const char*>(p) + prefetch_distance, _MM_HINT_T0);
            const __m128i any =
                _mm_or_si128(_mm_or_si128(word_heads(p, word), word_heads(p + 16, word)),
                             _mm_or_si128(word_heads(p + 32, word), word_heads(p + 48, word)));
            if (_mm_movemask_epi8(any) == 0) {
                p += 64;
                continue;
            }
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(word_heads(p, word)));
        while (mask != 0) {
            const unsigned char* hit = p + __builtin_ctz(mask);
            if (std::memcmp(hit, word, size) == 0) {
                return hit;
            }
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        if (*p == static_cast<unsigned char>(word[0]) && std::memcmp(p, word, size) == 0) {
            return p;
        }
    }
    return end;
}

}  // namespace ixd
