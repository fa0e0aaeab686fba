#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "launch_plan.h"

namespace conwait {
namespace {

struct ArgsCase {
    const char* command_line;
    const char* tail;
};

class CommandTail : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(CommandTail, IsTheTextAfterTheOwnName) {
    const char* line = GetParam().command_line;
    const char* tail = GetArgs(line);
    EXPECT_STREQ(tail, GetParam().tail);
    // A pointer into the given text, never a copy.
    EXPECT_EQ(tail, line + std::strlen(line) - std::strlen(GetParam().tail));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandTail,
    ::testing::Values(
        ArgsCase{R"("C:\Program Files\x\scan-console.exe" /a "b c")", R"(/a "b c")"},
        ArgsCase{"scan.exe   one two", "one two"}, ArgsCase{"scan.exe \t\t x\ty ", "x\ty "},
        ArgsCase{"scan.exe", ""}, ArgsCase{"scan.exe   ", ""}, ArgsCase{"\"scan.exe", ""},
        ArgsCase{"\"scan.exe x y", ""}, ArgsCase{"\"\"\"scan.exe\"\"  *.pdf", "*.pdf"},
        ArgsCase{"\"C:\\a b\\scan.exe\"x y", "x y"}, ArgsCase{"  scan.exe one", "scan.exe one"},
        ArgsCase{"scan.exe \"unclosed tail", "\"unclosed tail"}, ArgsCase{"", ""}));

TEST(CommandTail, NullCommandLineGivesEmptyTail) {
    EXPECT_STREQ(GetArgs(nullptr), "");
}

struct NameCase {
    const char* argv0;
    const char* base;
};

class BaseName : public ::testing::TestWithParam<NameCase> {};

TEST_P(BaseName, CutsDirectoryExtensionAndConsoleSuffix) {
    EXPECT_EQ(DeriveBaseName(GetParam().argv0), GetParam().base);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaseName,
    ::testing::Values(NameCase{"C:\\Tools\\scan-console.exe", "scan"}, NameCase{"scan.exe", "scan"},
                      NameCase{"scan", "scan"}, NameCase{"my.tool.exe", "my.tool"},
                      NameCase{"C:\\dir.v2\\scan", "scan"}, NameCase{"a-console-b.exe", "a"},
                      NameCase{"scan-CONSOLE.exe", "scan-CONSOLE"},
                      NameCase{"tools/scan.exe", "scan"}, NameCase{"C:\\a/b\\c/scan.exe", "scan"},
                      NameCase{"scan-console", "scan"}, NameCase{"C:\\Tools\\", ""},
                      NameCase{".exe", ""}, NameCase{"", ""}));

TEST(BaseName, NamesTheCompanionAndItsFirstArgument) {
    LaunchPlan plan;
    NameCompanion("C:\\Tools\\scan-console.exe", plan);
    EXPECT_EQ(plan.base_name, "scan");
    EXPECT_EQ(plan.program_file, "fvta_scan.exe");
    EXPECT_EQ(plan.first_argument, "scan.fvc");
    NameCompanion("", plan);
    EXPECT_EQ(plan.program_file, "fvta_.exe");
    EXPECT_EQ(plan.first_argument, ".fvc");
    NameCompanion(nullptr, plan);
    EXPECT_EQ(plan.program_file, "fvta_.exe");
}

struct PathCase {
    const char* temp;
    const char* temp_name;
    const char* path;
};

class ResultPath : public ::testing::TestWithParam<PathCase> {};

TEST_P(ResultPath, JoinsTempFolderAndTemporaryName) {
    std::string path;
    ASSERT_TRUE(JoinResultPath(GetParam().temp, GetParam().temp_name, path));
    EXPECT_EQ(path, GetParam().path);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultPath,
    ::testing::Values(PathCase{"C:\\Temp", "\\s3vs.", "C:\\Temp\\fvta\\s3vs.tmp"},
                      PathCase{"C:\\Temp\\", "\\s3vs.", "C:\\Temp\\\\fvta\\s3vs.tmp"},
                      PathCase{"C:\\My Temp", "\\s3vs.1", "C:\\My Temp\\fvta\\s3vs.1tmp"},
                      PathCase{"x", "", "x\\fvtatmp"}));

TEST(ResultPath, NeedsTempAndATemporaryName) {
    std::string path = "untouched";
    EXPECT_FALSE(JoinResultPath(nullptr, "\\s3vs.", path));
    EXPECT_FALSE(JoinResultPath("", "\\s3vs.", path));
    EXPECT_FALSE(JoinResultPath("C:\\Temp", nullptr, path));
    EXPECT_EQ(path, "untouched");
}

TEST(Parameters, AreJoinedUnquoted) {
    LaunchPlan plan;
    NameCompanion("scan.exe", plan);
    plan.result_path = "C:\\My Temp\\fvta\\s3vs.tmp";
    plan.command_tail = "/a \"b c\"";
    EXPECT_EQ(JoinParameters(plan), "scan.fvc --rc=C:\\My Temp\\fvta\\s3vs.tmp /a \"b c\"");
    plan.command_tail = "";
    EXPECT_EQ(JoinParameters(plan), "scan.fvc --rc=C:\\My Temp\\fvta\\s3vs.tmp ");
}

TEST(Plan, IsBuiltWholeFromCommandLineArgv0TempAndTemporaryName) {
    LaunchPlan plan;
    ASSERT_TRUE(BuildLaunchPlan("\"C:\\x\\scan-console.exe\" /a \"b c\"", "C:\\x\\scan-console.exe",
                                "C:\\My Temp", "\\s3vs.", plan));
    EXPECT_EQ(plan.command_tail, "/a \"b c\"");
    EXPECT_EQ(plan.result_path, "C:\\My Temp\\fvta\\s3vs.tmp");
    EXPECT_EQ(plan.base_name, "scan");
    EXPECT_EQ(plan.first_argument, "scan.fvc");
    EXPECT_EQ(plan.program_file, "fvta_scan.exe");
    EXPECT_EQ(plan.parameters, "scan.fvc --rc=C:\\My Temp\\fvta\\s3vs.tmp /a \"b c\"");

    // Without TEMP or a temporary name nothing of the plan is made.
    LaunchPlan untouched;
    untouched.base_name = "kept";
    EXPECT_FALSE(BuildLaunchPlan("scan.exe x", "scan.exe", "", "\\s3vs.", untouched));
    EXPECT_FALSE(BuildLaunchPlan("scan.exe x", "scan.exe", "C:\\Temp", nullptr, untouched));
    EXPECT_EQ(untouched.base_name, "kept");
    EXPECT_TRUE(untouched.command_tail.empty());
}

TEST(CompanionPath, IsTheProgramFileInTheInstallDirectory) {
    EXPECT_EQ(CompanionPath("C:\\inst", "fvta_scan.exe"), "C:\\inst\\fvta_scan.exe");
    EXPECT_EQ(CompanionPath("C:\\inst\\", "fvta_scan.exe"), "C:\\inst\\fvta_scan.exe");
    EXPECT_EQ(CompanionPath("C:/inst/", "fvta_scan.exe"), "C:/inst/fvta_scan.exe");
    EXPECT_EQ(CompanionPath("C:", "fvta_.exe"), "C:\\fvta_.exe");
}

// The buffer as the registry left it: `length` bytes of the value, `zero`
// saying whether a terminating zero follows inside the 255 bytes.
std::string Settle(InstallDirRead read, std::size_t length, char fill = 'a') {
    char buffer[InstallDirSize] = {};
    std::memset(buffer, fill, length < InstallDirSize ? length : InstallDirSize);
    SettleInstallDir(read, buffer);
    EXPECT_NE(std::memchr(buffer, '\0', InstallDirSize), nullptr);
    return buffer;
}

TEST(InstallDir, ValueUsedOnlyWhenTerminatedInsideTheBuffer) {
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, 10), std::string(10, 'a'));
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, 0), "");
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, 254), std::string(254, 'a'));
    // 255 bytes without a zero: unterminated, so the default instead.
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, 255), DefaultInstallDir);
}

TEST(InstallDir, UnreadableValueGivesDefaultAndMissingKeyEmpty) {
    EXPECT_EQ(Settle(InstallDirRead::ValueUnusable, 255, '\x7f'), DefaultInstallDir);
    EXPECT_EQ(Settle(InstallDirRead::ValueUnusable, 3), DefaultInstallDir);
    EXPECT_EQ(Settle(InstallDirRead::KeyMissing, 255), "");
}

}  // namespace
}  // namespace conwait
