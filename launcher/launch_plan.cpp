#include "launch_plan.h"

#include <cstdio>
#include <cstring>

namespace conwait {

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

}  // namespace

const char* GetArgs(const char* command_line) {
    const char* p = command_line != nullptr ? command_line : "";
    if (*p == '"') {
        while (*p == '"') {
            ++p;
        }
        while (*p != '\0' && *p != '"') {
            ++p;
        }
        while (*p == '"') {
            ++p;
        }
    } else {
        while (*p != '\0' && !IsBlankOrTab(*p)) {
            ++p;
        }
    }
    while (IsBlankOrTab(*p)) {
        ++p;
    }
    return p;
}

std::string DeriveBaseName(const char* argv0) {
    std::string name = argv0 != nullptr ? argv0 : "";
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string::npos) {
        name.erase(0, separator + 1);
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    const std::size_t suffix = name.find("-console");
    if (suffix != std::string::npos) {
        name.erase(suffix);
    }
    return name;
}

bool JoinResultPath(const char* temp, const char* temp_name, std::string& result_path) {
    if (temp == nullptr || *temp == '\0' || temp_name == nullptr) {
        return false;
    }
    result_path = std::string(temp) + "\\fvta" + temp_name + "tmp";
    return true;
}

void NameCompanion(const char* argv0, LaunchPlan& plan) {
    plan.base_name = DeriveBaseName(argv0);
    plan.first_argument = plan.base_name + ".fvc";
    plan.program_file = "fvta_" + plan.base_name + ".exe";
}

std::string JoinParameters(const LaunchPlan& plan) {
    return plan.first_argument + " --rc=" + plan.result_path + " " + plan.command_tail;
}

bool BuildLaunchPlan(const char* command_line, const char* argv0, const char* temp,
                     const char* temp_name, LaunchPlan& plan) {
    LaunchPlan built;
    built.command_tail = GetArgs(command_line);
    if (!JoinResultPath(temp, temp_name, built.result_path)) {
        return false;
    }
    NameCompanion(argv0, built);
    built.parameters = JoinParameters(built);
    plan = built;
    return true;
}

void SettleInstallDir(InstallDirRead read, char (&buffer)[InstallDirSize]) {
    if (read == InstallDirRead::KeyMissing) {
        buffer[0] = '\0';
        return;
    }
    // A value that filled the whole buffer without a zero would run on past it.
    if (read == InstallDirRead::ValueRead && std::memchr(buffer, '\0', InstallDirSize) != nullptr) {
        return;
    }
    std::memset(buffer, 0, InstallDirSize);
    std::memcpy(buffer, DefaultInstallDir, std::strlen(DefaultInstallDir));
}

std::string CompanionPath(const char* install_dir, const std::string& program_file) {
    std::string path = install_dir != nullptr ? install_dir : "";
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path + program_file;
}

int ExitCodeAfterRun(const CompanionRun& run, const ResultFile& result) {
    switch (result.state) {
        case ResultFileState::Read:
            return result.code;
        case ResultFileState::Unreadable:
            return ExitResultUnreadable;
        case ResultFileState::Missing:
            break;
    }
    return ToSignedCode(run.exit_code);
}

int LaunchAndReadResult(const LaunchPlan& plan, const char* working_directory,
                        LaunchFunction launch) {
    // Temporary names repeat across runs; an old file there is not this run's answer.
    std::remove(plan.result_path.c_str());
    const CompanionRun run = launch(plan, working_directory);
    if (!run.ended) {
        return ExitLaunchFailed;
    }
    return ExitCodeAfterRun(run, ReadResultFile(plan.result_path.c_str()));
}

}  // namespace conwait
