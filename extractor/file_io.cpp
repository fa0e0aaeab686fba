#include "file_io.h"

#include "platform.h"

namespace ixd {

FileScanIo::~FileScanIo() {
    unmap_view();
    if (image_ >= 0) {
        close_file(image_);
    }
    if (input_ >= 0) {
        close_file(input_);
    }
}

bool FileScanIo::open_input(const char* name) {
    input_ = open_input_file(name);
    input_size_ = input_ >= 0 ? regular_file_size(input_) : -1;
    return input_ >= 0;
}

InputViews FileScanIo::input_views() {
    const std::size_t view_size = input_view_size();
    if (input_size_ < 0 || view_size == 0) {
        return InputViews{};
    }
    return InputViews{input_size_, view_size};
}

const unsigned char* FileScanIo::view_input(std::int64_t offset, std::size_t size) {
    const unsigned char* view = map_view(input_, offset, size);
    if (view != nullptr) {
        next_read_ = offset + static_cast<std::int64_t>(size);
        seek_before_read_ = true;
    }
    return view;
}

std::int64_t FileScanIo::read_input(unsigned char* buffer, std::size_t capacity) {
    if (seek_before_read_) {
        unmap_view();
        if (!seek_file(input_, next_read_)) {
            return -1;
        }
        seek_before_read_ = false;
    }
    const std::int64_t got = read_file(input_, buffer, capacity);
    if (got == 0 && next_read_ < input_size_) {
        return -1;
    }
    if (got > 0) {
        next_read_ += got;
    }
    return got;
}

bool FileScanIo::create_image(const char* name) {
    image_ = create_new_file(name);
    image_size_ = 0;
    return image_ >= 0;
}

std::size_t FileScanIo::write_image(const unsigned char* bytes, std::size_t count) {
    image_size_ += static_cast<std::int64_t>(count);
    return write_file(image_, bytes, count) ? count : 0;
}

bool FileScanIo::close_image() {
    const bool stored = stored_size(image_) == image_size_;
    const bool closed = close_file(image_);
    image_ = -1;
    return stored && closed;
}

bool FileScanIo::input_shrank() const {
    return input_size_ >= 0 && regular_file_size(input_) < input_size_;
}

namespace {

struct FileScan {
    FileScanIo& io;
    ScanObserver& observer;
    ScanState& state;
    ScanStatus status;
};

void scan_file(void* context) {
    FileScan& scan = *static_cast<FileScan*>(context);
    scan.status = extract_images(scan.io, scan.observer, scan.state);
}

}  // namespace

ScanStatus extract_images_from_file(FileScanIo& io, ScanObserver& observer, ScanState& state) {
    FileScan scan{io, observer, state, ScanStatus::done};
    if (!run_guarding_views(scan_file, &scan)) {
        return ScanStatus::read_failed;
    }
    // An image run written straight from a view whose file was cut short
    // fails as a write; the fault lies with the input.
    if (scan.status == ScanStatus::write_failed && io.input_shrank()) {
        return ScanStatus::read_failed;
    }
    return scan.status;
}

}  // namespace ixd
