// The pause on Linux and other POSIX systems: the terminal's ownership and
// one key read raw from it. The guard in pause_signals_posix.cpp catches the
// signals that would end or stop ixd meanwhile and puts the terminal back first.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include "console.h"
#include "pause_signals_posix.h"

namespace ixd {

namespace {

int console_input = -1;

// The terminal's mode as the pause found it and the mode the pause set, as
// the terminal reports it, for the signal handlers too, and whether the
// pause's own mode may be in force. A pause puts back the whole mode it
// found only while the terminal shows exactly the mode it set: when anything
// changed meanwhile (stty from another terminal, a pager of the same
// process group, another pause putting its own mode back), someone else
// owns the terminal now, and the pause writes nothing.
termios mode_found;
termios mode_set;
volatile sig_atomic_t pause_mode_set = 0;

// Whether two modes are the same in every field that tcsetattr sets.
bool same_mode(const termios& one, const termios& other) {
    if (one.c_iflag != other.c_iflag || one.c_oflag != other.c_oflag ||
        one.c_cflag != other.c_cflag || one.c_lflag != other.c_lflag ||
        cfgetispeed(&one) != cfgetispeed(&other) || cfgetospeed(&one) != cfgetospeed(&other)) {
        return false;
    }
    for (int index = 0; index < NCCS; ++index) {
        if (one.c_cc[index] != other.c_cc[index]) {
            return false;
        }
    }
    return true;
}

// Puts back the whole mode the pause found, while the terminal shows
// exactly the mode it set; anything else is left as it stands.
void put_terminal_back() {
    if (pause_mode_set == 0) {
        return;
    }
    // A process in the background may change the terminal only with
    // SIGTTOU blocked; otherwise the change would stop it once more.
    sigset_t ttou;
    sigset_t before;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    sigprocmask(SIG_BLOCK, &ttou, &before);
    termios now;
    if (!same_mode(mode_found, mode_set) && tcgetattr(console_input, &now) == 0 &&
        same_mode(now, mode_set)) {
        tcsetattr(console_input, TCSANOW, &mode_found);
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    pause_mode_set = 0;
}

// Returns once this process may change the terminal. In the background a
// change stops the process by SIGTTOU until it is brought to the
// foreground; here that happens before any signal is caught, so while it
// is stopped a kill ends it at once. False when the terminal cannot be
// used (a background process group that has lost its shell).
bool wait_for_foreground() {
    // In the foreground nothing stops it. The mode is not written back there
    // either: another pause on the terminal may change it in between, and
    // writing back what was read would undo that change.
    if (tcgetpgrp(console_input) == getpgrp()) {
        return true;
    }
    termios current;
    for (;;) {
        if (tcgetattr(console_input, &current) != 0) {
            return false;
        }
        if (tcsetattr(console_input, TCSANOW, &current) == 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;
        }
    }
}

termios pause_mode(const termios& mode) {
    // Raw for one key: no echo, no line editing, and Ctrl+C is a key like
    // any other. Keys typed earlier stay queued and end the pause at once.
    termios raw = mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return raw;
}

// The next byte of a key that is being sent, or -1 when none follows: the
// bytes of one key come together, so a short wait is enough.
int next_byte_of_key() {
    pollfd ready = {console_input, POLLIN, 0};
    unsigned char byte = 0;
    if (poll(&ready, 1, 100) != 1 || read(console_input, &byte, 1) != 1) {
        return -1;
    }
    return byte;
}

// Reads what else the key that sent `first` sends, so that nothing of it is
// left for the shell: the rest of an escape sequence (arrows, function
// keys, Alt with a key) or of a UTF-8 character.
void read_rest_of_key(unsigned char first) {
    constexpr int longest_sequence = 32;
    if (first == 0x1B) {
        const int second = next_byte_of_key();
        if (second == '[') {
            // Parameters and intermediates up to the final byte.
            for (int i = 0; i < longest_sequence; ++i) {
                const int byte = next_byte_of_key();
                if (byte < 0x20 || byte > 0x3F) {
                    return;
                }
            }
        } else if (second == 'O') {
            next_byte_of_key();
        }
        return;
    }
    const int continuation_bytes = first >= 0xF0 ? 3 : first >= 0xE0 ? 2 : first >= 0xC0 ? 1 : 0;
    for (int i = 0; i < continuation_bytes; ++i) {
        if (next_byte_of_key() < 0) {
            return;
        }
    }
}

// How one wait for a key ended.
enum class Wait { key, interrupted, failed };

// Reads one key in the background, where the terminal could be changed
// only because the caller ignores SIGTTOU: the read stops ixd by SIGTTIN
// as it stops any program that reads the terminal from there, with the
// caller's dispositions, or fails when the caller ignores that too.
// Called with every signal blocked; `before` is the caller's mask.
Wait read_in_background(const sigset_t& before, int& key) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    unsigned char byte = 0;
    const ssize_t got = read(console_input, &byte, 1);
    const int error = errno;
    block_all_signals();
    if (got == 1) {
        key = byte;
        return Wait::key;
    }
    return got < 0 && (error == EAGAIN || error == EINTR) ? Wait::interrupted : Wait::failed;
}

// Sets the pause's mode on a terminal that shows `now`, with `now` as the
// mode to put back; false when the terminal refuses it. A terminal already
// in that mode (another pause holds it) is not written: written again, it
// could undo that pause putting its own mode back meanwhile. Such a pause
// is a guest: it has nothing to put back.
bool take_terminal(const termios& now) {
    const termios raw = pause_mode(now);
    mode_found = now;
    mode_set = now;
    if (same_mode(raw, now)) {
        return true;
    }
    if (tcsetattr(console_input, TCSANOW, &raw) != 0) {
        return false;
    }
    // As the terminal reports it, should its driver adjust what it was given.
    if (tcgetattr(console_input, &mode_set) != 0) {
        mode_set = raw;
    }
    return true;
}

bool is_guest() {
    return same_mode(mode_found, mode_set);
}

// How often a guest looks whether the pause whose mode it waits in has put
// the terminal back: no call tells it so.
constexpr timespec guest_look_interval = {0, 50 * 1000 * 1000};

// Once the terminal shows a mode that the pause would turn into the very
// mode the guest waits in (the other pause put its line mode back), the
// guest sets its mode on it, so that any key ends it rather than a line
// ended by Enter, and puts that line mode back in the end. Any other mode
// belongs to someone else and is left alone, and so is a terminal whose
// foreground this process no longer is: with every signal blocked here, a
// change from the background would not stop it.
void take_over_when_given_back() {
    termios now;
    if (tcgetpgrp(console_input) == getpgrp() && tcgetattr(console_input, &now) == 0 &&
        !same_mode(now, mode_set) && same_mode(pause_mode(now), mode_set)) {
        take_terminal(now);
    }
}

// Waits for a key with the pause's mode and handlers in force. Called with
// every signal blocked: signals are taken only inside ppoll, which lets the
// caller's mask in for the wait and nowhere else, so a handler finds the
// pause either wholly set up or wholly undone. A stop then always puts the
// terminal back first, and the continued wait comes back interrupted to be
// set up again. The console is non-blocking: a key that another reader of
// the terminal takes first sends the wait back to ppoll.
Wait read_key(const sigset_t& before, int& key) {
    for (;;) {
        pollfd ready = {console_input, POLLIN, 0};
        const int polled = ppoll(&ready, 1, is_guest() ? &guest_look_interval : nullptr, &before);
        if (polled < 0) {
            return errno == EINTR ? Wait::interrupted : Wait::failed;
        }
        if (pause_mode_set == 0) {
            return Wait::interrupted;  // a handler undid the pause
        }
        if (polled == 0) {
            take_over_when_given_back();
            continue;
        }
        unsigned char byte = 0;
        const ssize_t got = read(console_input, &byte, 1);
        if (got == 1) {
            read_rest_of_key(byte);
            key = byte;
            return Wait::key;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
            return Wait::failed;
        }
    }
}

Wait wait_in_pause_mode(const sigset_t& before, int& key) {
    if (tcgetpgrp(console_input) != getpgrp()) {
        return read_in_background(before, key);
    }
    termios now;
    if (tcgetattr(console_input, &now) != 0) {
        return Wait::failed;
    }
    guard_pause(put_terminal_back);
    Wait wait = Wait::failed;
    if (take_terminal(now)) {
        pause_mode_set = 1;
        wait = read_key(before, key);
    }
    put_terminal_back();
    unguard_pause();
    return wait;
}

}  // namespace

void open_console_input() {
    console_input = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

void close_console_input() {
    if (console_input >= 0) {
        close(console_input);
        console_input = -1;
    }
}

int wait_key() {
    if (console_input < 0) {
        return -1;
    }
    for (;;) {
        if (!wait_for_foreground()) {
            return -1;
        }
        const sigset_t before = block_all_signals();
        int key = -1;
        const Wait wait = wait_in_pause_mode(before, key);
        // Signals that came meanwhile act now, by the caller's dispositions.
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // Interrupted: stopped and continued, or a signal with a handler of
        // its own; the pause starts again.
        if (wait != Wait::interrupted) {
            return wait == Wait::key ? key : -1;
        }
    }
}

}  // namespace ixd
