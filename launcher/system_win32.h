// The launcher's dealings with Windows: environment, registry and shell.
#pragma once

#include "launch_plan.h"

namespace conwait {

// exe_path of HKLM\Software\Ombrevix\Folvanta in the 32-bit view, settled
// into the working directory of the launch, with %NAME% expanded.
void ReadInstallDir(char (&buffer)[InstallDirSize]);

// Starts the companion through the shell and waits for its process to end.
// Not ended when a working directory is given but does not hold the
// companion, when the shell gave no process, or when the wait failed.
CompanionRun LaunchAndWait(const LaunchPlan& plan, const char* working_directory);

}  // namespace conwait
