#include "reference_scanner.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ixd::testing {

namespace {

using namespace std::string_view_literals;

// The scan window's length and the distance between progress lines.
constexpr int window_length = 20;
constexpr std::int64_t progress_every = 100000;

enum class Kind { end, start, dct_decode, length };

struct ReferenceKeyword {
    std::string_view bytes;
    Kind kind;
};

// In matching order: the first that stands at the front wins, so "stream"
// CR LF is found before "stream" CR.
constexpr ReferenceKeyword keywords[reference_keyword_count] = {
    {"\r\nendstream"sv, Kind::end},      // 0
    {"stream\r\n"sv, Kind::start},       // 1
    {"stream\n"sv, Kind::start},         // 2
    {"stream\r"sv, Kind::start},         // 3
    {"/DCTDecode"sv, Kind::dct_decode},  // 4
    {"/Length"sv, Kind::length},         // 5
    {"\nendstream"sv, Kind::end},        // 6
    {"\rendstream"sv, Kind::end},        // 7
    {"endstream"sv, Kind::end},          // 8
};

struct Match {
    int index = -1;  // -1: no keyword at the front
    std::int32_t length = 0;
};

// The first keyword whose every byte stands at the window's front.
Match match_front(const unsigned char* front) {
    for (int k = 0; k < reference_keyword_count; ++k) {
        const std::string_view bytes = keywords[k].bytes;
        std::size_t i = 0;
        while (i < bytes.size() && front[i] == static_cast<unsigned char>(bytes[i])) {
            ++i;
        }
        if (i == bytes.size()) {
            return Match{k, static_cast<std::int32_t>(bytes.size())};
        }
    }
    return Match{};
}

// The case's bytes, one at a time: -1 at the end of the input, -2 where it
// cannot be read any further.
struct ByteReader {
    const ScanCase& c;
    std::size_t next = 0;

    int read() {
        const std::size_t failing_at = unreadable_from();
        if (next >= failing_at) {
            return -2;
        }
        if (next >= c.input.size()) {
            return -1;
        }
        return static_cast<unsigned char>(c.input[next++]);
    }

    // A read error fails the read at its offset even at the end; a cut
    // below the input's size ends it there as an error.
    std::size_t unreadable_from() const {
        std::size_t at = c.fail_read_at >= 0 ? static_cast<std::size_t>(c.fail_read_at) : SIZE_MAX;
        if (c.cut_to >= 0 && static_cast<std::size_t>(c.cut_to) < c.input.size() &&
            static_cast<std::size_t>(c.cut_to) < at) {
            at = static_cast<std::size_t>(c.cut_to);
        }
        return at;
    }
};

// "page", the image number in at least four digits, ".jpg".
void set_image_name(ScanState& state) {
    std::string digits = std::to_string(state.files_done);
    if (digits.size() < 4) {
        digits.insert(0, 4 - digits.size(), '0');
    }
    const std::string name = "page" + digits + ".jpg";
    std::memcpy(state.image_name, name.c_str(), name.size() + 1);
}

ScanStatus open_image(ImageFiles& images, ScanState& state) {
    state.writing = true;
    state.dct_pending = false;
    state.bytes_written = 0;
    set_image_name(state);
    return images.create_image(state.image_name) ? ScanStatus::done : ScanStatus::create_failed;
}

ScanStatus close_image(ImageFiles& images, ScanObserver& observer, ScanState& state) {
    state.writing = false;
    if (!images.close_image()) {
        return ScanStatus::write_failed;
    }
    state.files_done += 1;
    observer.image_finished(state.image_name, state.declared_length, state.bytes_written);
    return ScanStatus::done;
}

// One window step for the byte at the front.
ScanStatus step(ImageFiles& images, ScanObserver& observer, ScanState& state,
                const unsigned char* window) {
    if (state.skip_count > 1) {
        --state.skip_count;
        return ScanStatus::done;
    }
    const Match match = match_front(window);
    state.skip_count = match.length;
    if (match.index < 0 || (state.writing && keywords[match.index].kind != Kind::end)) {
        if (state.writing) {
            if (images.write_image(window, 1) != 1) {
                return ScanStatus::write_failed;
            }
            ++state.bytes_written;
            state.skip_count = 0;
        }
        return ScanStatus::done;
    }
    switch (keywords[match.index].kind) {
        case Kind::end:
            return state.writing ? close_image(images, observer, state) : ScanStatus::done;
        case Kind::start:
            return state.dct_pending ? open_image(images, state) : ScanStatus::done;
        case Kind::dct_decode:
            state.dct_pending = true;
            break;
        case Kind::length:
            state.declared_length = reference_read_length(window, match.length);
            break;
    }
    return ScanStatus::done;
}

void shift_in(unsigned char* window, unsigned char byte) {
    std::memmove(window, window + 1, window_length - 1);
    window[window_length - 1] = byte;
}

}  // namespace

std::string reference_keyword(int index) {
    return std::string(keywords[index].bytes);
}

std::int64_t reference_read_length(const unsigned char* window, int start) {
    std::int64_t value = 0;
    bool in_number = false;
    for (int i = start; i < window_length; ++i) {
        const unsigned char c = window[i];
        const bool digit = c >= '0' && c <= '9';
        if (!digit && in_number) {
            break;
        }
        if (digit) {
            in_number = true;
            value = value * 10 + (c - '0');
        }
    }
    return value;
}

ScanStatus reference_extract_images(const ScanCase& scan_case, ImageFiles& images,
                                    ScanObserver& observer, ScanState& state) {
    ByteReader input{scan_case};
    unsigned char window[window_length];
    std::memset(window, ' ', window_length);
    for (;;) {
        const int byte = input.read();
        if (byte == -2) {
            return ScanStatus::read_failed;
        }
        if (byte == -1) {
            break;
        }
        ++state.bytes_read;
        if (state.bytes_read % progress_every == 0) {
            observer.progress(state.bytes_read, state.files_done);
        }
        shift_in(window, static_cast<unsigned char>(byte));
        const ScanStatus status = step(images, observer, state, window);
        if (status != ScanStatus::done) {
            return status;
        }
    }
    // Past the end, zero bytes (no keyword byte, no digit) push the last 19
    // input bytes to the front; blanks of the start window never get there.
    const std::int64_t input_at_front =
        state.bytes_read < window_length - 1 ? state.bytes_read : window_length - 1;
    for (std::int64_t i = 0; i < window_length - 1; ++i) {
        shift_in(window, 0);
        if (i >= window_length - 1 - input_at_front) {
            const ScanStatus status = step(images, observer, state, window);
            if (status != ScanStatus::done) {
                return status;
            }
        }
    }
    if (state.writing && !images.close_image()) {
        return ScanStatus::write_failed;
    }
    return ScanStatus::done;
}

}  // namespace ixd::testing
