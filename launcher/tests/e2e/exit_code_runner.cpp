// Runs one command line as written in a script file and prints its whole
// 32-bit exit code and how long it ran, which Wine's own exit status (8 bits)
// cannot show. Script lines:
//   unset NAME | set NAME=VALUE | cwd DIRECTORY | run COMMAND LINE
// Prints "exit=<unsigned code> ms=<milliseconds>"; exits 0, or 2 when the
// command could not be started.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool ApplyLine(const std::string& line, std::string& directory, std::string& command) {
    if (line.compare(0, 6, "unset ") == 0) {
        return SetEnvironmentVariableA(line.substr(6).c_str(), nullptr) != 0;
    }
    if (line.compare(0, 4, "set ") == 0) {
        const std::size_t equals = line.find('=');
        return equals != std::string::npos &&
               SetEnvironmentVariableA(line.substr(4, equals - 4).c_str(),
                                       line.substr(equals + 1).c_str()) != 0;
    }
    if (line.compare(0, 4, "cwd ") == 0) {
        // Entered here too, so that a bare program name is found there.
        directory = line.substr(4);
        return SetCurrentDirectoryA(directory.c_str()) != 0;
    }
    if (line.compare(0, 4, "run ") == 0) {
        command = line.substr(4);
        return true;
    }
    return line.empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: exit_code_runner script\n");
        return 2;
    }
    std::FILE* script = std::fopen(argv[1], "rb");
    if (script == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", argv[1]);
        return 2;
    }
    std::string directory;
    std::string command;
    std::string line;
    int c = 0;
    while ((c = std::fgetc(script)) != EOF) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (!ApplyLine(line, directory, command)) {
            std::fprintf(stderr, "bad script line: %s\n", line.c_str());
            return 2;
        }
        line.clear();
    }
    std::fclose(script);

    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    const DWORD start = GetTickCount();
    if (!CreateProcessA(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        std::fprintf(stderr, "cannot start %s: error %lu\n", command.c_str(), GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    const DWORD elapsed = GetTickCount() - start;
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("exit=%lu ms=%lu\n", code, elapsed);
    return 0;
}
