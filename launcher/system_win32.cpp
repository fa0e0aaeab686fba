#include "system_win32.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "code_page.h"

namespace conwait {

static_assert(KeyOpenSucceeded == ERROR_SUCCESS && KeyOpenNotFound == ERROR_FILE_NOT_FOUND,
              "the core tells these open results apart");

namespace {

// %NAME% in the value is replaced once, as the shell would under Wine, so that
// the folder checked is the folder used; a result that does not fit stays as
// read, and the launch refuses it as one that another expansion would change.
// A value without a terminating zero is left for SettleInstallDir to refuse.
void ExpandEnvironmentNames(char (&buffer)[InstallDirSize]) {
    if (std::memchr(buffer, '\0', InstallDirSize) == nullptr ||
        std::strchr(buffer, '%') == nullptr) {
        return;
    }
    char expanded[InstallDirSize] = {};
    const DWORD length = ExpandEnvironmentStringsA(buffer, expanded, InstallDirSize);
    if (length == 0 || length > InstallDirSize) {
        return;
    }
    std::memcpy(buffer, expanded, InstallDirSize);
}

bool IsFile(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Wine's shell expands %NAME% in the folder and the program name it is given,
// once (Windows' shell leaves them as they are): only a text that one more
// expansion leaves unchanged names the same thing for both.
bool SurvivesExpansion(const char* text) {
    if (std::strchr(text, '%') == nullptr) {
        return true;
    }
    const DWORD size = ExpandEnvironmentStringsA(text, nullptr, 0);
    if (size == 0) {
        return false;
    }
    std::string expanded(size, '\0');
    const DWORD written = ExpandEnvironmentStringsA(text, &expanded[0], size);
    return written != 0 && written <= size && std::strcmp(expanded.c_str(), text) == 0;
}

const char* NextTempName() {
    static char name[L_tmpnam];
    return std::tmpnam(name);
}

bool FullPath(const char* path, std::string& full) {
    const DWORD size = GetFullPathNameA(path, 0, nullptr, nullptr);
    if (size == 0) {
        return false;
    }
    std::string buffer(size, '\0');
    const DWORD length = GetFullPathNameA(path, size, &buffer[0], nullptr);
    if (length == 0 || length >= size) {
        return false;
    }
    buffer.resize(length);
    full = buffer;
    return true;
}

// Only "not found" means that nothing is there: a device or a FIFO under
// Wine fails with another error, and a folder that cannot be looked into may
// hold anything.
bool NothingAtPath(const char* path) {
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) {
        return false;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void AddAsJoinedAndAbsolute(const std::string& path, std::vector<std::string>& paths) {
    paths.push_back(path);
    std::string full;
    if (FullPath(path.c_str(), full)) {
        paths.push_back(full);
    }
}

std::wstring Wide(const std::string& text, UINT code_page) {
    const int size = static_cast<int>(text.size());
    const int length = MultiByteToWideChar(code_page, 0, text.data(), size, nullptr, 0);
    if (length <= 0) {
        return L"";
    }
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), size, &wide[0], length);
    return wide;
}

std::string Narrow(const std::wstring& wide, UINT code_page) {
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(code_page, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return "";
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), size, &narrow[0], length, nullptr, nullptr);
    return narrow;
}

// UTF-16 characters, as the companion's command line counts them.
std::size_t WideLength(const std::string& text) {
    if (text.empty()) {
        return 0;
    }
    const int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    return length > 0 ? static_cast<std::size_t>(length) : text.size();
}

// The install directory: the value exe_path of this key, in the 32-bit
// registry view that a 32-bit program sees, or else in the 64-bit view.
constexpr const wchar_t* InstallKey = L"Software\\Ombrevix\\Folvanta";
constexpr const wchar_t* InstallValueName = L"exe_path";

bool IsStringType(DWORD type) {
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// The value as read, once. The buffer has room for every value whose narrow
// form fits the 255 bytes of the install directory: a string takes at least
// one byte a character in any code page, so a longer one cannot fit either.
struct InstallValue {
    LONG open_result = ERROR_FILE_NOT_FOUND;
    bool read = false;
    bool value_missing = false;  // the key holds no value of that name
    DWORD type = REG_NONE;
    DWORD size = 0;                         // bytes of data
    wchar_t data[InstallDirSize + 1] = {};  // a zero after the longest string
};

// The registry view that a program asks for with its access flags.
enum class RegistryView {
    Own,     // the program's own: the 32-bit view for the 32-bit launcher
    View64,  // the 64-bit view (KEY_WOW64_64KEY); on 32-bit Windows the only one
};

LONG OpenInstallKey(RegistryView view, HKEY& key) {
    if (view == RegistryView::Own) {
        return RegOpenKeyW(HKEY_LOCAL_MACHINE, InstallKey, &key);
    }
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, InstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY,
                         &key);
}

InstallValue QueryInstallValue(RegistryView view) {
    InstallValue value;
    HKEY key = nullptr;
    value.open_result = OpenInstallKey(view, key);
    if (value.open_result != ERROR_SUCCESS) {
        return value;
    }
    value.size = InstallDirSize * sizeof(wchar_t);
    const LONG queried = RegQueryValueExW(key, InstallValueName, nullptr, &value.type,
                                          reinterpret_cast<BYTE*>(value.data), &value.size);
    value.read = queried == ERROR_SUCCESS;
    value.value_missing = queried == ERROR_FILE_NOT_FOUND;
    RegCloseKey(key);
    return value;
}

// The 32-bit view first; a 64-bit installer writes to the 64-bit view, which
// is read only when the key or the value is missing from the 32-bit one. A
// value that stands there, readable or not, decides, and so does a key that
// stands but does not open. With the key in neither view the working
// directory stays empty.
InstallValue QueryInstallValueInEitherView() {
    const InstallValue own = QueryInstallValue(RegistryView::Own);
    const bool own_missing = own.open_result == ERROR_FILE_NOT_FOUND;
    const bool own_value_missing = own.open_result == ERROR_SUCCESS && own.value_missing;
    if (!own_missing && !own_value_missing) {
        return own;
    }
    const InstallValue other = QueryInstallValue(RegistryView::View64);
    return other.open_result != ERROR_FILE_NOT_FOUND ? other : own;
}

// The value's bytes as the 255-byte buffer takes them, as the narrow
// registry read gives them: a string converted to the ANSI code page, with
// the zeros it was stored with; any other type as it stands. False when
// they do not fit.
bool NarrowInstallValue(const InstallValue& value, char (&buffer)[InstallDirSize]) {
    if (!IsStringType(value.type)) {
        if (value.size > InstallDirSize) {
            return false;
        }
        std::memcpy(buffer, value.data, value.size);
        return true;
    }
    const int characters = static_cast<int>(value.size / sizeof(wchar_t));
    if (characters == 0) {
        return true;
    }
    return WideCharToMultiByte(CP_ACP, 0, value.data, characters, buffer,
                               static_cast<int>(InstallDirSize), nullptr, nullptr) > 0;
}

// Whether the string reaches the narrow buffer unchanged, and so do the
// variables its %NAME% references name, which may hold any characters.
bool StringValueFitsCodePage(const wchar_t* value) {
    wchar_t expanded[32768] = {};
    const DWORD length = ExpandEnvironmentStringsW(value, expanded, 32768);
    return shared_win32::FitsAnsiCodePage(value) &&
           (length == 0 || length > 32768 || shared_win32::FitsAnsiCodePage(expanded));
}

}  // namespace

bool CallerTextFitsCodePage() {
    if (!shared_win32::FitsAnsiCodePage(GetCommandLineW())) {
        return false;
    }
    const DWORD size = GetEnvironmentVariableW(L"TEMP", nullptr, 0);
    if (size == 0) {
        return true;  // unset: nothing to lose
    }
    std::wstring temp(size, L'\0');
    if (GetEnvironmentVariableW(L"TEMP", &temp[0], size) + 1 != size) {
        return false;
    }
    return shared_win32::FitsAnsiCodePage(temp.c_str());
}

std::vector<UINT> SystemAnsiCodePages() {
    std::vector<UINT> code_pages;
    const auto add = [&code_pages](UINT code_page) {
        if (code_page != 0 && IsValidCodePage(code_page) &&
            std::find(code_pages.begin(), code_pages.end(), code_page) == code_pages.end()) {
            code_pages.push_back(code_page);
        }
    };
    wchar_t number[16] = {};
    DWORD size = sizeof number - sizeof(wchar_t);
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                     L"ACP", RRF_RT_REG_SZ, nullptr, number, &size) == ERROR_SUCCESS) {
        add(static_cast<UINT>(std::wcstoul(number, nullptr, 10)));
    }
    DWORD locale_code_page = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<wchar_t*>(&locale_code_page),
                       sizeof locale_code_page / sizeof(wchar_t)) != 0) {
        add(locale_code_page);
    }
    return code_pages;
}

std::string AnsiCompanionForm(const std::string& text, UINT held_in, UINT code_page) {
    const int size = static_cast<int>(text.size());
    const int wide_length = MultiByteToWideChar(held_in, 0, text.data(), size, nullptr, 0);
    if (wide_length <= 0) {
        return text;
    }
    std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
    MultiByteToWideChar(held_in, 0, text.data(), size, &wide[0], wide_length);
    // No flags: the default "best fit" mapping, as an ANSI program's command
    // line is made.
    const int length =
        WideCharToMultiByte(code_page, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return text;
    }
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(code_page, 0, wide.data(), wide_length, &narrow[0], length, nullptr,
                        nullptr);
    return narrow;
}

std::string CompanionReads(const std::string& text, UINT held_in, UINT code_page) {
    const std::string form = AnsiCompanionForm(text, held_in, code_page);
    const std::wstring wide = Wide(form, code_page);
    return wide.empty() && !form.empty() ? form : Narrow(wide, held_in);
}

std::vector<std::string> FormsCompanionsRead(const std::string& text) {
    // The system's ANSI code page does not change while the launcher runs.
    static const std::vector<UINT> code_pages = SystemAnsiCodePages();
    std::vector<std::string> forms = {text};
    if (text.empty()) {
        return forms;
    }
    for (UINT code_page : code_pages) {
        std::string form = CompanionReads(text, CP_ACP, code_page);
        if (std::find(forms.begin(), forms.end(), form) == forms.end()) {
            forms.push_back(form);
        }
    }
    return forms;
}

PlanSystem PlanSystemCalls() {
    PlanSystem system;
    system.next_temp_name = NextTempName;
    system.full_path = FullPath;
    system.nothing_at = NothingAtPath;
    system.companion_forms = FormsCompanionsRead;
    system.short_path = ShortFolderPath;
    return system;
}

bool ShortFolderPath(const std::string& folder, std::string& short_folder) {
    const std::wstring wide = Wide(folder, CP_ACP);
    if (wide.empty()) {
        return false;
    }
    const DWORD size = GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (size == 0) {
        return false;
    }
    std::wstring buffer(size, L'\0');
    const DWORD length = GetShortPathNameW(wide.c_str(), &buffer[0], size);
    if (length == 0 || length >= size) {
        return false;
    }
    buffer.resize(length);
    short_folder = Narrow(buffer, CP_ACP);
    return !short_folder.empty();
}

bool ReadInstallDir(char (&buffer)[InstallDirSize]) {
    std::memset(buffer, 0, InstallDirSize);
    const InstallValue value = QueryInstallValueInEitherView();
    const bool read =
        value.open_result == ERROR_SUCCESS && value.read && NarrowInstallValue(value, buffer);
    // Expanded first, so that the folder settled is the folder used: a
    // %NAME% that names no set variable leaves a relative text.
    if (read) {
        ExpandEnvironmentNames(buffer);
    }
    SettleInstallDir(InstallDirReadAfterOpen(static_cast<std::uint32_t>(value.open_result), read),
                     buffer);
    return !read || !IsStringType(value.type) || StringValueFitsCodePage(value.data);
}

std::size_t CompanionPathLength(const LaunchPlan& plan, const char* working_directory) {
    // Without a folder the shell's search decides, and what it finds is
    // shorter than MAX_PATH.
    std::size_t program_length = std::max<std::size_t>(MAX_PATH - 1, WideLength(plan.program_file));
    if (working_directory[0] != '\0') {
        // The shell writes the path as joined or made absolute.
        const std::string joined = CompanionPath(working_directory, plan.program_file);
        std::string full;
        program_length = WideLength(joined);
        if (FullPath(joined.c_str(), full)) {
            program_length = std::max(program_length, WideLength(full));
        }
    }
    return program_length;
}

std::vector<std::string> ProgramPathsAsWritten(const std::string& program_file,
                                               const char* working_directory) {
    std::vector<std::string> paths;
    if (working_directory[0] != '\0') {
        AddAsJoinedAndAbsolute(CompanionPath(working_directory, program_file), paths);
        return paths;
    }
    paths.push_back(program_file);
    std::string found;
    if (FullPath(program_file.c_str(), found) && IsFile(found)) {
        paths.push_back(found);
    }
    const DWORD size = GetEnvironmentVariableA("PATH", nullptr, 0);
    std::string folders(size, '\0');
    if (size == 0 || GetEnvironmentVariableA("PATH", &folders[0], size) + 1 != size) {
        return paths;
    }
    folders.resize(size - 1);
    std::size_t start = 0;
    while (start <= folders.size()) {
        std::size_t end = folders.find(';', start);
        if (end == std::string::npos) {
            end = folders.size();
        }
        std::string folder = folders.substr(start, end - start);
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        const std::string candidate = CompanionPath(folder.c_str(), program_file);
        if (!folder.empty() && IsFile(candidate)) {
            AddAsJoinedAndAbsolute(candidate, paths);
        }
        start = end + 1;
    }
    return paths;
}

LaunchFacts GatherLaunchFacts(const char* command_line, const char* argv0, const char* temp,
                              LaunchPlan& plan, char (&install_dir)[InstallDirSize]) {
    LaunchFacts facts;
    facts.forms = FormsCompanionsRead;
    facts.caller_text_fits = CallerTextFitsCodePage();
    if (!facts.caller_text_fits) {
        return facts;
    }
    facts.plan_built = BuildLaunchPlan(command_line, argv0, temp, PlanSystemCalls(), plan);
    if (!facts.plan_built) {
        return facts;
    }
    facts.install_dir_fits = ReadInstallDir(install_dir);
    facts.program_path_length = CompanionPathLength(plan, install_dir);
    facts.parameters_length = WideLength(plan.parameters);
    facts.names_survive_expansion =
        SurvivesExpansion(install_dir) && SurvivesExpansion(plan.program_file.c_str());
    facts.companion_there =
        install_dir[0] != '\0' && IsFile(CompanionPath(install_dir, plan.program_file));
    facts.program_paths = ProgramPathsAsWritten(plan.program_file, install_dir);
    return facts;
}

CompanionRun LaunchAndWait(const LaunchPlan& plan, const char* working_directory) {
    CompanionRun run;
    const std::string file = FileToStart(working_directory, plan.program_file);
    SHELLEXECUTEINFOA info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = file.c_str();
    info.lpParameters = plan.parameters.c_str();
    info.lpDirectory = working_directory;
    info.nShow = SW_SHOW;
    info.hInstApp = nullptr;
    if (!ShellExecuteExA(&info) || info.hProcess == nullptr) {
        run.outcome = RunOutcome::NotStarted;
        return run;
    }
    // The handle stays open until the launcher exits.
    DWORD exit_code = 0;
    if (WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(info.hProcess, &exit_code)) {
        run.outcome = RunOutcome::WaitFailed;
        return run;
    }
    run.outcome = RunOutcome::Ended;
    run.exit_code = exit_code;
    return run;
}

bool IsRegularFile(std::FILE* file) {
    const intptr_t os_handle = _get_osfhandle(_fileno(file));
    if (os_handle == -1) {
        return false;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(os_handle);
    // A block device is of the disk type too, but has no file information.
    if (GetFileType(handle) != FILE_TYPE_DISK) {
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(handle, &info)) {
        return false;
    }
    return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
}

}  // namespace conwait
