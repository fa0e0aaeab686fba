#include "scanner.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "keywords.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ixd {

namespace {

constexpr unsigned char end_word[] = "endstream";
constexpr std::size_t end_word_size = sizeof end_word - 1;

// Room after the data: the zero bytes that stand for "past the end of input"
// and the slack that 16-byte vector loads may read beyond the last front.
constexpr std::size_t buffer_tail = 64;

// The matcher reads a keyword's length from the front: every front's window
// must hold the longest.
static_assert(longest_keyword() <= window_size, "a keyword must fit in the window");

// The input as the window sees it: carried window bytes, one block, then the
// tail. buffer[0] is input byte `base`.
struct BlockReader {
    std::int64_t base = 0;
    std::int64_t front = 0;          // the next window front to process
    std::int64_t filled = 0;         // input bytes in the buffer, from base
    std::int64_t next_progress = 0;  // the front before which a progress line is due
    bool at_end = false;
    unsigned char buffer[window_size - 1 + read_block_size + buffer_tail];
};

// Acts on the keyword recognised at the front of `window`. The caller has
// already discarded keywords that do not count while an image is written.
ScanStatus act_on_keyword(ScanIo& io, ScanObserver& observer, ScanState& state, KeywordMatch match,
                          const unsigned char* window) {
    if (is_end_keyword(match.keyword)) {
        return state.writing ? finish_image(io, observer, state) : ScanStatus::done;
    }
    if (is_start_keyword(match.keyword)) {
        return state.dct_pending ? start_image(io, state) : ScanStatus::done;
    }
    if (match.keyword == dct_decode) {
        state.dct_pending = true;
    } else if (match.keyword == length_key) {
        state.declared_length = parse_length(window, match.length);
    }
    return ScanStatus::done;
}

// The first position in [from, to) at which some keyword may begin.
const unsigned char* find_keyword_start(const unsigned char* from, const unsigned char* to) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i s = _mm_set1_epi8('s'), slash = _mm_set1_epi8('/'), e = _mm_set1_epi8('e');
    for (; p + 16 <= to; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit =
            _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf)),
                         _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, s), _mm_cmpeq_epi8(v, slash)),
                                      _mm_cmpeq_epi8(v, e)));
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) {
            return p + __builtin_ctz(static_cast<unsigned>(mask));
        }
    }
#endif
    while (p < to && !starts_keyword(*p)) {
        ++p;
    }
    return p;
}

#if defined(__SSE2__)
// Marks each of the 16 positions from p that holds "en" (reads p[0..16]).
__m128i en_pairs(const unsigned char* p) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
    return _mm_and_si128(_mm_cmpeq_epi8(first, _mm_set1_epi8('e')),
                         _mm_cmpeq_epi8(second, _mm_set1_epi8('n')));
}
#endif

// The first "endstream" that begins in [from, limit); limit if none does.
// Bytes up to limit + end_word_size must be readable.
const unsigned char* find_end_word(const unsigned char* from, const unsigned char* limit) {
    const unsigned char* p = from;
#if defined(__SSE2__)
    // Candidates are positions holding "en"; two bytes make them rare in
    // image data, so the full comparison seldom runs. Stretches of 64 bytes
    // without a candidate are passed with a single test.
    while (p + 16 <= limit) {
        if (p + 64 <= limit) {
            const __m128i any = _mm_or_si128(_mm_or_si128(en_pairs(p), en_pairs(p + 16)),
                                             _mm_or_si128(en_pairs(p + 32), en_pairs(p + 48)));
            if (_mm_movemask_epi8(any) == 0) {
                p += 64;
                continue;
            }
        }
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(en_pairs(p)));
        while (mask != 0) {
            const unsigned char* hit = p + __builtin_ctz(mask);
            if (std::memcmp(hit, end_word, end_word_size) == 0) {
                return hit;
            }
            mask &= mask - 1;
        }
        p += 16;
    }
#endif
    for (; p < limit; ++p) {
        if (*p == 'e' && std::memcmp(p, end_word, end_word_size) == 0) {
            return p;
        }
    }
    return limit;
}

// The first front in [from, to) at which an end keyword matches, or `to`.
// A line end just before "endstream" belongs to the keyword when it lies at
// or after `from`; fronts before `from` are already decided.
const unsigned char* find_end_front(const unsigned char* from, const unsigned char* to) {
    const unsigned char* word = find_end_word(from, to + 2);
    const unsigned char* front = word;
    if (word - 2 >= from && word[-2] == '\r' && word[-1] == '\n') {
        front = word - 2;
    } else if (word - 1 >= from && (word[-1] == '\n' || word[-1] == '\r')) {
        front = word - 1;
    }
    return front < to ? front : to;
}

// Processes the fronts [from, to) of the buffer, none of which is due a
// progress line except perhaps the first. Every window from these fronts
// lies inside the buffer.
ScanStatus scan_fronts(ScanIo& io, ScanObserver& observer, ScanState& state,
                       const unsigned char* from, const unsigned char* to) {
    const unsigned char* p = from;
    while (p < to) {
        if (state.skip_count > 1) {
            const std::int64_t pass = to - p < state.skip_count - 1 ? to - p : state.skip_count - 1;
            state.skip_count -= static_cast<std::int32_t>(pass);
            p += pass;
            continue;
        }
        const unsigned char* hit =
            state.writing ? find_end_front(p, to) : find_keyword_start(p, to);
        if (hit > p) {
            // Each front passed over was tried and matched nothing.
            state.skip_count = 0;
            if (state.writing) {
                const std::size_t run = static_cast<std::size_t>(hit - p);
                if (!io.write_image(p, run)) {
                    return ScanStatus::write_failed;
                }
                state.bytes_written += static_cast<std::int64_t>(run);
            }
        }
        if (hit == to) {
            break;
        }
        const KeywordMatch match = match_keyword(hit);
        // The matched length is the count of fronts the keyword covers.
        state.skip_count = match.length;
        if (match.keyword == no_keyword || (state.writing && !is_end_keyword(match.keyword))) {
            // Only reachable while idle: a keyword's first byte without the rest.
            p = hit + 1;
            continue;
        }
        const ScanStatus status = act_on_keyword(io, observer, state, match, hit);
        if (status != ScanStatus::done) {
            return status;
        }
        p = hit + 1;
    }
    return ScanStatus::done;
}

// Moves the unprocessed bytes to the buffer's start and reads more input.
ScanStatus refill(ScanIo& io, ScanState& state, BlockReader& reader) {
    const std::size_t kept = static_cast<std::size_t>(reader.base + reader.filled - reader.front);
    std::memmove(reader.buffer, reader.buffer + (reader.front - reader.base), kept);
    reader.base = reader.front;
    reader.filled = static_cast<std::int64_t>(kept);
    const std::int64_t got = io.read_input(reader.buffer + kept, read_block_size);
    if (got < 0) {
        return ScanStatus::read_failed;
    }
    if (got == 0) {
        reader.at_end = true;
        std::memset(reader.buffer + kept, 0, window_size - 1 + buffer_tail);
    }
    reader.filled += got;
    state.bytes_read += got;
    return ScanStatus::done;
}

}  // namespace

std::int64_t parse_length(const unsigned char* window, std::int32_t start) {
    std::int64_t value = 0;
    bool digit_seen = false;
    for (int i = start; i < window_size; ++i) {
        const unsigned char c = window[i];
        if (c >= '0' && c <= '9') {
            digit_seen = true;
            value = value * 10 + (c - '0');
        } else if (digit_seen) {
            break;
        }
    }
    return value;
}

ScanStatus finish_image(ScanIo& io, ScanObserver& observer, ScanState& state) {
    state.writing = false;
    if (!io.close_image()) {
        return ScanStatus::write_failed;
    }
    ++state.files_done;
    observer.image_finished(state.image_name, state.declared_length, state.bytes_written);
    return ScanStatus::done;
}

ScanStatus start_image(ScanIo& io, ScanState& state) {
    state.writing = true;
    state.dct_pending = false;
    state.bytes_written = 0;
    name_image(state);
    return io.create_image(state.image_name) ? ScanStatus::done : ScanStatus::create_failed;
}

void name_image(ScanState& state) {
    std::snprintf(state.image_name, sizeof state.image_name, "page%04" PRId64 ".jpg",
                  state.files_done);
}

ScanStatus extract_images(ScanIo& io, ScanObserver& observer, ScanState& state) {
    BlockReader reader;
    reader.next_progress = progress_interval - window_size;
    for (;;) {
        const ScanStatus read = refill(io, state, reader);
        if (read != ScanStatus::done) {
            return read;
        }
        // Without the end in sight a front needs its whole window in the
        // buffer; at the end every remaining input byte becomes a front.
        const std::int64_t last =
            reader.base + reader.filled - (reader.at_end ? 0 : window_size - 1);
        while (reader.front < last) {
            // A progress line is due when a multiple of the interval has
            // been read: just before the front that lags 19 bytes behind it.
            if (reader.front == reader.next_progress) {
                if (reader.front + window_size <= state.bytes_read) {
                    observer.progress(reader.front + window_size, state.files_done);
                }
                reader.next_progress += progress_interval;
            }
            const std::int64_t stop = last < reader.next_progress ? last : reader.next_progress;
            const ScanStatus status =
                scan_fronts(io, observer, state, reader.buffer + (reader.front - reader.base),
                            reader.buffer + (stop - reader.base));
            if (status != ScanStatus::done) {
                return status;
            }
            reader.front = stop;
        }
        if (reader.at_end) {
            break;
        }
    }
    if (state.writing && !io.close_image()) {
        return ScanStatus::write_failed;
    }
    return ScanStatus::done;
}

}  // namespace ixd
