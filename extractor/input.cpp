#include "input.h"

#include <cstring>

namespace ixd {

namespace {

// Room after the data in the read buffer for the zero bytes that stand for
// "past the end of the input", with slack to spare.
constexpr std::size_t buffer_tail = 64;

// The bytes carried over from the block before (the windows of its last
// fronts), one block, then the tail. Static, so that its pages are touched
// only when the input is read.
unsigned char read_buffer[window_size - 1 + read_block_size + buffer_tail];

}  // namespace

InputSpans::InputSpans(InputDevice& device)
    : device_(device), size_when_opened_(device.regular_size()), stride_(device.view_stride()) {}

InputSpans::~InputSpans() {
    stop_viewing();
}

InputStatus InputSpans::next_span(std::int64_t from, InputSpan& span) {
    if (views_reach(from)) {
        if (view_span(from, span)) {
            return InputStatus::more;
        }
        // Reads take over from the first view that cannot be had.
        views_given_up_ = true;
    }
    return read_span(from, span);
}

std::int64_t InputSpans::held(std::int64_t count) {
    if (!viewing_) {
        return count;
    }
    // A file cut short inside a page shows zeros up to the page's end, with
    // no fault: only its size tells.
    const std::int64_t now = device_.regular_size();
    return now >= 0 && now < count ? now : count;
}

bool InputSpans::run_guarded(void (*body)(void*), void* context) {
    if (device_.run_guarded(body, context)) {
        return true;
    }
    views_given_up_ = true;
    return false;
}

// The one place that chooses: a regular file is viewed, one stride at a
// time, over the fronts whose windows lie inside the size it had when it
// was opened; everything else, and all that comes after the first view
// that fails or vanishes, is read.
bool InputSpans::views_reach(std::int64_t from) const {
    return size_when_opened_ >= 0 && stride_ > 0 && !views_given_up_ &&
           from < size_when_opened_ - (window_size - 1);
}

bool InputSpans::view_span(std::int64_t from, InputSpan& span) {
    const std::int64_t stride = static_cast<std::int64_t>(stride_);
    const std::int64_t offset = from - from % stride;
    const std::int64_t last_fronts_end = size_when_opened_ - (window_size - 1);
    const std::int64_t fronts_end =
        offset + stride < last_fronts_end ? offset + stride : last_fronts_end;
    const std::int64_t bytes_end = fronts_end + (window_size - 1);
    const unsigned char* view =
        device_.map_view(offset, static_cast<std::size_t>(bytes_end - offset));
    if (view == nullptr) {
        return false;
    }
    viewing_ = true;
    viewed_until_ = bytes_end;
    // The device reads where it last stood, not after this view.
    buffer_valid_ = false;
    span = InputSpan{view + (from - offset), from, fronts_end, bytes_end};
    return true;
}

InputStatus InputSpans::read_span(std::int64_t from, InputSpan& span) {
    stop_viewing();
    // The bytes from `from` that the buffer holds already are the windows
    // of the fronts that the block before could not complete.
    std::size_t kept = 0;
    if (buffer_valid_ && from >= buffer_base_ && from <= buffer_end_ &&
        buffer_end_ - from <= window_size - 1) {
        kept = static_cast<std::size_t>(buffer_end_ - from);
        std::memmove(read_buffer, read_buffer + (from - buffer_base_), kept);
    } else if ((buffer_valid_ || from != 0) && !device_.seek(from)) {
        buffer_valid_ = false;
        span = InputSpan{read_buffer, from, from, from};
        return InputStatus::failed;
    }
    buffer_valid_ = true;
    buffer_base_ = from;
    buffer_end_ = from + static_cast<std::int64_t>(kept);
    const std::int64_t got = device_.read(read_buffer + kept, read_block_size);
    if (got > 0) {
        buffer_end_ += got;
        const std::int64_t whole_windows_end = buffer_end_ - (window_size - 1);
        span = InputSpan{read_buffer, from, whole_windows_end > from ? whole_windows_end : from,
                         buffer_end_};
        return InputStatus::more;
    }
    const std::int64_t now = got == 0 ? device_.regular_size() : -1;
    const bool shrank = size_when_opened_ >= 0 && now >= 0 && now < size_when_opened_;
    // The views showed bytes up to viewed_until_: a file that ends before
    // that, though its size stayed, stated bytes it never held.
    const bool views_overstated = buffer_end_ < viewed_until_;
    const bool cut_short = got == 0 && (shrank || views_overstated);
    if (got == 0 && !cut_short) {
        // The end: zero bytes, which match no keyword and are no digit,
        // push the last input bytes to the front. A file that states more
        // bytes than it holds, and still does, ends here too.
        std::memset(read_buffer + kept, 0, window_size - 1 + buffer_tail);
        span = InputSpan{read_buffer, from, buffer_end_, buffer_end_};
        return InputStatus::at_end;
    }
    // Cut short, or an error: a reader of single bytes would have read what
    // came before; where views went past the cut, that is the file's size.
    const std::int64_t bytes_end = kept == 0 && now >= 0 && now < from ? now : buffer_end_;
    const std::int64_t whole_windows_end = bytes_end - (window_size - 1);
    span = InputSpan{read_buffer, from, whole_windows_end > from ? whole_windows_end : from,
                     bytes_end};
    return InputStatus::failed;
}

void InputSpans::stop_viewing() {
    if (viewing_) {
        device_.release_view();
        viewing_ = false;
    }
}

}  // namespace ixd
