#include "file_io.h"

#include "view_guard.h"

namespace ixd {

FileInput::~FileInput() {
    release_view();
    if (file_ >= 0) {
        close_file(file_);
    }
}

bool FileInput::open(const char* name) {
    file_ = open_input_file(name);
    return file_ >= 0;
}

std::int64_t FileInput::regular_size() {
    return regular_file_size(file_);
}

std::size_t FileInput::view_stride() {
    return view_stride_for(view_granularity());
}

const unsigned char* FileInput::map_view(std::int64_t offset, std::size_t size) {
    MappedView next;
    if (!ixd::map_view(file_, views_, offset, size, next)) {
        return nullptr;
    }
    guard_view(MappedView{});
    unmap_view(view_);
    view_ = next;
    guard_view(view_);
    return view_.bytes;
}

// Reads take over, or the file is done with: no more views are made of it,
// and nothing the views were made from holds it any longer.
void FileInput::release_view() {
    guard_view(MappedView{});
    unmap_view(view_);
    end_views(views_);
}

bool FileInput::seek(std::int64_t offset) {
    return seek_file(file_, offset);
}

std::int64_t FileInput::read(unsigned char* buffer, std::size_t capacity) {
    return read_file(file_, buffer, capacity);
}

bool FileInput::run_guarded(void (*body)(void*), void* context) {
    return run_guarding_views(body, context);
}

DiskImages::~DiskImages() {
    if (image_ >= 0) {
        close_file(image_);
    }
}

bool DiskImages::create_image(const char* name) {
    image_ = create_new_file(name);
    image_size_ = 0;
    return image_ >= 0;
}

std::size_t DiskImages::write_image(const unsigned char* bytes, std::size_t count) {
    std::size_t stored = write_file(image_, bytes, count);
    if (stored < count) {
        // A write that fails part way (a full disk) may have stored more of
        // its bytes than it reports, none under Wine: the file's length
        // says how many.
        const std::int64_t grown = stored_size(image_) - image_size_;
        if (grown > static_cast<std::int64_t>(stored)) {
            stored =
                grown < static_cast<std::int64_t>(count) ? static_cast<std::size_t>(grown) : count;
        }
    }
    image_size_ += static_cast<std::int64_t>(stored);
    return stored;
}

bool DiskImages::trim_image(std::int64_t size) {
    image_size_ = size;
    return set_file_size(image_, size);
}

bool DiskImages::close_image() {
    const bool stored = stored_size(image_) == image_size_;
    const bool closed = close_file(image_);
    image_ = -1;
    return stored && closed;
}

std::int64_t DiskImages::write_piece_size() const {
    return image_write_piece();
}

}  // namespace ixd
