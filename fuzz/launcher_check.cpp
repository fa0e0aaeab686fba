#include "launcher_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "launch_plan.h"
#include "result_code.h"

namespace conwait::fuzz {

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "launcher core disagrees with its rule: %s\n", what);
    std::abort();
}

void expect(bool same, const char* what) {
    if (!same) {
        fault(what);
    }
}

bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The text as a C string in a buffer of exactly its size, so that any read
// past the terminating zero is caught.
std::unique_ptr<char[]> c_string(const std::string& text) {
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = '\0';
    return buffer;
}

// The documented rule, read as a split of the line into three parts: the
// launcher's own name, then blanks and tabs, then the tail. A name that opens
// with a quote is its opening quotes, everything up to the next quote, and the
// quotes there; any other name ends at the first blank or tab.
std::size_t model_tail_offset(const std::string& line) {
    const std::size_t none = std::string::npos;
    std::size_t name_end = none;
    if (!line.empty() && line.front() == '"') {
        const std::size_t closing = line.find('"', line.find_first_not_of('"'));
        name_end = closing == none ? none : line.find_first_not_of('"', closing);
    } else {
        name_end = line.find_first_of(" \t");
    }
    const std::size_t tail = name_end == none ? none : line.find_first_not_of(" \t", name_end);
    return tail == none ? line.size() : tail;
}

bool is_letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_slash(char c) {
    return c == '/' || c == '\\';
}

std::string model_base_name(const char* argv0) {
    std::string name = argv0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '/' || name[i] == '\\')
            start = i + 1;
    }
    // A drive-relative name, "Z:scan.exe": the drive goes with the folder.
    if (start == 0 && name.size() >= 2 && is_letter(name[0]) && name[1] == ':')
        start = 2;
    name = name.substr(start);
    for (std::size_t i = name.size(); i > 0; --i) {
        if (name[i - 1] == '.') {
            name.resize(i - 1);
            break;
        }
    }
    for (std::size_t i = 0; i + 8 <= name.size(); ++i) {
        if (name.compare(i, 8, "-console") == 0) {
            name.resize(i);
            break;
        }
    }
    return name;
}

// A folder name: an optional drive "X:", then no ':' and none of the
// characters that Windows refuses in names.
bool model_valid_temp(const std::string& temp) {
    if (temp.empty()) {
        return false;
    }
    const std::size_t rest = temp.size() >= 2 && is_letter(temp[0]) && temp[1] == ':' ? 2 : 0;
    for (std::size_t i = rest; i < temp.size(); ++i) {
        if (std::strchr("\"*?<>|:", temp[i]) != nullptr) {
            return false;
        }
    }
    for (char c : temp) {
        if (static_cast<unsigned char>(c) < 32) {
            return false;
        }
    }
    return true;
}

// A folder that the companion can be given: no blank at either end of TEMP,
// and no "tmp" and a blank in the folder, in any letter case, where the
// companion would end the result path.
bool model_usable_folder(const std::string& temp, const std::string& folder) {
    if (!temp.empty() && (temp.front() == ' ' || temp.back() == ' ')) {
        return false;
    }
    std::string lower = folder;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return lower.find("tmp ") == std::string::npos;
}

// Absolute: "X:" with a slash after it, or two slashes (a server's share).
bool model_relative(const std::string& path) {
    const bool drive_root =
        path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_slash(path[2]);
    const bool share = path.size() >= 2 && is_slash(path[0]) && is_slash(path[1]);
    return !(drive_root || share);
}

// The text of the result file's bytes: a UTF-8 mark dropped, and without a
// mark or after that one every NUL byte dropped; after a UTF-32
// or UTF-16 mark (UTF-32 LE's is UTF-16 LE's and two zero bytes) each unit
// of four or two bytes one character, NUL none, ASCII as itself, anything
// else (part of a unit at the end too) as the byte 0x80.
std::string without_nul(const std::string& bytes) {
    std::string text;
    for (char c : bytes) {
        if (c != '\0') {
            text += c;
        }
    }
    return text;
}

std::string model_result_text(const std::string& bytes) {
    if (bytes.compare(0, 3, "\xef\xbb\xbf") == 0) {
        return without_nul(bytes.substr(3));
    }
    std::size_t unit = 0;
    bool little = false;
    if (bytes.compare(0, 4, std::string("\xff\xfe\0\0", 4)) == 0) {
        unit = 4;
        little = true;
    } else if (bytes.compare(0, 4, std::string("\0\0\xfe\xff", 4)) == 0) {
        unit = 4;
    } else if (bytes.compare(0, 2, "\xff\xfe") == 0) {
        unit = 2;
        little = true;
    } else if (bytes.compare(0, 2, "\xfe\xff") == 0) {
        unit = 2;
    } else {
        return without_nul(bytes);
    }
    std::string text;
    for (std::size_t i = unit; i < bytes.size(); i += unit) {
        if (i + unit > bytes.size()) {
            text += '\x80';
            break;
        }
        std::uint32_t value = 0;
        for (std::size_t k = 0; k < unit; ++k) {
            const std::size_t at = little ? i + unit - 1 - k : i + k;
            value = value << 8 | static_cast<unsigned char>(bytes[at]);
        }
        if (value != 0) {
            text += value < 0x80 ? static_cast<char>(value) : '\x80';
        }
    }
    return text;
}

// The number at the start of the last line holding anything but white
// space, as atoi reads it, modulo 2^32.
int model_result_code(const std::string& text) {
    std::size_t line_start = 0;
    std::size_t chosen = std::string::npos;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            for (std::size_t j = line_start; j < i; ++j) {
                if (!is_white(text[j])) {
                    chosen = line_start;
                    break;
                }
            }
            line_start = i + 1;
        }
    }
    if (chosen == std::string::npos) {
        return 0;
    }
    std::size_t i = chosen;
    while (i < text.size() && text[i] != '\n' && is_white(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::uint32_t value = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
        ++i;
    }
    if (negative) {
        value = 0u - value;
    }
    std::int32_t code = 0;
    std::memcpy(&code, &value, sizeof code);
    return code;
}

void check_command_line(const std::string& body) {
    const auto line = c_string(body);
    const char* tail = GetArgs(line.get());
    const std::string text = line.get();
    expect(tail >= line.get() && tail <= line.get() + text.size(),
           "GetArgs points outside the line");
    expect(static_cast<std::size_t>(tail - line.get()) == model_tail_offset(text), "GetArgs");
}

// The system under the plan: the temporary name from the input, a current
// folder C:\cwd, nothing standing anywhere.
const char* fuzz_temp_name = nullptr;

const char* next_temp_name() {
    return fuzz_temp_name;
}

bool full_path(const char* path, std::string& full) {
    full = std::string("C:\\cwd\\") + path;
    return true;
}

bool nothing_at(const char*) {
    return true;
}

// Never asked: every form is the text as held.
bool short_path(const std::string&, std::string&) {
    fault("short path asked of a folder that every form reads unchanged");
}

void check_names(const std::string& body, const std::string& temp, const std::string& temp_name) {
    const auto argv0 = c_string(body);
    LaunchPlan plan;
    NameCompanion(argv0.get(), plan);
    expect(plan.base_name == model_base_name(argv0.get()), "DeriveBaseName");
    expect(plan.first_argument == plan.base_name + ".fvc", "first argument");
    expect(plan.program_file == "fvta_" + plan.base_name + ".exe", "program file");

    const auto temp_text = c_string(temp);
    const auto name_text = c_string(temp_name);
    std::string path = "unchanged";
    const bool joined = JoinResultPath(temp_text.get(), name_text.get(), path);
    const std::string temp_value = temp_text.get();
    expect(joined == !temp_value.empty(), "JoinResultPath result");
    expect(path == (joined ? temp_value + "\\fvta" + name_text.get() + "tmp" : "unchanged"),
           "JoinResultPath");
    expect(!JoinResultPath(nullptr, name_text.get(), path), "JoinResultPath without TEMP");

    // "--rc=" in any letter case, in the companion's path or first argument.
    std::string lower = body;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    const bool option = lower.find("--rc=") != std::string::npos;
    expect(HoldsResultOption(body) == option, "HoldsResultOption");
    expect(ResultOptionComesFirst({"fvta_a.exe", body}, "a.fvc", TextAsHeld) == !option,
           "ResultOptionComesFirst path");
    expect(ResultOptionComesFirst({"C:\\x"}, body, TextAsHeld) == !option,
           "ResultOptionComesFirst argument");

    const bool valid = model_valid_temp(temp_value);
    expect(IsValidTempPath(temp_text.get()) == valid, "IsValidTempPath");
    expect(IsRelativePath(temp_text.get()) == model_relative(temp_value), "IsRelativePath");

    // The whole plan at once is the same as its pieces.
    PlanSystem system;
    system.next_temp_name = next_temp_name;
    system.full_path = full_path;
    system.nothing_at = nothing_at;
    system.companion_forms = TextAsHeld;
    system.short_path = short_path;
    fuzz_temp_name = name_text.get();
    const std::string folder = model_relative(temp_value) ? "C:\\cwd\\" + temp_value : temp_value;
    plan.result_path = folder + "\\fvta" + name_text.get() + "tmp";
    plan.command_tail = GetArgs(argv0.get());
    // The first argument in quotes when it holds a blank or a tab.
    const bool quoted = plan.first_argument.find_first_of(" \t") != std::string::npos;
    const std::string first = quoted ? "\"" + plan.first_argument + "\"" : plan.first_argument;
    expect(JoinParameters(plan, TextAsHeld) ==
               first + " --rc=" + plan.result_path + " " + plan.command_tail,
           "JoinParameters");
    LaunchPlan whole;
    const bool built = BuildLaunchPlan(argv0.get(), argv0.get(), temp_text.get(), system, whole);
    expect(built == (valid && model_usable_folder(temp_value, folder)), "BuildLaunchPlan result");
    if (built) {
        expect(whole.command_tail == plan.command_tail && whole.result_path == plan.result_path &&
                   whole.base_name == plan.base_name && whole.program_file == plan.program_file &&
                   whole.first_argument == plan.first_argument &&
                   whole.parameters == JoinParameters(plan, TextAsHeld),
               "BuildLaunchPlan");
    }
    fuzz_temp_name = nullptr;
}

void check_install_dir(const std::string& body, std::uint8_t flags) {
    const InstallDirRead reads[] = {InstallDirRead::KeyMissing, InstallDirRead::ValueRead,
                                    InstallDirRead::ValueUnusable, InstallDirRead::ValueRead};
    const InstallDirRead read = reads[flags & 3];
    char buffer[InstallDirSize];
    std::memset(buffer, (flags & 4) != 0 ? 'x' : 0, sizeof buffer);
    std::memcpy(buffer, body.data(), body.size() < sizeof buffer ? body.size() : sizeof buffer);
    char before[InstallDirSize];
    std::memcpy(before, buffer, sizeof buffer);
    SettleInstallDir(read, buffer);
    expect(std::memchr(buffer, '\0', sizeof buffer) != nullptr, "install directory unterminated");
    if (read == InstallDirRead::KeyMissing) {
        expect(buffer[0] == '\0', "install directory without a key");
    } else if (read == InstallDirRead::ValueRead &&
               std::memchr(before, '\0', sizeof before) != nullptr && !model_relative(before)) {
        expect(std::memcmp(buffer, before, sizeof buffer) == 0, "install directory value");
    } else {
        expect(std::strcmp(buffer, DefaultInstallDir) == 0, "default install directory");
    }
}

void check_result_scan(const std::string& body, std::size_t piece) {
    ResultScan whole;
    ScanResultBytes(whole, body.data(), body.size());
    ResultScan pieces;
    for (std::size_t at = 0; at < body.size(); at += piece) {
        const std::size_t count = body.size() - at < piece ? body.size() - at : piece;
        // Each piece in its own exact buffer: no read past what was handed over.
        const auto copy = std::make_unique<char[]>(count);
        std::memcpy(copy.get(), body.data() + at, count);
        ScanResultBytes(pieces, copy.get(), count);
    }
    const int code = FinishResultScan(whole);
    expect(FinishResultScan(pieces) == code, "result scan depends on the pieces");
    expect(code == model_result_code(model_result_text(body)), "result code");

    // The same bytes through a real file.
    const char* path = "fuzz-result-code.tmp";
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        fault("cannot write the result file");
    }
    const bool written = std::fwrite(body.data(), 1, body.size(), file) == body.size();
    if (std::fclose(file) != 0 || !written) {
        fault("cannot write the result file");
    }
    const ResultFile result = ReadResultFile(path, [](std::FILE*) { return true; });
    expect(result.state == ResultFileState::Read && result.code == code, "ReadResultFile");
    std::remove(path);
}

}  // namespace

void check_launcher(const std::uint8_t* data, std::size_t size) {
    if (size < launcher_header_size) {
        return;
    }
    const std::string body(reinterpret_cast<const char*>(data) + launcher_header_size,
                           size - launcher_header_size);
    const std::size_t split = data[2] < body.size() ? data[2] : body.size();
    check_command_line(body);
    check_names(body, body.substr(0, split), body.substr(split));
    check_install_dir(body, data[0]);
    check_result_scan(body, data[1] == 0 ? 256 : data[1]);
}

}  // namespace conwait::fuzz
