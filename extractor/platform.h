// What the extractor's front end needs of the operating system, in two
// parts with one implementation per platform each: the console (the
// process's set-up, the pause and standard output) in console_posix.cpp and
// console_win32.cpp, and the files (the input, its views, the image files
// and the output folder) in files_posix.cpp and files_win32.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ixd {

// ---------------------------------------------------------------------------
// The console: process set-up, pause and standard output

// Makes the process safe to run wherever it was started: standard
// descriptors that were closed are opened on something that can never carry
// text into a file of ours (the null device, or where there is none, the
// root folder opened only as a place, which needs no permission on it and
// can be neither read nor written); a closed pipe or a file size limit makes
// a write fail rather than end the process.
void prepare_process();

// False when `argument`, the program's argument `index`, is not exactly the
// argument typed: on an older Windows without the UTF-8 code page a
// character outside the ANSI code page reaches it changed or as "?".
bool argument_is_exact(int index, const char* argument);

// Opens the console input (CONIN$, or the controlling terminal) for
// wait_key. A failure is silent: every pause then returns at once.
void open_console_input();
void close_console_input();

// Waits for one key on the console itself, never on standard input, with
// echo, line editing and Ctrl+C handling off for the read. Any key pressed
// ends the wait, one without a character (an arrow, F1) too, a modifier
// alone does not. Returns the key's first byte (on Windows of its character
// in UTF-8, 0 for a key without one), or -1 at once when there is no
// console; the rest of a key that sends several bytes (an arrow, a function
// key) is read too. A signal that ends or stops the process during the wait
// puts the console's mode back first, wherever it lands; continued, the
// wait sets itself up again. What the wait puts back is only what it
// changed and what still stands as it set it, so that two programs pausing
// on one terminal leave it as the first found it, whichever ends first.
int wait_key();

// Puts back the console mode that a wait_key in progress changed; nothing
// when none is. Safe in a signal handler: a handler that ends the process
// while a pause may be waiting (the view guard's) calls it first.
void put_console_back();

// Standard output is written at once on a console; redirected, it is
// buffered in pieces of this size and written by flush_standard_output.
constexpr std::size_t output_buffer_size = 16384;

void open_standard_output();
// False when standard output did not take the text (a closed pipe, a full
// disk). Names in the text show on a console as typed.
bool write_standard_output(const char* text);
void flush_standard_output();

// ---------------------------------------------------------------------------
// Files, the output folder and views of the input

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

// The view that run_guarding_views watches; an empty one for none.
void guard_view(const MappedView& view);
// Runs body(context). Should the guarded view turn out to lie past the end
// of its file (the file was cut short after it was mapped), body is
// abandoned where it stands and false is returned; body must hold nothing
// that needs undoing.
bool run_guarding_views(void (*body)(void*), void* context);

}  // namespace ixd
