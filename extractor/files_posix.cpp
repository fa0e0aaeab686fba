// The files on Linux and other POSIX systems: the input, its views and
// their guard, the image files and the output folder.
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "platform_posix.h"
#include "view_guard.h"

namespace ixd {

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

bool seek_file(int file, std::int64_t offset) {
    return lseek(file, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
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

sigjmp_buf view_fault_exit;
// The caller ignored SIGBUS before the guard took it over.
volatile sig_atomic_t bus_ignored_by_caller = 0;

void leave_on_view_fault(int signal_number, siginfo_t* info, void*) {
    // Only a fault the kernel raised carries an address; one sent with kill
    // does not.
    const bool fault = info->si_code > 0;
    if (fault && inside_guarded_view(info->si_addr)) {
        siglongjmp(view_fault_exit, 1);
    }
    // One sent by another process stays ignored where the caller ignored it.
    // A fault elsewhere cannot be: the faulting access would only repeat.
    if (!fault && bus_ignored_by_caller != 0) {
        return;
    }
    // Anything else ends the process by the default action, as it would have
    // without this handler. SIGBUS stays blocked until the handler returns;
    // at a pause, which takes signals only inside ppoll, it stays so until
    // the pause has put the terminal back.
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

// The page size, asked for once. A plain cache rather than a function-local
// static: its guard would link the C++ runtime's exception support, and with
// it the dynamic loader, into a program that needs the C library alone.
std::size_t view_granularity() {
    static long page = 0;
    if (page == 0) {
        page = sysconf(_SC_PAGESIZE);
    }
    return page > 0 ? static_cast<std::size_t>(page) : 0;
}

// A view is a mapping of its own; there is nothing to make it from.
bool map_view(int file, ViewSource&, std::int64_t offset, std::size_t size, MappedView& view) {
    const std::int64_t page = static_cast<std::int64_t>(view_granularity());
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

void end_views(ViewSource& source) {
    source = ViewSource{};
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
        set_guarding_views(false);
        sigaction(SIGBUS, &previous, nullptr);
        return false;
    }
    set_guarding_views(true);
    body(context);
    set_guarding_views(false);
    sigaction(SIGBUS, &previous, nullptr);
    return true;
}

}  // namespace ixd
