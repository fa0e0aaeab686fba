#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include "platform.h"

namespace ixd {

namespace {
int console_input = -1;
}

void open_console_input() {
    console_input = open("/dev/tty", O_RDWR | O_NOCTTY);
}

void close_console_input() {
    if (console_input >= 0) {
        close(console_input);
        console_input = -1;
    }
}

int wait_key() {
    termios old_mode;
    if (console_input < 0 || tcgetattr(console_input, &old_mode) != 0) {
        return -1;
    }
    // Raw for one byte: no echo, no line editing, and Ctrl+C is a key like
    // any other. Keys typed earlier stay queued and end the pause at once.
    termios raw = old_mode;
    raw.c_lflag &= static_cast<tcflag_t>(~(ECHO | ICANON | ISIG | IEXTEN));
    raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    tcsetattr(console_input, TCSANOW, &raw);
    unsigned char key = 0;
    ssize_t got;
    do {
        got = read(console_input, &key, 1);
    } while (got < 0 && errno == EINTR);
    tcsetattr(console_input, TCSANOW, &old_mode);
    return got == 1 ? key : -1;
}

bool stdout_is_console() {
    return isatty(STDOUT_FILENO) == 1;
}

std::int64_t stored_size(std::FILE* file) {
    struct stat info;
    if (fstat(fileno(file), &info) != 0) {
        return -1;
    }
    return static_cast<std::int64_t>(info.st_size);
}

std::FILE* create_output_file(const char* name) {
    return std::fopen(name, "wb");
}

bool make_directory(const char* name) {
    return mkdir(name, 0777) == 0;
}

bool change_directory(const char* name) {
    return chdir(name) == 0;
}

}  // namespace ixd
