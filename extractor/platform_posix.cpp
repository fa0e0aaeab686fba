#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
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

namespace {

// Large enough that one write takes a whole image run, small enough that the
// mapped pages stay a few MB.
constexpr std::size_t view_stride = 8 * 1024 * 1024;

// The one mapping of the input, whole pages from a page-aligned offset.
unsigned char* mapping = nullptr;
std::size_t mapping_size = 0;

sigjmp_buf view_fault_exit;
volatile sig_atomic_t guarding_views = 0;

void leave_on_view_fault(int signal_number, siginfo_t* info, void*) {
    const unsigned char* address = static_cast<const unsigned char*>(info->si_addr);
    if (guarding_views != 0 && mapping != nullptr && address >= mapping &&
        address < mapping + mapping_size) {
        siglongjmp(view_fault_exit, 1);
    }
    // Not a view: the fault repeats on return and ends the process by its
    // default action.
    signal(signal_number, SIG_DFL);
}

}  // namespace

std::int64_t regular_file_size(int file) {
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::size_t input_view_size() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 && view_stride % static_cast<std::size_t>(page) == 0 ? view_stride : 0;
}

const unsigned char* map_view(int file, std::int64_t offset, std::size_t size) {
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t start = offset - offset % page;
    const std::size_t length = static_cast<std::size_t>(offset - start) + size;
    void* view = mmap(nullptr, length, PROT_READ, MAP_SHARED, file, static_cast<off_t>(start));
    if (view == MAP_FAILED) {
        return nullptr;
    }
    madvise(view, length, MADV_SEQUENTIAL);
    unmap_view();
    mapping = static_cast<unsigned char*>(view);
    mapping_size = length;
    return mapping + (offset - start);
}

void unmap_view() {
    if (mapping != nullptr) {
        munmap(mapping, mapping_size);
        mapping = nullptr;
        mapping_size = 0;
    }
}

bool seek_file(int file, std::int64_t offset) {
    return lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

bool run_guarding_views(void (*body)(void*), void* context) {
    struct sigaction guard = {};
    guard.sa_sigaction = leave_on_view_fault;
    guard.sa_flags = SA_SIGINFO;
    sigemptyset(&guard.sa_mask);
    struct sigaction previous;
    sigaction(SIGBUS, &guard, &previous);
    if (sigsetjmp(view_fault_exit, 1) != 0) {
        guarding_views = 0;
        sigaction(SIGBUS, &previous, nullptr);
        return false;
    }
    guarding_views = 1;
    body(context);
    guarding_views = 0;
    sigaction(SIGBUS, &previous, nullptr);
    return true;
}

}  // namespace ixd
