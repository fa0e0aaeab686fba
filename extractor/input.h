// The scanner's input: the file's bytes handed out as spans, viewed in place
// where the file allows it and read into a buffer everywhere else.
//
// The input side alone chooses between views and reads, owns both, and knows
// when the input lost bytes: a view that faults, a short read of a file that
// shrank, or a size check on bytes already scanned in a view.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd {

// The scan window: a keyword is recognised, and an image byte written, when
// it reaches the window's front, 19 bytes after it was read.
constexpr int window_size = 20;

// Input that is read rather than viewed comes in blocks of at most this size.
constexpr std::size_t read_block_size = 1024 * 1024;

// Views of the input are this size, with the window's reach past each one's
// end. Large enough that one write takes a whole image run, and that under
// Wine a view costs less than reading its bytes into a buffer; small enough
// that the mapped pages stay a few MB and take little of a 32-bit address
// space. A multiple of 2 MiB, so that every view starts in the file where
// the system can map its cached pages in large blocks.
constexpr std::size_t view_size = 8 * 1024 * 1024;

// The distance between views for a device whose views start on multiples of
// `granularity`: view_size, or 0 (the input is read) where view_size is no
// such multiple.
constexpr std::size_t view_stride_for(std::size_t granularity) {
    return granularity > 0 && view_size % granularity == 0 ? view_size : 0;
}

// A stretch of the input in memory: data[i] is input byte base + i. Its
// fronts are the offsets [base, fronts_end), and each one's window lies in
// it: the bytes up to fronts_end + window_size - 1 are readable. Where the
// input ends inside the span, the bytes after its last one read as zero.
struct InputSpan {
    const unsigned char* data = nullptr;
    std::int64_t base = 0;
    std::int64_t fronts_end = 0;
    // The input offset after the last input byte the span holds: what a
    // reader of single bytes would have read by the span's last front.
    std::int64_t bytes_end = 0;
};

enum class InputStatus : int {
    more,    // more spans follow
    at_end,  // the input ended: the span holds every front left
    failed,  // the input cannot be read past bytes_end (cut short, or an
             // error): the span holds the fronts whose windows were read
};

// What the input side needs of the file. FileInput is the one on disk; the
// tests have one in memory.
struct InputDevice {
    // The size of a regular file as it stands now; -1 for anything else (a
    // pipe) and when unknown.
    virtual std::int64_t regular_size() = 0;
    // The distance between views; 0 where the input is only read.
    virtual std::size_t view_stride() = 0;
    // Maps bytes [offset, offset + size), offset a multiple of the stride,
    // and releases the view mapped before; null when they cannot be mapped
    // (the view before stays).
    virtual const unsigned char* map_view(std::int64_t offset, std::size_t size) = 0;
    // Releases the view mapped last: the input is read from then on, or
    // done with.
    virtual void release_view() = 0;
    virtual bool seek(std::int64_t offset) = 0;
    // Reads up to `capacity` bytes: the count read, 0 at the end, -1 on an
    // error.
    virtual std::int64_t read(unsigned char* buffer, std::size_t capacity) = 0;
    // Runs body(context). False when a view vanished under it (the file was
    // cut short after the view was mapped): body was abandoned where it
    // stood.
    virtual bool run_guarded(void (*body)(void*), void* context) = 0;

  protected:
    ~InputDevice() = default;
};

class InputSpans {
  public:
    // Sizes the input: a regular file is viewed up to the size it has now,
    // and was cut short when it later ends before that size.
    explicit InputSpans(InputDevice& device);
    ~InputSpans();
    InputSpans(const InputSpans&) = delete;
    InputSpans& operator=(const InputSpans&) = delete;

    // The span whose first front is `from`: the input from there on, as far
    // as one view or one read reaches. `from` lies at or after the first
    // front of the span handed out before.
    InputStatus next_span(std::int64_t from, InputSpan& span);

    // How many of the input's first `count` bytes it still holds: `count`,
    // or fewer when the file was cut short below that after the bytes were
    // viewed. Bytes that were read are the input's, whatever happens later.
    std::int64_t held(std::int64_t count);

    // Runs body(context) with a guard against views that vanish. False when
    // one did and body was abandoned; the input is read from then on.
    bool run_guarded(void (*body)(void*), void* context);

  private:
    bool views_reach(std::int64_t from) const;
    bool view_span(std::int64_t from, InputSpan& span);
    InputStatus read_span(std::int64_t from, InputSpan& span);
    void stop_viewing();

    InputDevice& device_;
    const std::int64_t size_when_opened_;  // -1: not a regular file
    const std::size_t stride_;
    bool views_given_up_ = false;
    bool viewing_ = false;  // the last span handed out is a view
    // Where the views handed out so far end: a read that finds the file's
    // end before it means the views showed bytes the file does not hold.
    std::int64_t viewed_until_ = 0;
    // The read buffer holds input bytes [buffer_base_, buffer_end_), and the
    // device's read position is buffer_end_ while buffer_valid_.
    bool buffer_valid_ = false;
    std::int64_t buffer_base_ = 0;
    std::int64_t buffer_end_ = 0;
};

}  // namespace ixd
