#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "launch_plan.h"
#include "result_code.h"

namespace conwait {
namespace {

using namespace std::string_literals;

// Files in the test's working directory (the build tree), one name per test.
std::string FileName(const char* purpose) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "conwait_"s + info->name() + "_" + purpose;
    for (char& c : name) {
        if (c == '/') {
            c = '_';
        }
    }
    return name;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
}

bool FileExists(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        std::fclose(file);
    }
    return file != nullptr;
}

int CodeOf(std::uint32_t exit_status) {
    return static_cast<int>(exit_status);
}

struct ResultCase {
    std::string text;
    int code;
};

class ResultText : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ResultText, GivesTheNumberOfTheLastLineWithText) {
    const std::string path = FileName("result.tmp");
    WriteFile(path, GetParam().text);
    const ResultFile result = ReadResultFile(path.c_str());
    EXPECT_EQ(result.state, ResultFileState::Read);
    EXPECT_EQ(result.code, GetParam().code);
    std::remove(path.c_str());

    // Fed a byte at a time the scan gives the same: nothing hangs on block edges.
    ResultScan scan;
    for (char c : GetParam().text) {
        ScanResultBytes(scan, &c, 1);
    }
    EXPECT_EQ(FinishResultScan(scan), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(
    LineEnds, ResultText,
    ::testing::Values(ResultCase{"7", 7}, ResultCase{"7\n", 7}, ResultCase{"7\r\n", 7},
                      ResultCase{"1\n5", 5}, ResultCase{"1\r\n5\r\n", 5},
                      ResultCase{"1\n5\n\n \t\r\n\n", 5}, ResultCase{"  42  \n", 42},
                      ResultCase{"", 0}, ResultCase{"\n\n", 0}, ResultCase{"5\nabc\n", 0},
                      ResultCase{"5\n-\n", 0}, ResultCase{"12abc", 12}, ResultCase{"1\r5", 1}));

INSTANTIATE_TEST_SUITE_P(
    Numbers, ResultText,
    ::testing::Values(ResultCase{"-2", -2}, ResultCase{"+9", 9}, ResultCase{"- 9", 0},
                      ResultCase{"--9", 0}, ResultCase{"2147483647", 2147483647},
                      ResultCase{"2147483648", CodeOf(0x80000000u)},
                      ResultCase{"3221225477", CodeOf(3221225477u)}, ResultCase{"4294967295", -1},
                      ResultCase{"4294967296", 0}, ResultCase{"4294967303", 7},
                      ResultCase{"-4294967297", -1}, ResultCase{"-2147483648", CodeOf(0x80000000u)},
                      // 10^20 modulo 2^32
                      ResultCase{"100000000000000000000", CodeOf(1661992960u)},
                      ResultCase{"000000000000000000000000000000000000000000000000000000000001",
                                 1}));

INSTANTIATE_TEST_SUITE_P(Binary, ResultText,
                         ::testing::Values(ResultCase{"\0"s, 0}, ResultCase{"\0 5"s, 0},
                                           ResultCase{"12\0 34"s, 12}, ResultCase{"8\n\0\n"s, 0},
                                           ResultCase{"\xff\xfe\x1a\x80\n42"s, 42},
                                           ResultCase{"\x1a\n6"s, 6}, ResultCase{"6\n\x1a"s, 0},
                                           ResultCase{"\x80\x81\xff", 0}));

TEST(ResultFile, NothingAtThePathIsMissing) {
    EXPECT_EQ(ReadResultFile(FileName("never-written.tmp").c_str()).state,
              ResultFileState::Missing);
    EXPECT_EQ(ReadResultFile(FileName("no-folder/result.tmp").c_str()).state,
              ResultFileState::Missing);
}

// Opening fails on Windows, reading on Linux: either way no number is taken.
TEST(ResultFile, AFolderIsUnreadable) {
    EXPECT_EQ(ReadResultFile(".").state, ResultFileState::Unreadable);
}

TEST(ResultFile, TenMegabyteLinesAreScannedWhole) {
    const std::string path = FileName("long.tmp");
    const std::string nines(10 * 1024 * 1024, '9');
    WriteFile(path, nines);
    // 10^n - 1 modulo 2^32 for n = 10485760.
    std::uint32_t expected = 0;
    for (std::size_t i = 0; i < nines.size(); ++i) {
        expected = expected * 10u + 9u;
    }
    EXPECT_EQ(ReadResultFile(path.c_str()).code, CodeOf(expected));

    WriteFile(path, "5\n" + std::string(10 * 1024 * 1024, 'x'));
    EXPECT_EQ(ReadResultFile(path.c_str()).code, 0);
    WriteFile(path, "6\n" + std::string(10 * 1024 * 1024, ' ') + "\n");
    EXPECT_EQ(ReadResultFile(path.c_str()).code, 6);
    std::remove(path.c_str());
}

struct RunCase {
    ResultFileState state;
    int result_code;
    std::uint32_t process_exit_code;
    int exit_code;
};

class AfterTheRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(AfterTheRun, TheResultFileCountsAndWithoutOneTheCompanionsOwnCode) {
    const RunCase& c = GetParam();
    CompanionRun run;
    run.ended = true;
    run.exit_code = c.process_exit_code;
    ResultFile result;
    result.state = c.state;
    result.code = c.result_code;
    EXPECT_EQ(ExitCodeAfterRun(run, result), c.exit_code);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterTheRun,
    ::testing::Values(RunCase{ResultFileState::Read, 7, 5, 7},
                      // An empty file, or one without a number, still gives 0.
                      RunCase{ResultFileState::Read, 0, 5, 0},
                      RunCase{ResultFileState::Missing, 0, 5, 5},
                      RunCase{ResultFileState::Missing, 0, 0, 0},
                      // A crash: the access violation's status as the whole 32 bits.
                      RunCase{ResultFileState::Missing, 0, 0xC0000005u, CodeOf(0xC0000005u)},
                      RunCase{ResultFileState::Unreadable, 0, 0, ExitResultUnreadable},
                      RunCase{ResultFileState::Unreadable, 0, 7, ExitResultUnreadable}));

// What the fake launches below saw and do.
struct FakeCompanion {
    bool started = false;
    bool stale_file_seen = false;
    std::string parameters;
    std::string working_directory;
    const char* writes = nullptr;
    bool launch_works = true;
    std::uint32_t exit_code = 0;
} fake;

CompanionRun FakeLaunch(const LaunchPlan& plan, const char* working_directory) {
    fake.started = true;
    fake.stale_file_seen = FileExists(plan.result_path);
    fake.parameters = plan.parameters;
    fake.working_directory = working_directory;
    if (fake.writes != nullptr) {
        WriteFile(plan.result_path, fake.writes);
    }
    CompanionRun run;
    run.ended = fake.launch_works;
    run.exit_code = fake.exit_code;
    return run;
}

LaunchPlan PlanFor(const std::string& result_path) {
    LaunchPlan plan;
    plan.command_tail = "a b";
    plan.result_path = result_path;
    NameCompanion("scan.exe", plan);
    plan.parameters = JoinParameters(plan);
    return plan;
}

TEST(Launch, AnOldResultFileIsRemovedBeforeTheLaunch) {
    const std::string path = FileName("stale.tmp");
    WriteFile(path, "77");
    fake = FakeCompanion{};
    LaunchPlan plan = PlanFor(path);
    EXPECT_EQ(LaunchAndReadResult(plan, "C:\\install", FakeLaunch), 0);
    EXPECT_FALSE(fake.stale_file_seen);
    EXPECT_EQ(fake.parameters, "scan.fvc --rc=" + path + " a b");
    EXPECT_EQ(fake.working_directory, "C:\\install");

    fake = FakeCompanion{};
    fake.writes = "-2\n";
    EXPECT_EQ(LaunchAndReadResult(plan, "", FakeLaunch), -2);

    // The old file is gone, so the companion's own exit code counts.
    WriteFile(path, "77");
    fake = FakeCompanion{};
    fake.exit_code = 5;
    EXPECT_EQ(LaunchAndReadResult(plan, "", FakeLaunch), 5);
    std::remove(path.c_str());
}

TEST(Launch, AFailedLaunchGivesItsOwnCodeAndReadsNoFile) {
    const std::string path = FileName("failed.tmp");
    fake = FakeCompanion{};
    fake.writes = "5";
    fake.launch_works = false;
    LaunchPlan plan = PlanFor(path);
    EXPECT_EQ(LaunchAndReadResult(plan, "", FakeLaunch), ExitLaunchFailed);
    EXPECT_TRUE(fake.started);
    std::remove(path.c_str());
}

}  // namespace
}  // namespace conwait
