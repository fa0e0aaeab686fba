// conwait: starts fvta_<own name>.exe through the shell with the caller's
// arguments, waits for it and exits with the number it left in the result file.
#include <windows.h>

#include "launch_plan.h"
#include "system_win32.h"

int main(int argc, char** argv) {
    conwait::LaunchPlan plan;
    plan.command_tail = conwait::GetArgs(GetCommandLineA());
    if (!conwait::BuildResultPath(plan.result_path)) {
        return conwait::ExitNoResultPath;
    }
    conwait::NameCompanion(argc > 0 ? argv[0] : "", plan);
    char install_dir[conwait::InstallDirSize];
    conwait::ReadInstallDir(install_dir);
    return conwait::LaunchAndReadResult(plan, install_dir, conwait::LaunchAndWait);
}
