// The launcher's dealings with Windows: environment, registry and shell.
#pragma once

#include "launch_plan.h"

namespace conwait {

// exe_path of HKLM\Software\Ombrevix\Folvanta in the 32-bit view, settled
// into the working directory of the launch.
void ReadInstallDir(char (&buffer)[InstallDirSize]);

// Starts the companion through the shell and waits for its process to end.
// False when the shell gave no process to wait for.
bool LaunchAndWait(const LaunchPlan& plan, const char* working_directory);

}  // namespace conwait
