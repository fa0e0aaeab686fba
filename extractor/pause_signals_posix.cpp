// The pause's signal guard on Linux and other POSIX systems: during a pause
// every signal whose default action ends or stops the process is caught, so
// that the terminal is put back first. Signals that the caller ignores, or
// that have a handler, are left as they are.
#include "pause_signals_posix.h"

#include <errno.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace ixd {

namespace {

PutTerminalBack put_terminal_back = nullptr;
struct sigaction caller_action[NSIG];
bool guarded[NSIG];

// ---------------------------------------------------------------------------
// Signals that sigaction refuses
//
// The C library keeps a few signals for itself (32 and 33 with glibc) and
// refuses them to sigaction, yet one sent by another process ends ixd all
// the same. Their handler goes in through the rt_sigaction system call, as
// the kernel's own record of an action. That record is never built here:
// the record of a signal that sigaction has just given the pause's handler
// is copied whole, its return path into the kernel included (x86_64 needs
// one), so only these assumptions about the kernel's layout remain, and
// this is the one place that makes them:
// - the record begins with the handler, one word (everywhere but MIPS,
//   where the flags come first); checked on each pause against the record
//   sigaction has just written, since no header shows the kernel's record;
// - the default action is the handler 0, as SIG_DFL is;
// - the signal set that the system call takes is 8 bytes, 64 signals, as
//   the C library's NSIG counts them;
// - the whole record fits in 8 words (handler, flags, return path and
//   signal set take at most 5).
#if defined(__linux__) && defined(SYS_rt_sigaction) && !defined(__mips__)
constexpr bool reserved_signals_guarded = true;
#else
constexpr bool reserved_signals_guarded = false;
#endif
struct KernelAction {
    unsigned long words[8];
};
constexpr unsigned long kernel_signal_set_size = (NSIG - 1) / 8;
static_assert(!reserved_signals_guarded || kernel_signal_set_size == 8,
              "the kernel's signal set holds 64 signals");
static_assert(sizeof(unsigned long) == sizeof(void (*)(int)), "a handler is one word");
static_assert(sizeof(KernelAction) >= sizeof(void (*)(int)) + sizeof(unsigned long) +
                                          sizeof(void (*)()) + kernel_signal_set_size,
              "room for the kernel's record of an action");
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

unsigned long handler_word(void (*handler)(int)) {
    return reinterpret_cast<unsigned long>(handler);
}

// ---------------------------------------------------------------------------
// The handlers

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

// ---------------------------------------------------------------------------
// Guard and unguard

// The kernel's record of the pause's handler for a signal that ends the
// process, taken from SIGTERM while the pause's handler stands there for a
// moment; SIGTERM is blocked meanwhile, so nothing sees it. False unless
// the record begins with that handler.
bool ending_guard_record(KernelAction& record) {
    struct sigaction before;
    const struct sigaction guard = guard_action(SIGTERM);
    if (sigaction(SIGTERM, &guard, &before) != 0) {
        return false;
    }
    const bool taken = get_kernel_action(SIGTERM, record);
    sigaction(SIGTERM, &before, nullptr);
    return taken && record.words[0] == handler_word(guard.sa_handler);
}

// Guards a signal that sigaction refuses, when its action is the default.
void guard_reserved_signal(int signal_number, const KernelAction& record) {
    KernelAction& caller = caller_kernel_action[signal_number];
    if (!get_kernel_action(signal_number, caller) || caller.words[0] != handler_word(SIG_DFL)) {
        return;
    }
    guarded_by_system_call[signal_number] = set_kernel_action(signal_number, record);
}

}  // namespace

sigset_t block_all_signals() {
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &before);
    return before;
}

void guard_pause(PutTerminalBack put_back) {
    // Held back while the handlers go in, so that each is either the
    // caller's or ours and known to be so.
    const sigset_t before = block_all_signals();
    put_terminal_back = put_back;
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

}  // namespace ixd
