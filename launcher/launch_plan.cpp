/*
 * Builds the plan by which the launcher starts its companion, then decides the launcher's exit
 * code. BuildLaunchPlan takes the command tail with GetArgs and settles the TEMP folder with
 * SettleTempFolder. It then picks a free result path with ChooseResultPath, names the companion
 * from argv0 and joins the parameters. During planning, system queries go through the PlanSystem
 * callbacks, and the companion's readings of a text go through a CompanionForms function.
 * DecideLaunch then weighs facts the caller gathered, and LaunchAndReadResult runs the companion
 * and maps its result file to a code.
 */
#include "launch_plan.h"

#include <cstring>

namespace conwait {

namespace {

bool IsBlankOrTab(char c) {
    return c == ' ' || c == '\t';
}

bool IsSlash(char c) {
    return c == '\\' || c == '/';
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// "--rc=" in any letter case at the start of the text.
bool StartsWithResultOption(const char* text) {
    // The && chain stops at the first mismatch, so on a zero-terminated text nothing past the
    // terminator is read: "--r" fails at text[3], the zero.
    return text[0] == '-' && text[1] == '-' && LowerAscii(text[2]) == 'r' &&
           LowerAscii(text[3]) == 'c' && text[4] == '=';
}

// "X:" at the start of the text.
bool StartsWithDrive(const std::string& text) {
    return text.size() >= 2 && IsDriveLetter(text[0]) && text[1] == ':';
}

bool HoldsQuote(const std::string& text) {
    return text.find('"') != std::string::npos;
}

// Whether the test holds for any form a companion reads of the paths the
// shell may write for it or of its first argument.
bool AnyFormHolds(const std::vector<std::string>& program_paths, const std::string& first_argument,
                  CompanionForms forms, bool (*holds)(const std::string& form)) {
    // The first argument is tested alongside every program path. The result is true at the first
    // form that holds, and false when forms yield nothing.
    std::vector<std::string> texts = program_paths;
    texts.push_back(first_argument);
    for (const std::string& text : texts) {
        for (const std::string& form : forms(text)) {
            if (holds(form)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// The result points into the same buffer, or at a static empty string for nullptr. `"C:\a b\x.exe"
// -v` yields "-v". A missing closing quote runs to the terminator, giving an empty tail.
const char* GetArgs(const char* command_line) {
    const char* p = command_line != nullptr ? command_line : "";
    if (*p == '"') {
        // A whole run of opening quotes is skipped, so `""x" y` ends the name at the quote after x
        // and leaves "y".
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
    // Only blanks and tabs are skipped here, not other white space.
    while (IsBlankOrTab(*p)) {
        ++p;
    }
    return p;
}

// "C:\tools\scan-console.exe" becomes "scan-console.exe", then "scan-console", then "scan". Only
// the last dot and what follows it are cut, so "a.b.exe" gives "a.b".
std::string DeriveBaseName(const char* argv0) {
    std::string name = argv0 != nullptr ? argv0 : "";
    const std::size_t separator = name.find_last_of("/\\");
    if (separator != std::string::npos) {
        name.erase(0, separator + 1);
    } else if (StartsWithDrive(name)) {
        // "Z:scan.exe": the drive belongs to the folder, not to the name.
        name.erase(0, 2);
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos) {
        name.erase(dot);
    }
    // The first "-console" and everything after it go, so "x-console-y" gives "x".
    const std::size_t suffix = name.find("-console");
    if (suffix != std::string::npos) {
        name.erase(suffix);
    }
    return name;
}

// Null and empty both give false. A colon is allowed only at index 1 after a letter, so "C:\t"
// passes but "C:a:b" and "a:" fail.
bool IsValidTempPath(const char* temp) {
    const std::string path = temp != nullptr ? temp : "";
    for (std::size_t i = 0; i < path.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(path[i]);
        if (c < 0x20 || std::strchr("\"*?<>|", c) != nullptr) {
            return false;
        }
        if (c == ':' && !(i == 1 && IsDriveLetter(path[0]))) {
            return false;
        }
    }
    return !path.empty();
}

bool HasOuterBlank(const char* temp) {
    const std::string text = temp != nullptr ? temp : "";
    return !text.empty() && (IsBlankOrTab(text.front()) || IsBlankOrTab(text.back()));
}

// Starting at 3 keeps blank - 3 in range. "C:\Tmp x" is caught, while "C:\Tmp\x" is not.
bool CutsResultPath(const std::string& folder) {
    for (std::size_t blank = 3; blank < folder.size(); ++blank) {
        if (IsBlankOrTab(folder[blank]) && LowerAscii(folder[blank - 3]) == 't' &&
            LowerAscii(folder[blank - 2]) == 'm' && LowerAscii(folder[blank - 1]) == 'p') {
            return true;
        }
    }
    return false;
}

// Absolute means two leading slashes of either kind, or a drive, a colon and a slash. "C:x", "\x",
// empty and null all count as relative.
bool IsRelativePath(const char* path) {
    const std::string text = path != nullptr ? path : "";
    const bool unc = text.size() >= 2 && IsSlash(text[0]) && IsSlash(text[1]);
    const bool drive_and_root = StartsWithDrive(text) && text.size() >= 3 && IsSlash(text[2]);
    return !unc && !drive_and_root;
}

// "C:\T" with name "123" gives "C:\T\fvta123tmp". On failure result_path keeps its old value. An
// empty name is accepted.
bool JoinResultPath(const char* temp, const char* temp_name, std::string& result_path) {
    if (temp == nullptr || *temp == '\0' || temp_name == nullptr) {
        return false;
    }
    result_path = std::string(temp) + "\\fvta" + temp_name + "tmp";
    return true;
}

// "scan.exe" gives base "scan", first argument "scan.fvc" and program file "fvta_scan.exe".
void NameCompanion(const char* argv0, LaunchPlan& plan) {
    plan.base_name = DeriveBaseName(argv0);
    plan.first_argument = plan.base_name + ".fvc";
    plan.program_file = "fvta_" + plan.base_name + ".exe";
}

// The held text is what gets quoted, even when only one of its forms holds the blank or tab.
std::string FirstArgumentAsWritten(const std::string& first_argument, CompanionForms forms) {
    for (const std::string& form : forms(first_argument)) {
        if (form.find_first_of(" \t") != std::string::npos) {
            return "\"" + first_argument + "\"";
        }
    }
    return first_argument;
}

// The result path goes in without quotes. SettleTempFolder's refusals are what keep it from being
// regrouped or cut.
std::string JoinParameters(const LaunchPlan& plan, CompanionForms forms) {
    return FirstArgumentAsWritten(plan.first_argument, forms) + " --rc=" + plan.result_path + " " +
           plan.command_tail;
}

// The identity reading: one form, the text itself.
std::vector<std::string> TextAsHeld(const std::string& text) {
    return {text};
}

// The steps run in order: validate the raw TEMP, refuse outer blanks in its forms, and make it
// absolute through full_path. Every form of the absolute folder is then checked. If any form
// differs from the folder, the short path replaces it. On any failure, folder keeps its old value.
bool SettleTempFolder(const char* temp, const PlanSystem& system, std::string& folder) {
    if (!IsValidTempPath(temp)) {
        return false;
    }
    for (const std::string& form : system.companion_forms(temp)) {
        if (HasOuterBlank(form.c_str())) {
            return false;
        }
    }
    std::string full = temp;
    if (IsRelativePath(temp)) {
        const bool made_absolute = system.full_path(temp, full);
        if (!made_absolute || IsRelativePath(full.c_str())) {
            return false;
        }
    }
    // A relative TEMP may take the "tmp" and blank from the current folder,
    // and a companion reading the ANSI code page may see "tmp", a tab or a
    // quote where the folder holds look-alikes: each would regroup or cut
    // its command line.
    bool forms_differ = false;
    for (const std::string& form : system.companion_forms(full)) {
        if (CutsResultPath(form) || HasOuterBlank(form.c_str()) || HoldsQuote(form)) {
            return false;
        }
        // A form that differs means the companion would read another folder, so only a short path
        // that reads unchanged can stand in.
        forms_differ = forms_differ || form != full;
    }
    if (forms_differ) {
        std::string short_folder;
        if (!system.short_path(full, short_folder)) {
            return false;
        }
        // The short path must read identically in every form and pass the same checks again, or
        // the plan is refused.
        for (const std::string& form : system.companion_forms(short_folder)) {
            if (form != short_folder) {
                return false;
            }
        }
        if (!IsValidTempPath(short_folder.c_str()) || IsRelativePath(short_folder.c_str()) ||
            HasOuterBlank(short_folder.c_str()) || CutsResultPath(short_folder)) {
            return false;
        }
        full = short_folder;
    }
    folder = full;
    return true;
}

// Each try asks for a fresh temporary name. The first path where nothing stands wins. A null name
// ends the search at once with false, as does running out of ResultPathTries.
bool ChooseResultPath(const std::string& folder, const PlanSystem& system,
                      std::string& result_path) {
    for (int tries = 0; tries < ResultPathTries; ++tries) {
        std::string path;
        if (!JoinResultPath(folder.c_str(), system.next_temp_name(), path)) {
            return false;
        }
        if (system.nothing_at(path.c_str())) {
            result_path = path;
            return true;
        }
    }
    return false;
}

// Everything is built in a local plan and copied out only on success, so a failed call leaves plan
// untouched. The tail comes from command_line, the names from argv0.
bool BuildLaunchPlan(const char* command_line, const char* argv0, const char* temp,
                     const PlanSystem& system, LaunchPlan& plan) {
    LaunchPlan built;
    built.command_tail = GetArgs(command_line);
    std::string folder;
    if (!SettleTempFolder(temp, system, folder)) {
        return false;
    }
    if (!ChooseResultPath(folder, system, built.result_path)) {
        return false;
    }
    NameCompanion(argv0, built);
    built.parameters = JoinParameters(built, system.companion_forms);
    plan = built;
    return true;
}

// The limit is met when program_path_length + parameters_length + 4 <= CommandLineLimit. Testing
// the program length first keeps room - program_path_length from wrapping.
bool CommandLineFits(std::size_t program_path_length, std::size_t parameters_length) {
    // Two quotes, a blank and the terminating zero besides the two texts.
    const std::size_t room = CommandLineLimit - 4;
    return program_path_length <= room && parameters_length <= room - program_path_length;
}

// Any open result other than KeyOpenNotFound or KeyOpenSucceeded, or an unread value, gives
// ValueUnusable.
InstallDirRead InstallDirReadAfterOpen(std::uint32_t open_result, bool value_read) {
    if (open_result == KeyOpenNotFound) {
        return InstallDirRead::KeyMissing;
    }
    return open_result == KeyOpenSucceeded && value_read ? InstallDirRead::ValueRead
                                                         : InstallDirRead::ValueUnusable;
}

// The buffer is kept only for a read value that is terminated within it and absolute. A missing
// key clears just the first byte. Otherwise the default is copied over zeros, so it stays
// terminated only while shorter than InstallDirSize.
void SettleInstallDir(InstallDirRead read, char (&buffer)[InstallDirSize]) {
    if (read == InstallDirRead::KeyMissing) {
        buffer[0] = '\0';
        return;
    }
    // A value that filled the whole buffer without a zero would run on past it.
    if (read == InstallDirRead::ValueRead && std::memchr(buffer, '\0', InstallDirSize) != nullptr &&
        !IsRelativePath(buffer)) {
        return;
    }
    std::memset(buffer, 0, InstallDirSize);
    std::memcpy(buffer, DefaultInstallDir, std::strlen(DefaultInstallDir));
}

// Texts shorter than five characters give false.
bool HoldsResultOption(const std::string& text) {
    for (std::size_t at = 0; at + 5 <= text.size(); ++at) {
        if (StartsWithResultOption(text.c_str() + at)) {
            return true;
        }
    }
    return false;
}

bool ResultOptionComesFirst(const std::vector<std::string>& program_paths,
                            const std::string& first_argument, CompanionForms forms) {
    return !AnyFormHolds(program_paths, first_argument, forms, HoldsResultOption);
}

// A slash, backslash or colon in any form rejects the argument.
bool FirstArgumentIsOneName(const std::string& first_argument, CompanionForms forms) {
    for (const std::string& form : forms(first_argument)) {
        if (form.find_first_of("\\/:") != std::string::npos) {
            return false;
        }
    }
    return true;
}

bool QuotesStayTheLaunchers(const std::vector<std::string>& program_paths,
                            const std::string& first_argument, CompanionForms forms) {
    return !AnyFormHolds(program_paths, first_argument, forms, HoldsQuote);
}

// A backslash is added only after a non-empty folder not already ending in a slash. A null or
// empty folder yields the bare program file.
std::string CompanionPath(const char* install_dir, const std::string& program_file) {
    std::string path = install_dir != nullptr ? install_dir : "";
    if (!path.empty() && path.back() != '\\' && path.back() != '/') {
        path += '\\';
    }
    return path + program_file;
}

std::string FileToStart(const char* working_directory, const std::string& program_file) {
    if (working_directory == nullptr || working_directory[0] == '\0') {
        return program_file;
    }
    return CompanionPath(working_directory, program_file);
}

// The checks run in a fixed order and the first failure decides. A caller text that does not fit
// returns ExitTextNotRepresentable even when no plan was built.
int DecideLaunch(const LaunchPlan& plan, const char* working_directory, const LaunchFacts& facts) {
    if (!facts.caller_text_fits) {
        return ExitTextNotRepresentable;
    }
    if (!facts.plan_built) {
        return ExitNoResultPath;
    }
    if (!facts.install_dir_fits) {
        return ExitTextNotRepresentable;
    }
    if (!CommandLineFits(facts.program_path_length, facts.parameters_length)) {
        return ExitCommandLineTooLong;
    }
    // Given a folder without the companion, the shell would still search the
    // caller's folder and PATH and start whatever it found there; the
    // companion would take its result path from an earlier "--rc=", or split
    // its arguments or read its first one elsewhere than the launcher wrote.
    const bool has_folder = working_directory != nullptr && working_directory[0] != '\0';
    if (!facts.names_survive_expansion || (has_folder && !facts.companion_there) ||
        !ResultOptionComesFirst(facts.program_paths, plan.first_argument, facts.forms) ||
        !QuotesStayTheLaunchers(facts.program_paths, plan.first_argument, facts.forms) ||
        !FirstArgumentIsOneName(plan.first_argument, facts.forms)) {
        return ExitLaunchFailed;
    }
    return LaunchAllowed;
}

// A result code that was read wins over the companion's exit code. Only a missing file falls back
// to ToSignedCode of that exit code.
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

// Any outcome other than Ended returns ExitLaunchFailed without reading the result file.
int LaunchAndReadResult(const LaunchPlan& plan, const char* working_directory,
                        LaunchFunction launch, RegularFileCheck is_regular) {
    const CompanionRun run = launch(plan, working_directory);
    if (run.outcome != RunOutcome::Ended) {
        return ExitLaunchFailed;
    }
    return ExitCodeAfterRun(run, ReadResultFile(plan.result_path.c_str(), is_regular));
}

}  // namespace conwait
