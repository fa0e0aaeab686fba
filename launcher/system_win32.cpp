#include "system_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>
#include <string>

namespace conwait {

namespace {

// %NAME% in the value is replaced as the shell would under Wine, so that the
// folder checked is the folder used; a result that does not fit stays as read.
void ExpandEnvironmentNames(char (&buffer)[InstallDirSize]) {
    if (std::strchr(buffer, '%') == nullptr) {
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

}  // namespace

void ReadInstallDir(char (&buffer)[InstallDirSize]) {
    std::memset(buffer, 0, InstallDirSize);
    HKEY key = nullptr;
    if (RegOpenKeyA(HKEY_LOCAL_MACHINE, "Software\\Ombrevix\\Folvanta", &key) != ERROR_SUCCESS) {
        SettleInstallDir(InstallDirRead::KeyMissing, buffer);
        return;
    }
    DWORD size = InstallDirSize;
    const LONG status =
        RegQueryValueExA(key, "exe_path", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    SettleInstallDir(
        status == ERROR_SUCCESS ? InstallDirRead::ValueRead : InstallDirRead::ValueUnusable,
        buffer);
    ExpandEnvironmentNames(buffer);
}

CompanionRun LaunchAndWait(const LaunchPlan& plan, const char* working_directory) {
    CompanionRun run;
    // Given a folder, the shell would still search the caller's folder and PATH
    // when the companion is not in it, and start whatever it found there.
    if (working_directory[0] != '\0' &&
        !IsFile(CompanionPath(working_directory, plan.program_file))) {
        return run;
    }
    SHELLEXECUTEINFOA info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.hwnd = nullptr;
    info.lpVerb = "open";
    info.lpFile = plan.program_file.c_str();
    info.lpParameters = plan.parameters.c_str();
    info.lpDirectory = working_directory;
    info.nShow = SW_SHOW;
    info.hInstApp = nullptr;
    if (!ShellExecuteExA(&info) || info.hProcess == nullptr) {
        return run;
    }
    // The handle stays open until the launcher exits.
    DWORD exit_code = 0;
    if (WaitForSingleObject(info.hProcess, INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(info.hProcess, &exit_code)) {
        return run;
    }
    run.ended = true;
    run.exit_code = exit_code;
    return run;
}

}  // namespace conwait
