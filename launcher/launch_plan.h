// The launcher's portable core: everything it derives from its own name, its
// raw command line and TEMP, the install directory rule and the result file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace conwait {

// Fixed exit codes of the launcher's own faults. Every other exit code is the
// number the companion left in the result file.
enum LauncherExit : int {
    ExitLaunchFailed = 9009,  // the shell could not start the companion
    ExitNoResultPath = 9010,  // TEMP is not set, or no temporary name could be had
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
bool BuildResultPath(const char* temp, const char* temp_name, std::string& result_path);

// Fills base name, first argument and program file from argv[0].
void NameCompanion(const char* argv0, LaunchPlan& plan);

// first argument + " --rc=" + result path + " " + command tail, unquoted.
std::string JoinParameters(const LaunchPlan& plan);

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

// The result file is read as a stream of bytes; the code is the number at the
// start of the last line that holds anything but white space.
struct ResultScan {
    std::uint32_t line_value = 0;  // kept modulo 2^32
    bool line_has_text = false;
    bool line_negative = false;
    int line_phase = 0;
    std::uint32_t last_value = 0;
};

void ScanResultBytes(ResultScan& scan, const char* bytes, std::size_t count);

// The code of the bytes scanned; after a read error the unfinished line is
// dropped and the last complete one counts.
int FinishResultScan(const ResultScan& scan, bool read_error);

// 0 when the file is missing, empty or holds no number.
int ReadResultCode(const char* result_path);

// Launches and waits; false when the companion could not be started.
using LaunchFunction = bool (*)(const LaunchPlan& plan, const char* working_directory);

// The steps after the registry read: parameters joined, a file left at the
// result path by an earlier run removed, launch and wait, the result read.
int LaunchAndReadResult(LaunchPlan& plan, const char* working_directory, LaunchFunction launch);

}  // namespace conwait
