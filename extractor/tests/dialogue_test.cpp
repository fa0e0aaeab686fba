/*
 * Tests the command-line parsing and the closing messages of the dialogue against a console that
 * records everything printed, with each pause marked in its transcript. A parameterized table
 * feeds argument vectors to parse_arguments and compares every resulting option. The finish_scan,
 * finish_run and show_information tests compare the exact transcript text and the returned exit
 * code. Across them, /NOASK drops only the pause after a successful summary; failures and the
 * usage screen always pause.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "dialogue.h"
#include "scan_harness.h"

namespace ixd::testing {
namespace {

// One row of the parse table: an argument vector, with the program name first as on a real command
// line, and the options expected from it.
struct ArgumentsCase {
    std::vector<const char*> argv;
    Mode mode;
    const char* input_name;
    bool noask;
    const char* switch_argument;  // the argument tested for the switch, if any
};

// Gives gtest a readable label for a failing row, e.g. "ixd" "a.pdf" for {"ixd", "a.pdf"}.
void PrintTo(const ArgumentsCase& c, std::ostream* out) {
    const char* separator = "";
    for (const char* argument : c.argv) {
        *out << separator << ::testing::PrintToString(std::string(argument));
        separator = " ";
    }
}

class ParseArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ParseArguments, FirstArgumentDecides) {
    const ArgumentsCase& c = GetParam();
    // The options point into the row's own strings, so input_name and switch_argument are compared
    // as text, with nullptr expected where neither is set.
    const Options options = parse_arguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_STREQ(options.input_name, c.input_name);
    EXPECT_EQ(options.noask, c.noask);
    EXPECT_STREQ(options.switch_argument, c.switch_argument);
}

// Only the argument right after the input name is tested for the switch, and it sets noask when it
// contains "/NOASK" in that case ("x/NOASKy" does, "/noask" does not). A help request ignores
// later arguments, and anything that matches no option exactly, such as "-help" or "--version2",
// becomes the input name.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseArguments,
    ::testing::Values(
        ArgumentsCase{{"ixd"}, Mode::usage, nullptr, false, nullptr},
        ArgumentsCase{{"ixd", "/?"}, Mode::help, nullptr, false, nullptr},
        ArgumentsCase{{"ixd", "-h"}, Mode::help, nullptr, false, nullptr},
        ArgumentsCase{{"ixd", "--help", "/NOASK"}, Mode::help, nullptr, false, nullptr},
        ArgumentsCase{{"ixd", "--version"}, Mode::version, nullptr, false, nullptr},
        ArgumentsCase{{"ixd", "a.pdf"}, Mode::extract, "a.pdf", false, nullptr},
        ArgumentsCase{{"ixd", "a.pdf", "/NOASK"}, Mode::extract, "a.pdf", true, "/NOASK"},
        ArgumentsCase{{"ixd", "a.pdf", "x", "/NOASK"}, Mode::extract, "a.pdf", false, "x"},
        ArgumentsCase{{"ixd", "a.pdf", "x/NOASKy"}, Mode::extract, "a.pdf", true, "x/NOASKy"},
        ArgumentsCase{{"ixd", "a.pdf", "/noask"}, Mode::extract, "a.pdf", false, "/noask"},
        ArgumentsCase{{"ixd", "-help"}, Mode::extract, "-help", false, nullptr},
        ArgumentsCase{{"ixd", "--version2"}, Mode::extract, "--version2", false, nullptr}));

TEST(FinishScan, SummaryPausesUnlessNoask) {
    ScanState state;
    // 5000000000 is past 2^32, so the summary shows that the byte count prints in full.
    state.bytes_read = 5000000000;
    state.files_done = 3;
    const std::string summary =
        "\n Bytes read 5000000000\n Files extracted 3\nPress any key to continue\n";
    // The text is the same both ways; only the trailing pause mark depends on noask.
    for (const bool noask : {false, true}) {
        MemoryConsole console;
        Options options;
        options.noask = noask;
        EXPECT_EQ(finish_scan(console, options, ScanStatus::done, state), exit_ok);
        EXPECT_EQ(console.transcript, noask ? summary : summary + pause_mark);
    }
}

TEST(FinishScan, ReadErrorNamesTheInputWhole) {
    // A 304-character name shows that the error message carries the name uncut.
    const std::string name = std::string(300, 'n') + ".pdf";
    MemoryConsole console;
    Options options;
    // noask is set, yet the expected transcript still ends in a pause: a read failure waits
    // regardless.
    options.noask = true;
    options.input_name = name.c_str();
    EXPECT_EQ(finish_scan(console, options, ScanStatus::read_failed, ScanState{}),
              exit_input_failed);
    EXPECT_EQ(console.transcript, "\nIXD ERROR     Error reading input PDF " + name +
                                      "\nPress any key to continue\n" + pause_mark);
}

// Every failure, before the scan or from it, waits for a key whatever
// /NOASK says, and ends with its own exit code.
TEST(FinishRun, EachFailureHasItsMessagePauseAndCode) {
    struct Case {
        Outcome outcome;
        const char* transcript;
        int code;
    };
    // The two directory messages differ in form: no leading blank line, and a space before the
    // prompt's line end.
    const Case cases[] = {
        {Outcome::input_not_opened,
         "\nIXD ERROR     Error opening input PDF in.pdf\nPress any key to continue\n",
         exit_input_failed},
        {Outcome::directory_not_created,
         "IXD ERROR     Could not create directory PDF_to_JPG_files. (Already exists?)\n"
         "Press any key to continue \n",
         exit_directory_failed},
        {Outcome::directory_not_entered,
         "IXD ERROR     Could not enter directory PDF_to_JPG_files\nPress any key to continue \n",
         exit_directory_failed},
        {Outcome::input_not_read,
         "\nIXD ERROR     Error reading input PDF in.pdf\nPress any key to continue\n",
         exit_input_failed},
        {Outcome::image_not_created,
         "\nIXD ERROR     Can not create output file page0007.jpg\nPress any key to continue\n",
         exit_output_failed},
        {Outcome::image_not_written,
         "\nIXD ERROR     Can not write output file page0007.jpg\nPress any key to continue\n",
         exit_output_failed},
    };
    RunTotals totals;
    // One set of totals and options serves every case; the image name appears only in the
    // output-file messages.
    totals.image_name = "page0007.jpg";
    Options options;
    options.noask = true;
    options.input_name = "in.pdf";
    for (const Case& c : cases) {
        MemoryConsole console;
        // Streaming the expected transcript names the case that failed.
        EXPECT_EQ(finish_run(console, options, c.outcome, totals), c.code) << c.transcript;
        EXPECT_EQ(console.transcript, std::string(c.transcript) + pause_mark);
    }
}

TEST(ShowInformation, OnlyTheUsageScreenWaits) {
    // Each mode returns exit_ok; the prompt text and the pause mark must appear together, and only
    // for usage.
    for (const Mode mode : {Mode::usage, Mode::help, Mode::version}) {
        MemoryConsole console;
        EXPECT_EQ(show_information(console, mode), exit_ok);
        const std::string& text = console.transcript;
        EXPECT_EQ(text.find(pause_mark) != std::string::npos, mode == Mode::usage) << text;
        EXPECT_EQ(text.find("Press any key to continue") != std::string::npos, mode == Mode::usage)
            << text;
    }
}

}  // namespace
}  // namespace ixd::testing
