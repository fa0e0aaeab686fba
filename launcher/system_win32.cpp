#include "system_win32.h"

#include <windows.h>

#include <shellapi.h>

#include <cstring>

namespace conwait {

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
}

bool LaunchAndWait(const LaunchPlan& plan, const char* working_directory) {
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
        return false;
    }
    // The handle stays open until the launcher exits.
    WaitForSingleObject(info.hProcess, INFINITE);
    return true;
}

}  // namespace conwait
