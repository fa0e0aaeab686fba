#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>

#include "platform.h"

namespace ixd {

namespace {

int console_input = -1;
bool stdout_on_console = false;

constexpr std::size_t redirected_buffer_size = 16384;

// Opening a directory only to enter it needs no permission to list it.
#if defined(O_SEARCH)
constexpr int search_only = O_SEARCH;
#elif defined(O_PATH)
constexpr int search_only = O_PATH;
#else
constexpr int search_only = O_RDONLY;
#endif

// The terminal's mode before a pause, for the signal handlers to put back,
// and whether the pause's own mode may be in force.
termios mode_before_pause;
volatile sig_atomic_t pause_mode_set = 0;

// During a pause every signal whose default action ends or stops the
// process is caught, so that the terminal is put back first. Signals that
// the caller ignores, or that have a handler, are left as they are.
struct sigaction caller_action[NSIG];
bool guarded[NSIG];

// The C library keeps a few signals for itself (32 and 33 with glibc) and
// refuses them to sigaction, yet one sent by another process ends ixd all
// the same. Their handler goes in through the system call, as the kernel's
// own record of an action. That record's layout differs between
// processors, so it is never built here: the record of a signal that
// sigaction has just given the pause's handler is copied whole, its return
// path into the kernel included (x86_64 needs one). It starts with the
// handler everywhere but on MIPS.
#if defined(__linux__) && defined(SYS_rt_sigaction) && !defined(__mips__)
constexpr bool reserved_signals_guarded = true;
#else
constexpr bool reserved_signals_guarded = false;
#endif
struct KernelAction {
    // Room for the largest record on any processor.
    unsigned long words[8];
};
// The size in bytes of the kernel's signal set, 64 signals.
constexpr unsigned long kernel_signal_set_size = (NSIG - 1) / 8;
KernelAction caller_kernel_action[NSIG];
bool guarded_by_system_call[NSIG];

bool get_kernel_action(int signal_number, KernelAction& action) {
#if defined(SYS_rt_sigaction)
    action = KernelAction{};
    return syscall(SYS_rt_sigaction, signal_number, nullptr, &action, kernel_signal_set_size) == 0;
#else
    (void)signal_number;
    (void)action;
    return false;
#endif
}

bool set_kernel_action(int signal_number, const KernelAction& action) {
#if defined(SYS_rt_sigaction)
    return syscall(SYS_rt_sigaction, signal_number, &action, nullptr, kernel_signal_set_size) == 0;
#else
    (void)signal_number;
    (void)action;
    return false;
#endif
}

bool is_stop_signal(int signal_number) {
    return signal_number == SIGTSTP || signal_number == SIGTTIN || signal_number == SIGTTOU;
}

bool ends_or_stops_by_default(int signal_number) {
    switch (signal_number) {
        case SIGKILL:
        case SIGSTOP:  // neither can be caught
        case SIGCHLD:
        case SIGCONT:
        case SIGURG:
        case SIGWINCH:  // ignored by default
            return false;
        default:
            return true;
    }
}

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
    tcsetattr(console_input, TCSANOW, &mode_before_pause);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    pause_mode_set = 0;
}

void unguard_pause() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (guarded[signal_number]) {
            sigaction(signal_number, &caller_action[signal_number], nullptr);
            guarded[signal_number] = false;
        }
        if (guarded_by_system_call[signal_number]) {
            set_kernel_action(signal_number, caller_kernel_action[signal_number]);
            guarded_by_system_call[signal_number] = false;
        }
    }
}

// Sends the signal again. raise refuses the signals that the C library
// keeps; kill does not, and in this one-threaded process it reaches the
// same thread.
void send_again(int signal_number) {
    if (raise(signal_number) != 0) {
        kill(getpid(), signal_number);
    }
}

// With the caller's dispositions back in place the signal, no longer
// blocked in here, acts by its default: it ends the process.
void restore_terminal_and_die(int signal_number) {
    put_terminal_back();
    unguard_pause();
    send_again(signal_number);
}

// The terminal is put back before the process stops, and the signals are
// the caller's while it is stopped, so that a kill ends it at once. Once
// continued, the interrupted wait makes the pause set itself up again.
void restore_terminal_and_stop(int signal_number) {
    const int saved_errno = errno;
    put_terminal_back();
    unguard_pause();
    raise(signal_number);
    errno = saved_errno;
}

// Continued after a stop that could not be caught (SIGSTOP), the wait
// comes back interrupted and the pause is set up again: in the background
// that stops ixd by SIGTTOU with the terminal put back first. The process
// continues whatever the handler; this one only interrupts the wait.
void interrupt_wait(int) {}

struct sigaction guard_action(int signal_number) {
    struct sigaction guard = {};
    guard.sa_handler = signal_number == SIGCONT        ? interrupt_wait
                       : is_stop_signal(signal_number) ? restore_terminal_and_stop
                                                       : restore_terminal_and_die;
    // No SA_RESTART: a stop interrupts the wait. SA_NODEFER: the handler's
    // own raise is not held back.
    guard.sa_flags = SA_NODEFER;
    sigemptyset(&guard.sa_mask);
    return guard;
}

// The kernel's record of the pause's handler for a signal that ends the
// process, taken from SIGTERM while the pause's handler stands there for a
// moment; SIGTERM is blocked meanwhile, so nothing sees it.
bool ending_guard_record(KernelAction& record) {
    struct sigaction before;
    const struct sigaction guard = guard_action(SIGTERM);
    if (sigaction(SIGTERM, &guard, &before) != 0) {
        return false;
    }
    const bool taken = get_kernel_action(SIGTERM, record);
    sigaction(SIGTERM, &before, nullptr);
    return taken;
}

// Guards a signal that sigaction refuses, when its action is the default.
void guard_reserved_signal(int signal_number, const KernelAction& record) {
    KernelAction& caller = caller_kernel_action[signal_number];
    if (!get_kernel_action(signal_number, caller) ||
        caller.words[0] != reinterpret_cast<unsigned long>(SIG_DFL)) {
        return;
    }
    guarded_by_system_call[signal_number] = set_kernel_action(signal_number, record);
}

void guard_pause() {
    // Held back while the handlers go in, so that each is either the
    // caller's or ours and known to be so.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    KernelAction record;
    const bool have_record = reserved_signals_guarded && ending_guard_record(record);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        const bool continues = signal_number == SIGCONT;
        if (!continues && !ends_or_stops_by_default(signal_number)) {
            continue;
        }
        if (sigaction(signal_number, nullptr, &caller_action[signal_number]) != 0) {
            if (errno == EINVAL && have_record && !is_stop_signal(signal_number)) {
                guard_reserved_signal(signal_number, record);
            }
            continue;
        }
        // SIGCONT continues the process whether the caller ignores it or not.
        const auto handler = caller_action[signal_number].sa_handler;
        if (handler != SIG_DFL && !(continues && handler == SIG_IGN)) {
            continue;
        }
        const struct sigaction guard = guard_action(signal_number);
        guarded[signal_number] = sigaction(signal_number, &guard, nullptr) == 0;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// Returns once this process may change the terminal. In the background a
// change stops the process by SIGTTOU until it is brought to the
// foreground; here that happens before any signal is caught, so while it
// is stopped a kill ends it at once. False when the terminal cannot be
// used (a background process group that has lost its shell).
bool wait_for_foreground() {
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

void occupy_if_closed(int descriptor) {
    if (fcntl(descriptor, F_GETFD) >= 0 || errno != EBADF) {
        return;
    }
    // open gives the lowest free descriptor, which is this one.
    int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    struct stat info;
    if (opened >= 0 && (fstat(opened, &info) != 0 || !S_ISCHR(info.st_mode))) {
        close(opened);
        opened = -1;
    }
    if (opened < 0) {
        // No null device (a minimal container): every read and write of the
        // root folder opened only as a place fails. Opening it so needs no
        // permission on it, so this works for a user who may not list it.
        opened = open("/", search_only | O_DIRECTORY);
    }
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
        occupy_if_closed(descriptor);
    }
    // Messages are best effort and a file size limit is a write error:
    // neither may end the extraction half-way.
    ignore_signal(SIGPIPE);
    ignore_signal(SIGXFSZ);
}

bool argument_is_exact(int, const char*) {
    return true;
}

void open_console_input() {
    console_input = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
}

void close_console_input() {
    if (console_input >= 0) {
        close(console_input);
        console_input = -1;
    }
}

namespace {

// How one wait for a key ended.
enum class Wait { key, interrupted, failed };

// Reads one key in the background, where the terminal could be changed
// only because the caller ignores SIGTTOU: the read stops ixd by SIGTTIN
// as it stops any program that reads the terminal from there, with the
// caller's dispositions, or fails when the caller ignores that too.
// Called with every signal blocked; `before` is the caller's mask.
Wait read_in_background(const sigset_t& before, int& key) {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &before, nullptr);
    unsigned char byte = 0;
    const ssize_t got = read(console_input, &byte, 1);
    const int error = errno;
    sigprocmask(SIG_BLOCK, &all, nullptr);
    if (got == 1) {
        key = byte;
        return Wait::key;
    }
    return got < 0 && (error == EAGAIN || error == EINTR) ? Wait::interrupted : Wait::failed;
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
        if (ppoll(&ready, 1, nullptr, &before) < 0) {
            return errno == EINTR ? Wait::interrupted : Wait::failed;
        }
        if (pause_mode_set == 0) {
            return Wait::interrupted;  // a handler undid the pause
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
    if (tcgetattr(console_input, &mode_before_pause) != 0) {
        return Wait::failed;
    }
    const termios raw = pause_mode(mode_before_pause);
    guard_pause();
    pause_mode_set = 1;
    Wait wait = Wait::failed;
    if (tcsetattr(console_input, TCSANOW, &raw) == 0) {
        wait = read_key(before, key);
    }
    put_terminal_back();
    unguard_pause();
    return wait;
}

}  // namespace

int wait_key() {
    if (console_input < 0) {
        return -1;
    }
    for (;;) {
        if (!wait_for_foreground()) {
            return -1;
        }
        sigset_t all;
        sigset_t before;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &before);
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

void open_standard_output() {
    stdout_on_console = isatty(STDOUT_FILENO) == 1;
    std::setvbuf(stdout, nullptr, _IOFBF, redirected_buffer_size);
}

bool write_standard_output(const char* text) {
    std::fputs(text, stdout);
    if (stdout_on_console) {
        return std::fflush(stdout) == 0;
    }
    return std::ferror(stdout) == 0;
}

void flush_standard_output() {
    std::fflush(stdout);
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

std::size_t write_file(int file, const unsigned char* bytes, std::size_t count) {
    std::size_t stored = 0;
    while (stored < count) {
        const ssize_t written = write(file, bytes + stored, count - stored);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        stored += static_cast<std::size_t>(written);
    }
    return stored;
}

bool set_file_size(int file, std::int64_t size) {
    return ftruncate(file, static_cast<off_t>(size)) == 0;
}

std::int64_t image_write_piece() {
    // Written right after they are scanned, pieces of this size are still
    // in the processor's cache; larger ones were measured slower.
    return 256 * 1024;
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
    const int directory = open(name, search_only | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    if (lstat(name, &named) != 0 || !S_ISDIR(named.st_mode)) {
        return false;
    }
    if (chdir(name) != 0) {
        return false;
    }
    struct stat entered;
    return stat(".", &entered) == 0 && entered.st_dev == named.st_dev &&
           entered.st_ino == named.st_ino;
}

namespace {

// Large enough that one write takes a whole image run, small enough that the
// mapped pages stay a few MB.
constexpr std::size_t view_stride = 8 * 1024 * 1024;

// The pages of the view that the guard watches: a fault inside them is the
// input's file cut short under it.
const unsigned char* volatile guarded_start = nullptr;
volatile std::size_t guarded_length = 0;

sigjmp_buf view_fault_exit;
volatile sig_atomic_t guarding_views = 0;
// The caller ignored SIGBUS before the guard took it over.
volatile sig_atomic_t bus_ignored_by_caller = 0;

void leave_on_view_fault(int signal_number, siginfo_t* info, void*) {
    // Only a fault the kernel raised carries an address; one sent with kill
    // does not.
    const bool fault = info->si_code > 0;
    const unsigned char* address = static_cast<const unsigned char*>(info->si_addr);
    const unsigned char* start = guarded_start;
    if (fault && guarding_views != 0 && start != nullptr && address >= start &&
        address < start + guarded_length) {
        siglongjmp(view_fault_exit, 1);
    }
    // One sent by another process stays ignored where the caller ignored it.
    // A fault elsewhere cannot be: the faulting access would only repeat.
    if (!fault && bus_ignored_by_caller != 0) {
        return;
    }
    // Anything else ends the process by the default action, as it would have
    // without this handler; at a pause the terminal goes back first.
    put_terminal_back();
    signal(signal_number, SIG_DFL);
    raise(signal_number);
}

}  // namespace

std::int64_t regular_file_size(int file) {
    struct stat info;
    if (fstat(file, &info) != 0 || !S_ISREG(info.st_mode)) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::size_t input_view_stride() {
    const long page = sysconf(_SC_PAGESIZE);
    return page > 0 && view_stride % static_cast<std::size_t>(page) == 0 ? view_stride : 0;
}

bool map_view(int file, std::int64_t offset, std::size_t size, MappedView& view) {
    const std::int64_t page = sysconf(_SC_PAGESIZE);
    const std::int64_t start = offset - offset % page;
    const std::size_t length = static_cast<std::size_t>(offset - start) + size;
    void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, file, static_cast<off_t>(start));
    if (mapped == MAP_FAILED) {
        return false;
    }
    madvise(mapped, length, MADV_SEQUENTIAL);
    view = MappedView{static_cast<const unsigned char*>(mapped) + (offset - start), mapped, length};
    return true;
}

void unmap_view(MappedView& view) {
    if (view.base != nullptr) {
        munmap(view.base, view.length);
    }
    view = MappedView{};
}

void guard_view(const MappedView& view) {
    guarded_start = nullptr;
    guarded_length = view.length;
    guarded_start = static_cast<const unsigned char*>(view.base);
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
    bus_ignored_by_caller =
        (previous.sa_flags & SA_SIGINFO) == 0 && previous.sa_handler == SIG_IGN ? 1 : 0;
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
