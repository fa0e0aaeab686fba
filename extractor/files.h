// The files: what the extractor's front end needs of the input, its views
// and their guard, the image files and the output folder. One
// implementation per platform: files_posix.cpp and files_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd {

// Files are plain descriptors; -1 stands for none.
// Opens the input for binary reading. On Windows only a file on disk: a
// device (NUL, AUX, COM1, whatever folder the name stands in) or a pipe is
// refused.
int open_input_file(const char* name);
// The count read, 0 at the end, -1 on an error.
std::int64_t read_file(int file, unsigned char* buffer, std::size_t capacity);
// Moves the file's read position to `offset` from its start.
bool seek_file(int file, std::int64_t offset);

// Creates `name` as a new file for binary writing; fails, touching nothing,
// when anything of that name exists, a link included. On Windows a relative
// name is created in the directory that enter_directory entered: that one
// is held open to the end of the process, so it cannot be renamed or
// replaced, and under Wine, where a name is looked up again at each call,
// the files still go into it. enter_directory needs no permission to list
// the directory (a folder of mode -wx is entered).
int create_new_file(const char* name);
// Writes `count` bytes: returns how many were stored before a failure,
// `count` when all were.
std::size_t write_file(int file, const unsigned char* bytes, std::size_t count);
// Cuts the file back to `size` bytes.
bool set_file_size(int file, std::int64_t size);
// The most bytes of an image handed to one write_file.
std::int64_t image_write_piece();
// The size of the file as stored; -1 when unknown. A short write can go
// unreported by the runtime (Wine's msvcrt does so), so a writer compares
// this with what it handed over.
std::int64_t stored_size(int file);
bool close_file(int file);

bool make_directory(const char* name);
// Enters the directory `name`, never a link that stands in its place.
bool enter_directory(const char* name);

// The size of a regular file; -1 for anything else (a pipe, a FIFO, a
// device) and when unknown.
std::int64_t regular_file_size(int file);

// Where views of a file may start: every offset is a multiple of this. 0
// where files cannot be viewed.
std::size_t view_granularity();

// One mapped view: `bytes` are the bytes asked for, inside what the system
// mapped from `base`.
struct MappedView {
    const unsigned char* bytes = nullptr;
    void* base = nullptr;
    std::size_t length = 0;
};

// What the views of one file are made from. On Windows a mapping object,
// made with the first view and held until end_views, so that further views
// of the file need none of their own; nothing elsewhere. Empty at first.
struct ViewSource {
    void* mapping = nullptr;
};

// Maps bytes [offset, offset + size) of `file` for reading, offset a
// multiple of view_granularity(), from `source`, which it fills when empty.
// False when they cannot be mapped.
bool map_view(int file, ViewSource& source, std::int64_t offset, std::size_t size,
              MappedView& view);
// Releases a view and leaves it empty; an empty one is left as it is.
void unmap_view(MappedView& view);
// Releases what the views were made from, once no more views will be made
// (the file is read from then on, or closed), and leaves it empty. Views
// still mapped stay readable.
void end_views(ViewSource& source);

// Runs body(context) guarding the view that guard_view (view_guard.h)
// names. Should that view turn out to lie past the end of its file (the
// file was cut short after it was mapped), body is abandoned where it
// stands and false is returned; body must hold nothing that needs undoing.
// A signal meanwhile that is no fault of the view ends the process by its
// default action.
bool run_guarding_views(void (*body)(void*), void* context);

}  // namespace ixd
