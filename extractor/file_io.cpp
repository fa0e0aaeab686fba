#include "file_io.h"

#include "platform.h"

namespace ixd {

FileScanIo::~FileScanIo() {
    if (image_ >= 0) {
        close_file(image_);
    }
}

std::int64_t FileScanIo::read_input(unsigned char* buffer, std::size_t capacity) {
    return read_file(input_, buffer, capacity);
}

bool FileScanIo::create_image(const char* name) {
    image_ = create_new_file(name);
    image_size_ = 0;
    return image_ >= 0;
}

bool FileScanIo::write_image(const unsigned char* bytes, std::size_t count) {
    image_size_ += static_cast<std::int64_t>(count);
    return write_file(image_, bytes, count);
}

bool FileScanIo::close_image() {
    const bool stored = stored_size(image_) == image_size_;
    const bool closed = close_file(image_);
    image_ = -1;
    return stored && closed;
}

}  // namespace ixd
