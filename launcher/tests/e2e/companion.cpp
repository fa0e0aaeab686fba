// A stand-in companion for the end-to-end tests, copied as fvta_<name>.exe.
// It records the command line and working directory it got, waits if asked,
// and copies the bytes of a file the test chose to the --rc= result path.
//   FVTA_RECORD       file that receives "command line\nworking directory\n"
//   FVTA_SLEEP_MS     milliseconds to wait before writing the result
//   FVTA_RESULT_FROM  file whose bytes become the result file; unset: none
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The result path runs from "--rc=" to the first ".tmp" that ends a word:
// a TEMP with blanks in it reaches us unquoted.
std::string ResultPath(const std::string& command_line) {
    const std::size_t start = command_line.find("--rc=");
    if (start == std::string::npos) {
        return "";
    }
    std::size_t end = start;
    while ((end = command_line.find("tmp", end)) != std::string::npos) {
        end += 3;
        if (end == command_line.size() || command_line[end] == ' ') {
            return command_line.substr(start + 5, end - start - 5);
        }
    }
    return "";
}

bool CopyFileBytes(const char* from, const std::string& to) {
    std::FILE* in = std::fopen(from, "rb");
    if (in == nullptr) {
        return false;
    }
    std::FILE* out = std::fopen(to.c_str(), "wb");
    if (out == nullptr) {
        std::fclose(in);
        return false;
    }
    char buffer[65536];
    std::size_t count = 0;
    while ((count = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        std::fwrite(buffer, 1, count, out);
    }
    std::fclose(in);
    return std::fclose(out) == 0;
}

}  // namespace

int main() {
    const std::string command_line = GetCommandLineA();
    char directory[MAX_PATH * 4] = {};
    GetCurrentDirectoryA(sizeof directory, directory);
    if (const char* record = std::getenv("FVTA_RECORD")) {
        if (std::FILE* file = std::fopen(record, "wb")) {
            std::fprintf(file, "%s\n%s\n", command_line.c_str(), directory);
            std::fclose(file);
        }
    }
    if (const char* sleep_ms = std::getenv("FVTA_SLEEP_MS")) {
        Sleep(static_cast<DWORD>(std::strtoul(sleep_ms, nullptr, 10)));
    }
    const char* result_from = std::getenv("FVTA_RESULT_FROM");
    const std::string result_path = ResultPath(command_line);
    if (result_from == nullptr || result_path.empty()) {
        return 0;
    }
    // The companion, not the launcher, makes the folder of the result file.
    const std::size_t folder_end = result_path.find_last_of('\\');
    if (folder_end != std::string::npos) {
        CreateDirectoryA(result_path.substr(0, folder_end).c_str(), nullptr);
    }
    return CopyFileBytes(result_from, result_path) ? 0 : 1;
}
