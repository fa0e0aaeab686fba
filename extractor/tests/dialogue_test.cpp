#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dialogue.h"
#include "scan_harness.h"

namespace ixd::testing {
namespace {

struct ArgumentsCase {
    std::vector<const char*> argv;
    Mode mode;
    const char* input_name;
    bool noask;
};

class ParseArguments : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(ParseArguments, FirstArgumentDecides) {
    const ArgumentsCase& c = GetParam();
    const Options options = parse_arguments(static_cast<int>(c.argv.size()), c.argv.data());
    EXPECT_EQ(options.mode, c.mode);
    EXPECT_STREQ(options.input_name, c.input_name);
    EXPECT_EQ(options.noask, c.noask);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParseArguments,
    ::testing::Values(ArgumentsCase{{"ixd"}, Mode::usage, nullptr, false},
                      ArgumentsCase{{"ixd", "/?"}, Mode::help, nullptr, false},
                      ArgumentsCase{{"ixd", "-h"}, Mode::help, nullptr, false},
                      ArgumentsCase{{"ixd", "--help", "/NOASK"}, Mode::help, nullptr, false},
                      ArgumentsCase{{"ixd", "--version"}, Mode::version, nullptr, false},
                      ArgumentsCase{{"ixd", "a.pdf"}, Mode::extract, "a.pdf", false},
                      ArgumentsCase{{"ixd", "a.pdf", "/NOASK"}, Mode::extract, "a.pdf", true},
                      ArgumentsCase{{"ixd", "a.pdf", "x/NOASKy"}, Mode::extract, "a.pdf", true},
                      ArgumentsCase{{"ixd", "a.pdf", "/noask"}, Mode::extract, "a.pdf", false},
                      ArgumentsCase{{"ixd", "-help"}, Mode::extract, "-help", false},
                      ArgumentsCase{{"ixd", "--version2"}, Mode::extract, "--version2", false}));

TEST(FinishScan, SummaryPausesUnlessNoask) {
    ScanState state;
    state.bytes_read = 5000000000;
    state.files_done = 3;
    const std::string summary =
        "\n Bytes read 5000000000\n Files extracted 3\nPress any key to continue\n";
    for (const bool noask : {false, true}) {
        MemoryConsole console;
        Options options;
        options.noask = noask;
        EXPECT_EQ(finish_scan(console, options, ScanStatus::done, state), exit_ok);
        EXPECT_EQ(console.transcript, noask ? summary : summary + pause_mark);
    }
}

TEST(FinishScan, ReadErrorNamesTheInputWhole) {
    const std::string name = std::string(300, 'n') + ".pdf";
    MemoryConsole console;
    Options options;
    options.noask = true;
    options.input_name = name.c_str();
    EXPECT_EQ(finish_scan(console, options, ScanStatus::read_failed, ScanState{}),
              exit_input_failed);
    EXPECT_EQ(console.transcript, "\nIXD ERROR     Error reading input PDF " + name +
                                      "\nPress any key to continue\n" + pause_mark);
}

}  // namespace
}  // namespace ixd::testing
