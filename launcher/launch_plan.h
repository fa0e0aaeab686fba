// The launcher's portable core: everything it derives from its own name, its
// raw command line and TEMP, the install directory rule and the result file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "result_code.h"

namespace conwait {

// Fixed exit codes of the launcher's own faults. Every other exit code is the
// number the companion left in the result file, or without a result file the
// companion's own process exit code.
enum LauncherExit : int {
    ExitLaunchFailed = 9009,          // the companion could not be started from its folder
    ExitNoResultPath = 9010,          // TEMP is not set, or no temporary name could be had
    ExitResultUnreadable = 9011,      // something at the result path cannot be read as a file
    ExitTextNotRepresentable = 9012,  // the code page would change a character of the text
};

constexpr std::size_t InstallDirSize = 255;
constexpr const char* DefaultInstallDir = "C:\\Program Files\\Ombrevix\\folvanta";

struct LaunchPlan {
    std::string command_tail;
    std::string result_path;
    std::string base_name;
    std::string first_argument;
    std::string program_file;
    std::string parameters;
};

// The caller's arguments: the raw command line just past the launcher's own
// name, its quotes and the blanks and tabs after it; a pointer into the text.
const char* GetArgs(const char* command_line);

// "C:\Tools\scan-console.exe" -> "scan": directory, last extension and
// everything from the first "-console" are cut, in that order.
std::string DeriveBaseName(const char* argv0);

// TEMP + "\fvta" + temporary name + "tmp". False, and nothing written, when
// TEMP is unset or empty or no temporary name was had.
bool JoinResultPath(const char* temp, const char* temp_name, std::string& result_path);

// Fills base name, first argument and program file from argv[0].
void NameCompanion(const char* argv0, LaunchPlan& plan);

// first argument + " --rc=" + result path + " " + command tail, unquoted.
std::string JoinParameters(const LaunchPlan& plan);

// The whole plan from the raw command line, argv[0], TEMP and a fresh
// temporary name. False, and the plan left as it was, when TEMP is unset or
// empty or no temporary name was had.
bool BuildLaunchPlan(const char* command_line, const char* argv0, const char* temp,
                     const char* temp_name, LaunchPlan& plan);

// How the registry read of the install directory ended.
enum class InstallDirRead {
    KeyMissing,     // the key did not open: the working directory stays empty
    ValueRead,      // the value was read into the buffer
    ValueUnusable,  // the key opened but the value could not be read
};

// Settles the working directory in the 255-byte buffer: a read value counts
// only when a terminating zero lies inside the buffer; an unreadable or
// unterminated value gives DefaultInstallDir.
void SettleInstallDir(InstallDirRead read, char (&buffer)[InstallDirSize]);

// The companion's file in the install directory, as the shell finds it there.
std::string CompanionPath(const char* install_dir, const std::string& program_file);

// How the companion's run went.
struct CompanionRun {
    bool ended = false;           // started, and its process has ended
    std::uint32_t exit_code = 0;  // its process exit code (a crash gives its NTSTATUS)
};

// Launches and waits for the companion's process to end.
using LaunchFunction = CompanionRun (*)(const LaunchPlan& plan, const char* working_directory);

// The launcher's exit code once the companion has ended: the result file's
// number; without a result file the companion's own exit code.
int ExitCodeAfterRun(const CompanionRun& run, const ResultFile& result);

// The steps after the registry read: a file left at the result path by an
// earlier run removed, launch and wait, the result read.
int LaunchAndReadResult(const LaunchPlan& plan, const char* working_directory,
                        LaunchFunction launch);

}  // namespace conwait
