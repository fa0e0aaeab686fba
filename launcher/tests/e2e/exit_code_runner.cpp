// Runs one command line as written in a script file and prints its whole
// 32-bit exit code and how long it ran, which Wine's own exit status (8 bits)
// cannot show. The script is UTF-8, and names, values and the command line
// reach Windows through the wide functions, character for character. Lines:
//   unset NAME | set NAME=VALUE | cwd DIRECTORY | run COMMAND LINE
//   kill PROCESS-ID CODE   (ends that process with CODE instead of running)
// Prints "exit=<unsigned code> ms=<milliseconds>" or "killed"; exits 0, or 2
// when the command could not be started or the process not ended.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) {
        return L"";
    }
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], length);
    return wide;
}

bool ApplyLine(const std::string& line, std::wstring& directory, std::wstring& command,
               std::string& kill) {
    if (line.compare(0, 6, "unset ") == 0) {
        return SetEnvironmentVariableW(Wide(line.substr(6)).c_str(), nullptr) != 0;
    }
    if (line.compare(0, 4, "set ") == 0) {
        const std::size_t equals = line.find('=');
        return equals != std::string::npos &&
               SetEnvironmentVariableW(Wide(line.substr(4, equals - 4)).c_str(),
                                       Wide(line.substr(equals + 1)).c_str()) != 0;
    }
    if (line.compare(0, 4, "cwd ") == 0) {
        // Entered here too, so that a bare program name is found there.
        directory = Wide(line.substr(4));
        return SetCurrentDirectoryW(directory.c_str()) != 0;
    }
    if (line.compare(0, 4, "run ") == 0) {
        command = Wide(line.substr(4));
        return true;
    }
    if (line.compare(0, 5, "kill ") == 0) {
        kill = line.substr(5);
        return true;
    }
    return line.empty();
}

int Kill(const std::string& what) {
    unsigned long id = 0;
    unsigned long code = 0;
    if (std::sscanf(what.c_str(), "%lu %lu", &id, &code) != 2) {
        std::fprintf(stderr, "bad kill line: %s\n", what.c_str());
        return 2;
    }
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, id);
    if (process == nullptr || !TerminateProcess(process, code)) {
        std::fprintf(stderr, "cannot end process %lu: error %lu\n", id, GetLastError());
        return 2;
    }
    CloseHandle(process);
    std::printf("killed\n");
    return 0;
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
    std::wstring directory;
    std::wstring command;
    std::string kill;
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
        if (!ApplyLine(line, directory, command, kill)) {
            std::fprintf(stderr, "bad script line: %s\n", line.c_str());
            return 2;
        }
        line.clear();
    }
    std::fclose(script);
    if (!kill.empty()) {
        return Kill(kill);
    }

    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    const DWORD start = GetTickCount();
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process)) {
        std::fprintf(stderr, "cannot start the command: error %lu\n", GetLastError());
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
