#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform.h"

namespace ixd {

namespace {

int console_input = -1;

// The terminal's mode before a pause, for the signal handler to put back.
termios mode_before_pause;

// Signals that end the process by default and may come while the terminal is
// raw: a hang-up, a kill, a Ctrl+C or Ctrl+\ sent from elsewhere.
constexpr int ending_signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM};
constexpr int ending_signal_count = sizeof ending_signals / sizeof ending_signals[0];

void restore_terminal_and_die(int signal_number) {
    tcsetattr(console_input, TCSANOW, &mode_before_pause);
    // The handler was reset to the default on entry and the signal is not
    // blocked here, so this ends the process by the same signal.
    raise(signal_number);
}

// Installs the handler for each ending signal that is not ignored; a signal
// that the caller chose to ignore stays ignored.
void guard_pause(struct sigaction (&previous)[ending_signal_count]) {
    struct sigaction guard = {};
    guard.sa_handler = restore_terminal_and_die;
    guard.sa_flags = static_cast<int>(SA_RESETHAND | SA_NODEFER);
    sigemptyset(&guard.sa_mask);
    for (int i = 0; i < ending_signal_count; ++i) {
        sigaction(ending_signals[i], nullptr, &previous[i]);
        if (previous[i].sa_handler != SIG_IGN) {
            sigaction(ending_signals[i], &guard, nullptr);
        }
    }
}

void unguard_pause(const struct sigaction (&previous)[ending_signal_count]) {
    for (int i = 0; i < ending_signal_count; ++i) {
        sigaction(ending_signals[i], &previous[i], nullptr);
    }
}

void open_on_null_if_closed(int descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
        return;
    }
    // open gives the lowest free descriptor, which is this one.
    const int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor) {
        close(opened);
    }
}

void ignore_signal(int signal_number) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(signal_number, &ignore, nullptr);
}

}  // namespace

void prepare_process() {
    for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
        open_on_null_if_closed(descriptor);
    }
    // Messages are best effort and a file size limit is a write error:
    // neither may end the extraction half-way.
    ignore_signal(SIGPIPE);
    ignore_signal(SIGXFSZ);
}

bool arguments_are_exact() {
    return true;
}

void open_console_input() {
    console_input = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
}

void close_console_input() {
    if (console_input >= 0) {
        close(console_input);
        console_input = -1;
    }
}

int wait_key() {
    if (console_input < 0 || tcgetattr(console_input, &mode_before_pause) != 0) {
        return -1;
    }
    // Raw for one byte: no echo, no line editing, and Ctrl+C is a key like
    // any other. Keys typed earlier stay queued and end the pause at once.
    termios raw = mode_before_pause;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    struct sigaction previous[ending_signal_count];
    guard_pause(previous);
    tcsetattr(console_input, TCSANOW, &raw);
    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(console_input, &key, 1);
    } while (got < 0 && errno == EINTR);
    tcsetattr(console_input, TCSANOW, &mode_before_pause);
    unguard_pause(previous);
    return got == 1 ? key : -1;
}

bool stdout_is_console() {
    return isatty(STDOUT_FILENO) == 1;
}

bool write_console(const char* text) {
    std::fputs(text, stdout);
    return std::fflush(stdout) == 0;
}

int open_input_file(const char* name) {
    return open(name, O_RDONLY | O_CLOEXEC);
}

std::int64_t read_file(int file, unsigned char* buffer, std::size_t capacity) {
    ssize_t got;
    do {
        got = read(file, buffer, capacity);
    } while (got < 0 && errno == EINTR);
    return static_cast<std::int64_t>(got);
}

int create_new_file(const char* name) {
    return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool write_file(int file, const unsigned char* bytes, std::size_t count) {
    while (count > 0) {
        const ssize_t written = write(file, bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes += written;
        count -= static_cast<std::size_t>(written);
    }
    return true;
}

std::int64_t stored_size(int file) {
    struct stat info;
    if (fstat(file, &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

bool close_file(int file) {
    return close(file) == 0;
}

bool make_directory(const char* name) {
    return mkdir(name, 0777) == 0;
}

bool enter_directory(const char* name) {
    const int directory = open(name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (directory >= 0) {
        const bool entered = fchdir(directory) == 0;
        close(directory);
        return entered;
    }
    if (errno != EMFILE && errno != ENFILE) {
        return false;
    }
    // No descriptor to spare: enter by name, then make sure that the
    // directory entered is the one that stood there as a directory.
    struct stat named;
    struct stat entered;
    return lstat(name, &named) == 0 && S_ISDIR(named.st_mode) && chdir(name) == 0 &&
           stat(".", &entered) == 0 && entered.st_dev == named.st_dev &&
           entered.st_ino == named.st_ino;
}

}  // namespace ixd
