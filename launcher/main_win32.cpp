// conwait: starts fvta_<own name>.exe through the shell with the caller's
// arguments, waits for it and exits with the number it left in the result file.
#include <windows.h>

#include <cstdlib>

#include "launch_plan.h"
#include "system_win32.h"

int main(int argc, char** argv) {
    conwait::LaunchPlan plan;
    char install_dir[conwait::InstallDirSize] = {};
    const conwait::LaunchFacts facts = conwait::GatherLaunchFacts(
        GetCommandLineA(), argc > 0 ? argv[0] : "", std::getenv("TEMP"), plan, install_dir);
    const int refusal = conwait::DecideLaunch(plan, install_dir, facts);
    if (refusal != conwait::LaunchAllowed) {
        return refusal;
    }
    return conwait::LaunchAndReadResult(plan, install_dir, conwait::LaunchAndWait,
                                        conwait::IsRegularFile);
}
