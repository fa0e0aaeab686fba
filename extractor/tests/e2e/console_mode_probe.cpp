// Runs a program on this console and, once it has changed the console
// input's mode (ixd's pause), sets another mode in its place, as another
// program on the same console may, or sends the console a Ctrl+C event, as
// a program that stops what runs on its console does. Usage:
//   console_mode_probe ACTION PROGRAM [ARGUMENT...]
// ACTION is the mode to set, in hex, "keep" to change nothing, or "ctrl-c".
// The probe prints "mode changed" once it has done its part, and when the
// program has ended, "modes BEFORE AFTER exit CODE": the console input's
// mode before the program started and after it ended, and the program's
// exit code, in hex. It exits with the program's exit code, or 125 when it
// cannot do its part.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr int probe_failed = 125;

// The probe outlives the Ctrl+C event that it sends to the whole console.
BOOL WINAPI outlive_ctrl_c(DWORD event) {
    return event == CTRL_C_EVENT;
}

// The arguments from `first` on as one command line, each quoted.
std::string command_line(int argc, char** argv, int first) {
    std::string line;
    for (int index = first; index < argc; ++index) {
        line += (index > first ? " \"" : "\"") + std::string(argv[index]) + "\"";
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return probe_failed;
    }
    const bool keep = std::strcmp(argv[1], "keep") == 0;
    const bool ctrl_c = std::strcmp(argv[1], "ctrl-c") == 0;
    const DWORD mode = static_cast<DWORD>(std::strtoul(argv[1], nullptr, 16));
    const HANDLE input =
        CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD before = 0;
    if (input == INVALID_HANDLE_VALUE || !GetConsoleMode(input, &before)) {
        return probe_failed;
    }
    std::string line = command_line(argc, argv, 2);
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &started)) {
        return probe_failed;
    }
    DWORD now = before;
    while (GetConsoleMode(input, &now) && now == before &&
           WaitForSingleObject(started.hProcess, 10) == WAIT_TIMEOUT) {
    }
    if (now == before) {
        return probe_failed;
    }
    // The pause reads the mode back right after setting it: the change
    // comes well after that.
    Sleep(200);
    if (ctrl_c) {
        // A console control event reaches a program whatever its console
        // input's mode: mode 0 makes only the key Ctrl+C a key.
        if (!SetConsoleCtrlHandler(outlive_ctrl_c, TRUE) ||
            !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
            return probe_failed;
        }
    } else if (!keep && !SetConsoleMode(input, mode)) {
        return probe_failed;
    }
    std::printf("mode changed\n");
    std::fflush(stdout);
    WaitForSingleObject(started.hProcess, INFINITE);
    DWORD code = probe_failed;
    DWORD after = 0;
    if (!GetExitCodeProcess(started.hProcess, &code) || !GetConsoleMode(input, &after)) {
        return probe_failed;
    }
    std::printf("modes %lx %lx exit %lx\n", static_cast<unsigned long>(before),
                static_cast<unsigned long>(after), static_cast<unsigned long>(code));
    return static_cast<int>(code);
}
