#include "reference_scanner.h"

#include <cstring>
#include <string>

#include "keywords.h"

namespace ixd::testing {

namespace {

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
                unsigned char* window) {
    if (state.skip_count > 1) {
        --state.skip_count;
        return ScanStatus::done;
    }
    const KeywordMatch match = match_keyword(window);
    state.skip_count = match.length;
    Keyword k = match.keyword;
    if (state.writing && !is_end_keyword(k)) {
        k = no_keyword;
    }
    if (k == no_keyword) {
        if (state.writing) {
            if (images.write_image(window, 1) != 1) {
                return ScanStatus::write_failed;
            }
            ++state.bytes_written;
            state.skip_count = 0;
        }
    } else if (is_end_keyword(k)) {
        if (state.writing) {
            return close_image(images, observer, state);
        }
    } else if (is_start_keyword(k)) {
        if (state.dct_pending) {
            return open_image(images, state);
        }
    } else if (k == dct_decode) {
        state.dct_pending = true;
    } else if (k == length_key) {
        state.declared_length = parse_length(window, match.length);
    }
    return ScanStatus::done;
}

void shift_in(unsigned char* window, unsigned char byte) {
    std::memmove(window, window + 1, window_size - 1);
    window[window_size - 1] = byte;
}

}  // namespace

ScanStatus reference_extract_images(const ScanCase& scan_case, ImageFiles& images,
                                    ScanObserver& observer, ScanState& state) {
    ByteReader input{scan_case};
    unsigned char window[window_size + 1 + 16];
    std::memset(window, ' ', window_size);
    std::memset(window + window_size, 0, 17);
    for (;;) {
        const int byte = input.read();
        if (byte == -2) {
            return ScanStatus::read_failed;
        }
        if (byte == -1) {
            break;
        }
        ++state.bytes_read;
        if (state.bytes_read % progress_interval == 0) {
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
        state.bytes_read < window_size - 1 ? state.bytes_read : window_size - 1;
    for (std::int64_t i = 0; i < window_size - 1; ++i) {
        shift_in(window, 0);
        if (i >= window_size - 1 - input_at_front) {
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
