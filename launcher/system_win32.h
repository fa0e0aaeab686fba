// The launcher's dealings with Windows: environment, registry and shell.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "launch_plan.h"

namespace conwait {

// Whether the wide command line and TEMP reach the "A" functions exactly
// (shared_win32::FitsAnsiCodePage).
// Always so with the UTF-8 code page, which the manifest asks for; before
// Windows 10 version 1903 the ANSI code page may lose characters.
bool CallerTextFitsCodePage();

// The system's ANSI code page, in which a companion without a UTF-8 manifest
// gets its command line (GetCommandLineA): the one Windows loads for such
// programs and the system locale's, once each. The launcher's own code page
// is UTF-8 where its manifest counts and tells nothing of it.
std::vector<UINT> SystemAnsiCodePages();

// The text, held in the code page `held_in` (the launcher's own, CP_ACP), as
// a companion in the code page `code_page` gets it: WideCharToMultiByte with its default best-fit
// mapping, so "－－ｒｃ＝" or "−−rc=" reads "--rc=" in code page 1252.
std::string AnsiCompanionForm(const std::string& text, UINT held_in, UINT code_page);

// What a companion in the code page `code_page` reads of the text, held in
// `held_in`: AnsiCompanionForm read back from that code page, in `held_in`, so
// that a double-byte character whose second byte is "\" or "|" reads as
// itself and one that the code page lacks as "?".
std::string CompanionReads(const std::string& text, UINT held_in, UINT code_page);

// The text itself and what a companion reads of it in each of
// SystemAnsiCodePages, in the launcher's own code page.
std::vector<std::string> FormsCompanionsRead(const std::string& text);

// GetShortPathNameW of an existing folder, in the launcher's own code page.
bool ShortFolderPath(const std::string& folder, std::string& short_folder);

// What building the plan asks of Windows: the C runtime's temporary names,
// GetFullPathNameA, GetFileAttributesA failing with "not found",
// FormsCompanionsRead and ShortFolderPath.
PlanSystem PlanSystemCalls();

// exe_path of HKLM\Software\Ombrevix\Folvanta in the 32-bit view, read
// once, settled into the working directory of the launch, with %NAME%
// expanded. False when a string value, or a variable it names, holds a
// character that the ANSI code page would change (before Windows 10
// version 1903): the buffer then does not hold the folder named.
bool ReadInstallDir(char (&buffer)[InstallDirSize]);

// The companion's path on the command line the shell makes, in UTF-16
// characters: the longest form the shell may write.
std::size_t CompanionPathLength(const LaunchPlan& plan, const char* working_directory);

// What the shell may write as the companion's path on its command line: the
// path in the working directory, as joined and made absolute; without one,
// the bare name, and the name in the caller's folder or in a folder of PATH
// wherever the shell's search would find it.
std::vector<std::string> ProgramPathsAsWritten(const std::string& program_file,
                                               const char* working_directory);

// Everything DecideLaunch needs, in its order, with the plan built and the
// install directory read on the way; what comes after a fact that refuses
// is not gathered.
LaunchFacts GatherLaunchFacts(const char* command_line, const char* argv0, const char* temp,
                              LaunchPlan& plan, char (&install_dir)[InstallDirSize]);

// Starts the companion through the shell, by its full path while the key
// stands (FileToStart), and waits for its process to end: NotStarted when
// the shell gave no process, WaitFailed when its end or exit code could not
// be had.
CompanionRun LaunchAndWait(const LaunchPlan& plan, const char* working_directory);

// Whether the open stream is a regular file on disk: not a device, a pipe, a
// FIFO or a folder (under Wine a Unix link can lead to any of them).
bool IsRegularFile(std::FILE* file);

}  // namespace conwait
