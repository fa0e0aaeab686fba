// The process on Linux and other POSIX systems, set up at start, and its
// standard output. Both are about the standard descriptors: a closed one
// is opened on something harmless, and writes to standard output may fail
// (SIGPIPE ignored) without ending the extraction.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "console.h"
#include "platform_posix.h"

namespace ixd {

namespace {

bool stdout_on_console = false;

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

void open_standard_output() {
    stdout_on_console = isatty(STDOUT_FILENO) == 1;
    std::setvbuf(stdout, nullptr, _IOFBF, output_buffer_size);
}

bool write_standard_output(const char* text) {
    std::fputs(text, stdout);
    if (stdout_on_console) {
        return std::fflush(stdout) == 0;
    }
    return std::ferror(stdout) == 0;
}

}  // namespace ixd
