// conwait: starts fvta_<own name>.exe through the shell with the caller's
// arguments, waits for it and exits with the number it left in the result file.
#include <windows.h>

#include <cstdlib>

#include "launch_plan.h"
#include "system_win32.h"

int main(int argc, char** argv) {
    // Nothing is started with a command line, TEMP or folder that is not the
    // caller's own, character for character.
    if (!conwait::CallerTextFitsCodePage()) {
        return conwait::ExitTextNotRepresentable;
    }
    conwait::LaunchPlan plan;
    if (!conwait::BuildLaunchPlan(GetCommandLineA(), argc > 0 ? argv[0] : "", std::getenv("TEMP"),
                                  conwait::PlanSystemCalls(), plan)) {
        return conwait::ExitNoResultPath;
    }
    char install_dir[conwait::InstallDirSize];
    if (!conwait::ReadInstallDir(install_dir)) {
        return conwait::ExitTextNotRepresentable;
    }
    if (!conwait::CompanionCommandLineFits(plan, install_dir)) {
        return conwait::ExitCommandLineTooLong;
    }
    return conwait::LaunchAndReadResult(plan, install_dir, conwait::LaunchAndWait,
                                        conwait::IsRegularFile);
}
