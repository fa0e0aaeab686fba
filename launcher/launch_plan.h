// The launcher's portable core: everything it derives from its own name, its
// raw command line and TEMP, the install directory rule and the result file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "result_code.h"

namespace conwait {

// Fixed exit codes of the launcher's own faults. Every other exit code is the
// number the companion left in the result file, or without a result file the
// companion's own process exit code.
enum LauncherExit : int {
    ExitLaunchFailed = 9009,      // the companion could not or must not be started from its folder
    ExitNoResultPath = 9010,      // TEMP unusable or cutting the path, or no free result path
    ExitResultUnreadable = 9011,  // what stands at the result path is not a readable file
    ExitTextNotRepresentable = 9012,  // the code page would change a character of the text
    ExitCommandLineTooLong = 9013,    // the companion's command line would be cut short
};

constexpr std::size_t InstallDirSize = 255;
constexpr const char* DefaultInstallDir = "C:\\Program Files\\Ombrevix\\folvanta";

// How many temporary names are tried before the launcher gives up on finding
// a result path at which nothing stands yet.
constexpr int ResultPathTries = 100;

// The characters of a command line that Windows hands a new process,
// terminating zero included.
constexpr std::size_t CommandLineLimit = 32767;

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

// "C:\Tools\scan-console.exe" -> "scan": directory (or the drive of a
// drive-relative name such as "Z:scan.exe"), last extension and everything
// from the first "-console" are cut, in that order.
std::string DeriveBaseName(const char* argv0);

// Whether TEMP can name a folder at all: no '"', '*', '?', '<', '>', '|' or
// control character, and a ':' only as the drive's, right after its letter.
bool IsValidTempPath(const char* temp);

// Whether TEMP begins or ends with a blank or a tab: what "set TEMP= C:\Temp "
// leaves in cmd, or a character that a code page's best fit makes a tab. It
// names a folder other than the one meant, which the companion cannot write in.
bool HasOuterBlank(const char* temp);

// Whether the companion would end the result path inside the folder: it
// takes the path from "--rc=" to the first "tmp" that a blank or a tab
// follows, so a folder such as "C:\my tmp files" would give it "C:\my tmp".
// The letter case is ignored, as a companion may ignore it.
bool CutsResultPath(const std::string& folder);

// Whether the path depends on a current folder: anything but "X:\..." and
// "\\server\..." (either slash), so "dir", "..\dir", "\dir" and "X:dir" are.
bool IsRelativePath(const char* path);

// TEMP + "\fvta" + temporary name + "tmp". False, and nothing written, when
// TEMP is unset or empty or no temporary name was had.
bool JoinResultPath(const char* temp, const char* temp_name, std::string& result_path);

// Fills base name, first argument and program file from argv[0].
void NameCompanion(const char* argv0, LaunchPlan& plan);

// Every form in which a companion may read a text that the launcher hands
// it: the text itself and, for a companion that gets its command line in
// the system's ANSI code page, the text as that conversion leaves it (where
// look-alike characters become their closest ASCII).
using CompanionForms = std::vector<std::string> (*)(const std::string& text);

// The text itself only: for a system where every companion reads what the
// launcher holds.
std::vector<std::string> TextAsHeld(const std::string& text);

// The first argument as it goes on the companion's command line: in quotes
// when, in any form a companion reads it, it holds a blank or a tab ("my
// scan.fvc"; an ideographic space is a blank in code page 1252), so that a
// companion that splits its command line by the usual rules reads it as one
// argument; any other name as it stands.
std::string FirstArgumentAsWritten(const std::string& first_argument, CompanionForms forms);

// first argument as written + " --rc=" + result path + " " + command tail;
// nothing else is put in quotes.
std::string JoinParameters(const LaunchPlan& plan, CompanionForms forms);

// What building the plan asks of the system.
struct PlanSystem {
    // The runtime's next temporary name; null when there is none.
    const char* (*next_temp_name)();
    // A relative path made absolute from the current folder; false when it cannot be.
    bool (*full_path)(const char* path, std::string& full);
    // Whether nothing at all (no file, folder, link or device) stands at the path.
    bool (*nothing_at)(const char* path);
    // The forms in which companions read the text.
    CompanionForms companion_forms;
    // The short (8.3) path of an existing folder; false when there is none.
    // Where short names are off it may be the long path itself.
    bool (*short_path)(const std::string& folder, std::string& short_folder);
};

// The folder of the result path: TEMP as it stands when absolute, made
// absolute from the caller's current folder when relative (the companion
// runs in another folder). Where a form a companion reads differs from the
// folder (a character of another script, or one that a code page's best fit
// makes a separator or another letter), the companion would write elsewhere:
// the folder's short path instead, which every form must read unchanged.
// False when TEMP is unset, empty or no valid path, when in any form a
// companion reads it TEMP holds a quote, has a blank or tab at either end or
// would cut the result path, or when a form differs and no such short path
// stands in.
bool SettleTempFolder(const char* temp, const PlanSystem& system, std::string& folder);

// The first result path under the folder, one temporary name after another, at
// which nothing stands: a file that stood there before the launch (left by an
// earlier run with the same name, perhaps another user's and not removable)
// is never taken for this run's answer. False after ResultPathTries names.
bool ChooseResultPath(const std::string& folder, const PlanSystem& system,
                      std::string& result_path);

// The whole plan from the raw command line, argv[0] and TEMP. False, and the
// plan left as it was, when SettleTempFolder or ChooseResultPath fails.
bool BuildLaunchPlan(const char* command_line, const char* argv0, const char* temp,
                     const PlanSystem& system, LaunchPlan& plan);

// Whether the companion's command line as the shell makes it, its path in
// quotes, a blank and the parameters, fits CommandLineLimit with its zero.
// Both lengths are in UTF-16 characters, as the new process gets them.
bool CommandLineFits(std::size_t program_path_length, std::size_t parameters_length);

// How the registry read of the install directory ended.
enum class InstallDirRead {
    KeyMissing,     // the key did not open: the working directory stays empty
    ValueRead,      // the value was read into the buffer
    ValueUnusable,  // the key opened but the value could not be read
};

// The results of a registry key's open that the core tells apart: the
// values of ERROR_SUCCESS and ERROR_FILE_NOT_FOUND.
constexpr std::uint32_t KeyOpenSucceeded = 0;
constexpr std::uint32_t KeyOpenNotFound = 2;

// How the read of the install directory ended, from the key's open result
// and whether the value was read: only "not found" means that the key is
// missing. Any other failure (access denied by an installer's access list,
// say) means that the key stands and its value cannot be used.
InstallDirRead InstallDirReadAfterOpen(std::uint32_t open_result, bool value_read);

// Settles the working directory in the 255-byte buffer: a read value counts
// only when a terminating zero lies inside the buffer and its text names a
// folder, that is an absolute path ("X:\..." or "\\server\..."). An
// unreadable or unterminated value, an empty text (an empty string, a
// REG_DWORD 0, a REG_BINARY 00) and a relative one (a REG_DWORD 0x41 reads
// "A") give DefaultInstallDir: the shell would otherwise look for the
// companion in the caller's folder. Only a missing key leaves it empty.
void SettleInstallDir(InstallDirRead read, char (&buffer)[InstallDirSize]);

// "--rc=" anywhere in the text, in any letter case, as a companion may read it.
bool HoldsResultOption(const std::string& text);

// Whether the companion, which takes its result path from the first "--rc="
// on its command line, would find the launcher's own first: none may stand,
// in any form the companion may read it, in a path the shell may write for
// the companion, nor in the first argument, which come before it.
bool ResultOptionComesFirst(const std::vector<std::string>& program_paths,
                            const std::string& first_argument, CompanionForms forms);

// Whether, in every form a companion reads it, the first argument names a file
// in the companion's folder: no "\" or "/" (a subfolder) and no ":" (a drive
// or a stream), as "s\u00a5x.fvc" reads "s\x.fvc" in code page 932.
bool FirstArgumentIsOneName(const std::string& first_argument, CompanionForms forms);

// Whether a companion that splits its command line by the usual rules reads
// its own path and the first argument as the launcher wrote them: neither
// holds a double quote in any form the companion reads it (a fullwidth quote
// is one in code page 1252), which would open or close a quoted run and take
// the launcher's "--rc=" into another argument.
bool QuotesStayTheLaunchers(const std::vector<std::string>& program_paths,
                            const std::string& first_argument, CompanionForms forms);

// The companion's file in the install directory, as the shell finds it there.
std::string CompanionPath(const char* install_dir, const std::string& program_file);

// The file the shell is handed to start: while the key stands (a working
// directory is set) the companion's full path in the install folder, so that
// the shell has nothing to search, whatever spelling of the folder it reads
// otherwise than the launcher; with the key in neither view the bare program
// file, which the shell looks for by its documented search.
std::string FileToStart(const char* working_directory, const std::string& program_file);

// What the Windows layer gathers before a launch, for DecideLaunch.
struct LaunchFacts {
    // The caller's command line and TEMP reach the "A" functions exactly.
    bool caller_text_fits = false;
    // BuildLaunchPlan made the plan (TEMP usable, a free result path).
    bool plan_built = false;
    // The exe_path value, and variables it names, reach the buffer exactly.
    bool install_dir_fits = false;
    // One more %NAME% expansion leaves the working directory and the
    // program file as they are (a shell may expand them once itself).
    bool names_survive_expansion = false;
    // With a working directory: the companion is a file in it.
    bool companion_there = false;
    // What the shell may write as the companion's path (ProgramPathsAsWritten).
    std::vector<std::string> program_paths;
    // The longest of those, and the parameters, in UTF-16 characters.
    std::size_t program_path_length = 0;
    std::size_t parameters_length = 0;
    // The forms in which companions read a text.
    CompanionForms forms = TextAsHeld;
};

// DecideLaunch's answer when nothing stands in the way.
constexpr int LaunchAllowed = 0;

// Whether to start the companion: LaunchAllowed, or the launcher code that
// refuses it, from the facts alone. In this order: text the code page cannot
// carry (9012), no result path (9010), an install value the code page cannot
// carry (9012), a command line that would be cut (9013), then 9009 for a
// folder or program name that another expansion would change, a working
// directory without the companion, a path or first argument that holds
// "--rc=" or a quote in any form, and a first argument that reads as a path.
int DecideLaunch(const LaunchPlan& plan, const char* working_directory, const LaunchFacts& facts);

// Which of its outcomes the companion's run had.
enum class RunOutcome {
    Refused,     // DecideLaunch refused it: nothing was started
    NotStarted,  // the shell gave no process
    Ended,       // started, and its process has ended
    WaitFailed,  // started, but its end or its exit code could not be had
};

// How the companion's run went.
struct CompanionRun {
    RunOutcome outcome = RunOutcome::NotStarted;
    std::uint32_t exit_code = 0;  // when ended: its process exit code (a crash gives its NTSTATUS)
};

// Launches and waits for the companion's process to end; never Refused.
using LaunchFunction = CompanionRun (*)(const LaunchPlan& plan, const char* working_directory);

// The launcher's exit code once the companion has ended: the result file's
// number; without a result file the companion's own exit code.
int ExitCodeAfterRun(const CompanionRun& run, const ResultFile& result);

// The steps once DecideLaunch allowed the launch: launch and wait, then the
// result read from the result path if a regular file stands there; 9009 when
// the companion did not end.
int LaunchAndReadResult(const LaunchPlan& plan, const char* working_directory,
                        LaunchFunction launch, RegularFileCheck is_regular);

}  // namespace conwait
