// A stand-in companion for the end-to-end tests, copied as fvta_<name>.exe.
// It records what it got, waits if asked, copies the bytes of a file the test
// chose to the --rc= result path, and then ends as the test asked.
//   FVTA_RECORD       file that receives, in UTF-8, "command line\nworking
//                     directory\nprocess id\nresult path\nbits\nANSI command
//                     line\nfirst argument\n"; the command line is the wide
//                     one, exactly as the process got it, bits 32 or 64, as
//                     this copy was built, the ANSI command line what
//                     GetCommandLineA gives (this program has no UTF-8
//                     manifest), and the first argument as the C runtime
//                     splits that line by the usual rules
//   FVTA_ANSI         1: take the result path from the ANSI command line, as
//                     a companion that reads GetCommandLineA does
//   FVTA_SLEEP_MS     milliseconds to wait before writing the result
//   FVTA_RESULT_FROM  file whose bytes become the result file; unset: none
//   FVTA_EXIT_CODE    the process exit code to end with (default 0)
//   FVTA_DO           crash: an access violation after the result;
//                     folder: a folder at the result path instead of a file;
//                     hold: a second process keeps the result file open
//                     without sharing for FVTA_HOLD_MS (default 5000) ms
//                     after this one has ended
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

// The result path runs from "--rc=" to the first "tmp" that ends a word:
// a TEMP with blanks in it reaches us unquoted.
std::wstring ResultPath(const std::wstring& command_line) {
    const std::size_t start = command_line.find(L"--rc=");
    if (start == std::wstring::npos) {
        return L"";
    }
    std::size_t end = start;
    while ((end = command_line.find(L"tmp", end)) != std::wstring::npos) {
        end += 3;
        if (end == command_line.size() || command_line[end] == L' ') {
            return command_line.substr(start + 5, end - start - 5);
        }
    }
    return L"";
}

std::string Utf8(const std::wstring& text) {
    if (text.empty()) {
        return "";
    }
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, &bytes[0], length, nullptr, nullptr);
    return bytes;
}

std::wstring Variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value != nullptr ? value : L"";
}

bool CopyFileBytes(const std::wstring& from, const std::wstring& to) {
    std::FILE* in = _wfopen(from.c_str(), L"rb");
    if (in == nullptr) {
        return false;
    }
    std::FILE* out = _wfopen(to.c_str(), L"wb");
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

// Text in the ANSI code page, as the wide text it stands for.
std::wstring FromAnsi(const char* text) {
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (length <= 1) {
        return L"";
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, &wide[0], length);
    wide.resize(static_cast<std::size_t>(length - 1));
    return wide;
}

void Record(const std::wstring& command_line, const std::wstring& result_path,
            const std::wstring& first_argument) {
    const std::wstring record = Variable(L"FVTA_RECORD");
    if (record.empty()) {
        return;
    }
    wchar_t directory[MAX_PATH * 4] = {};
    GetCurrentDirectoryW(MAX_PATH * 4, directory);
    if (std::FILE* file = _wfopen(record.c_str(), L"wb")) {
        std::fprintf(file, "%s\n%s\n%lu\n%s\n%u\n%s\n%s\n", Utf8(command_line).c_str(),
                     Utf8(directory).c_str(), GetCurrentProcessId(), Utf8(result_path).c_str(),
                     static_cast<unsigned>(sizeof(void*) * 8),
                     Utf8(FromAnsi(GetCommandLineA())).c_str(), Utf8(first_argument).c_str());
        std::fclose(file);
    }
}

// The holder: opens the file without sharing, tells its parent, and keeps it.
int HoldFile(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    HANDLE held = OpenEventW(EVENT_MODIFY_STATE, FALSE, Variable(L"FVTA_HOLD_EVENT").c_str());
    if (file == INVALID_HANDLE_VALUE || held == nullptr) {
        return 1;
    }
    SetEvent(held);
    const std::wstring hold_ms = Variable(L"FVTA_HOLD_MS");
    Sleep(hold_ms.empty() ? 5000 : static_cast<DWORD>(std::wcstoul(hold_ms.c_str(), nullptr, 10)));
    CloseHandle(file);
    return 0;
}

// Starts a copy of this program that holds the result file, and returns
// once it does.
bool StartHolder(const std::wstring& result_path) {
    wchar_t self[MAX_PATH * 4] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
    const std::wstring event_name = L"conwait_test_held_" + std::to_wstring(GetCurrentProcessId());
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, event_name.c_str());
    SetEnvironmentVariableW(L"FVTA_HOLD_FILE", result_path.c_str());
    SetEnvironmentVariableW(L"FVTA_HOLD_EVENT", event_name.c_str());
    std::wstring command = L"\"" + std::wstring(self) + L"\"";
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process;
    std::memset(&process, 0, sizeof process);
    if (held == nullptr || !CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0,
                                           nullptr, nullptr, &startup, &process)) {
        return false;
    }
    const bool holding = WaitForSingleObject(held, 20000) == WAIT_OBJECT_0;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return holding;
}

void Crash() {
    // An address the compiler cannot see is null: a real access violation.
    volatile int* nowhere = reinterpret_cast<int*>(std::strtoul("0", nullptr, 10));
    *nowhere = 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::wstring hold_file = Variable(L"FVTA_HOLD_FILE");
    if (!hold_file.empty()) {
        return HoldFile(hold_file);
    }
    const std::wstring command_line = GetCommandLineW();
    const bool ansi = Variable(L"FVTA_ANSI") == L"1";
    const std::wstring result_path = ResultPath(ansi ? FromAnsi(GetCommandLineA()) : command_line);
    Record(command_line, result_path, argc > 1 ? FromAnsi(argv[1]) : L"");
    const std::wstring sleep_ms = Variable(L"FVTA_SLEEP_MS");
    if (!sleep_ms.empty()) {
        Sleep(static_cast<DWORD>(std::wcstoul(sleep_ms.c_str(), nullptr, 10)));
    }
    const std::wstring exit_code = Variable(L"FVTA_EXIT_CODE");
    const int code = static_cast<int>(std::wcstoul(exit_code.c_str(), nullptr, 10));
    const std::wstring action = Variable(L"FVTA_DO");
    const std::wstring result_from = Variable(L"FVTA_RESULT_FROM");
    if (result_path.empty()) {
        return code;
    }
    // The companion, not the launcher, makes the folder of the result file.
    const std::size_t folder_end = result_path.find_last_of(L'\\');
    if (folder_end != std::wstring::npos) {
        CreateDirectoryW(result_path.substr(0, folder_end).c_str(), nullptr);
    }
    if (action == L"folder") {
        CreateDirectoryW(result_path.c_str(), nullptr);
        return code;
    }
    if (!result_from.empty() && !CopyFileBytes(result_from, result_path)) {
        return 1;
    }
    if (action == L"hold" && !StartHolder(result_path)) {
        return 1;
    }
    if (action == L"crash") {
        Crash();
    }
    return code;
}
