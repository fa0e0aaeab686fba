// The console: what the extractor's front end needs of the process it runs
// in, of standard output and of the console input for the pause. One
// implementation per platform: console_posix.cpp and console_win32.cpp (the
// process's set-up and standard output), pause_posix.cpp with its signal
// guard pause_signals_posix.cpp, and pause_win32.cpp (the pause).
#pragma once

#include <cstddef>
#include <cstdio>

namespace ixd {

// ---------------------------------------------------------------------------
// The process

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

// ---------------------------------------------------------------------------
// Standard output

// Standard output is written at once on a console; redirected, it is
// buffered in pieces of this size and written by flush_standard_output.
constexpr std::size_t output_buffer_size = 16384;

void open_standard_output();
// False when standard output did not take the text (a closed pipe, a full
// disk). Names in the text show on a console as typed.
bool write_standard_output(const char* text);
// Writes out what standard output holds; the same on every system.
inline void flush_standard_output() {
    std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The pause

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
// wait sets itself up again. The wait puts back the whole mode it found
// only while the console still shows exactly the mode it set, and writes
// nothing when anything changed meanwhile, so that two programs pausing on
// one terminal leave it as the first found it, whichever ends first, and a
// mode that another program set stays as it set it.
int wait_key();

}  // namespace ixd
