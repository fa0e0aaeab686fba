// The launcher's dealings with Windows: environment, registry and shell.
#pragma once

#include "launch_plan.h"

namespace conwait {

// Whether the text survives the way to the "A" functions and back unchanged:
// characters outside the ANSI code page would become "best fit" look-alikes
// or "?", and with the UTF-8 code page a lone surrogate would become U+FFFD.
bool FitsCodePage(const wchar_t* text);

// Whether the wide command line and TEMP reach the "A" functions exactly.
// Always so with the UTF-8 code page, which the manifest asks for; before
// Windows 10 version 1903 the ANSI code page may lose characters.
bool CallerTextFitsCodePage();

// The same for the registry value exe_path, when there is one.
bool InstallDirFitsCodePage();

// exe_path of HKLM\Software\Ombrevix\Folvanta in the 32-bit view, settled
// into the working directory of the launch, with %NAME% expanded.
void ReadInstallDir(char (&buffer)[InstallDirSize]);

// Starts the companion through the shell and waits for its process to end.
// Not ended when a working directory is given but does not hold the
// companion, when the shell gave no process, or when the wait failed.
CompanionRun LaunchAndWait(const LaunchPlan& plan, const char* working_directory);

}  // namespace conwait
