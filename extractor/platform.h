// What the extractor's front end needs of the operating system. One
// implementation per platform: platform_win32.cpp and platform_posix.cpp.
#pragma once

#include <cstdint>
#include <cstdio>

namespace ixd {

// Opens the console input (CONIN$, or the controlling terminal) for
// wait_key. A failure is silent: every pause then returns at once.
void open_console_input();
void close_console_input();

// Waits for one key on the console itself, never on standard input, with
// echo, line editing and Ctrl+C handling off for the read. Returns the
// key's byte, or -1 at once when there is no console.
int wait_key();

bool stdout_is_console();

// The size of the open file as stored, after a flush; -1 when unknown.
// A short write can go unreported by the runtime (Wine's msvcrt does so),
// so the writer compares this with what it handed over.
std::int64_t stored_size(std::FILE* file);

// Opens the file `name` for binary writing, creating it or, when it exists,
// truncating it.
std::FILE* create_output_file(const char* name);

bool make_directory(const char* name);
bool change_directory(const char* name);

}  // namespace ixd
