#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include "launch_plan.h"
#include "system_win32.h"

namespace conwait {
namespace {

// The result path as the launcher builds it, from TEMP and the runtime's
// temporary name.
bool ResultPathFromTemp(std::string& result_path) {
    LaunchPlan plan;
    if (!BuildLaunchPlan("scan.exe", "scan.exe", std::getenv("TEMP"), PlanSystemCalls(), plan)) {
        return false;
    }
    result_path = plan.result_path;
    return true;
}

std::string Temp() {
    const char* temp = std::getenv("TEMP");
    return temp != nullptr ? temp : "";
}

// The runtime's temporary name is a backslash, a short token and a dot with
// perhaps a counter after it, so the path names a file in the folder fvta.
TEST(ResultPathFromEnvironment, IsAFileInTheFolderFvtaUnderTemp) {
    ASSERT_FALSE(Temp().empty());
    std::string path;
    ASSERT_TRUE(ResultPathFromTemp(path));
    ASSERT_EQ(path.compare(0, Temp().size(), Temp()), 0) << path;
    const std::string rest = path.substr(Temp().size());
    EXPECT_TRUE(
        std::regex_match(rest, std::regex(R"(\\fvta\\[A-Za-z0-9]{1,8}\.[A-Za-z0-9]{0,8}tmp)")))
        << path;

    std::string second;
    ASSERT_TRUE(ResultPathFromTemp(second));
    EXPECT_NE(second, path);
}

TEST(ResultPathFromEnvironment, FailsWithoutTemp) {
    const std::string saved = Temp();
    ASSERT_EQ(_putenv("TEMP="), 0);
    std::string path = "untouched";
    EXPECT_FALSE(ResultPathFromTemp(path));
    EXPECT_EQ(path, "untouched");
    ASSERT_EQ(_putenv(("TEMP=" + saved).c_str()), 0);
}

TEST(ResultPathFromEnvironment, RelativeTempIsMadeAbsoluteFromTheCurrentFolder) {
    const std::string saved = Temp();
    char current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    ASSERT_EQ(_putenv("TEMP=rel dir"), 0);
    std::string path;
    EXPECT_TRUE(ResultPathFromTemp(path));
    ASSERT_EQ(_putenv(("TEMP=" + saved).c_str()), 0);
    const std::string folder = std::string(current) + "\\rel dir\\fvta\\";
    EXPECT_EQ(path.compare(0, folder.size(), folder), 0) << path;
}

bool Holds(const std::vector<std::string>& paths, const std::string& path) {
    return std::find(paths.begin(), paths.end(), path) != paths.end();
}

// The paths checked for "--rc=" before the launch are those the shell may
// write: with an install folder the path there, without one every place its
// search would find the companion, PATH included (which Wine's shell does not
// search, so the end-to-end tests cannot show it).
TEST(ProgramPaths, AreThoseTheShellMayWrite) {
    char current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    const std::string here = current;
    const std::string folder = "conwait_system_test p --rc=q";
    const std::string program = "fvta_conwait_system_test.exe";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    std::FILE* made = std::fopen((folder + "\\" + program).c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);

    EXPECT_EQ(ProgramPathsAsWritten(program, "C:\\inst"),
              (std::vector<std::string>{"C:\\inst\\" + program, "C:\\inst\\" + program}));
    EXPECT_TRUE(Holds(ProgramPathsAsWritten(program, folder.c_str()),
                      here + "\\" + folder + "\\" + program));

    const std::string saved = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    const std::string found = here + "\\" + folder + "\\" + program;
    ASSERT_EQ(_putenv(("PATH=C:\\nowhere;\"" + here + "\\" + folder + "\";;").c_str()), 0);
    const std::vector<std::string> searched = ProgramPathsAsWritten(program, "");
    ASSERT_EQ(_putenv(("PATH=" + saved).c_str()), 0);
    EXPECT_TRUE(Holds(searched, program));
    EXPECT_TRUE(Holds(searched, found));
    EXPECT_FALSE(Holds(searched, "C:\\nowhere\\" + program));
    // In the caller's folder only when it is there.
    EXPECT_FALSE(Holds(searched, here + "\\" + program));

    std::remove((folder + "\\" + program).c_str());
    RemoveDirectoryA(folder.c_str());
}

// What a companion without a UTF-8 manifest gets in code page 1252, where
// look-alikes become their closest ASCII and a character of the code page
// stays itself.
TEST(CompanionForms, LookAlikesReadAsAsciiInTheAnsiCodePage) {
    const std::pair<const char*, const char*> cases[] = {
        {u8"x \uff0d\uff0d\uff52\uff43\uff1devil.tmp y", "x --rc=evil.tmp y"},
        {u8"x \u2212\u2212rc=evil.tmp y", "x --rc=evil.tmp y"},
        {u8"in \u2010\u2010rc=y", "in --rc=y"},
        {u8"my \uff54\uff4d\uff50\u3000files", "my tmp files"},
        {u8"x \u2013\u2013rc=y", "x \x96\x96rc=y"},
        {u8"caf\u00e9", "caf\xe9"},
        {"scan--rc.exe", "scan--rc.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnsiCompanionForm(c.first, CP_UTF8, 1252), c.second) << c.second;
    }
}

// What an ANSI companion reads in other code pages, back in UTF-8: best-fit
// separators, tabs and quotes, letters of other scripts as "?", and the code
// page's own double-byte characters (whose second byte may be "\\" or "|")
// as themselves.
TEST(CompanionForms, WhatAnAnsiCompanionReadsInEachCodePage) {
    struct Case {
        UINT code_page;
        const char* text;
        const char* reads;
    };
    const Case cases[] = {
        {932, u8"a\u00a5b", "a\\b"},
        {932, u8"gar\u00e7on", "garcon"},
        {932, u8"s\u00a5x.fvc", "s\\x.fvc"},
        {932, u8"\u0e01\u0e02", "??"},
        {932, u8"\u8868\u30bd", u8"\u8868\u30bd"},  // second bytes 0x5C
        {932, u8"\u30dd", u8"\u30dd"},              // second byte 0x7C
        {1251, u8"a\uff3cb", "a\\b"},
        {1251, u8"t\uff02x", "t\"x"},
        {1251, u8"\u4e00\u6642", "??"},
        {1251, u8"\u041f\u0440\u0438", u8"\u041f\u0440\u0438"},
        {874, u8"a\uff3cb", "a\\b"},
        {874, u8"my tmp\u25cbfiles", "my tmp\tfiles"},
        {874, u8"t\uff02x", "t\"x"},
        {874, u8"\u0416", "?"},
        {874, u8"\u0e01\u0e02", u8"\u0e01\u0e02"},
        {1252, u8"a\uff5cb", "a|b"},
        {1252, u8"caf\u00e9", u8"caf\u00e9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompanionReads(c.text, CP_UTF8, c.code_page), c.reads)
            << c.code_page << " " << c.text;
    }
}

// A name that is not a plain 8.3 name has a short one in ASCII; a folder
// that does not exist has none.
TEST(ShortPath, OfAnExistingFolderIsAsciiAndNamesTheSameFolder) {
    const std::string folder = "conwait_system_test long name";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    char current[MAX_PATH] = {};
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    std::string short_folder;
    ASSERT_TRUE(ShortFolderPath(std::string(current) + "\\" + folder, short_folder));
    EXPECT_EQ(short_folder.find(' '), std::string::npos) << short_folder;
    EXPECT_NE(GetFileAttributesA(short_folder.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_FALSE(
        ShortFolderPath(std::string(current) + "\\conwait_system_test_none", short_folder));
    RemoveDirectoryA(folder.c_str());
}

// Without a manifest of its own the test runs in the system's ANSI code page.
TEST(CompanionForms, AreTheTextAndItsFormInTheSystemsAnsiCodePage) {
    const std::vector<UINT> code_pages = SystemAnsiCodePages();
    EXPECT_NE(std::find(code_pages.begin(), code_pages.end(), GetACP()), code_pages.end());
    EXPECT_EQ(FormsCompanionsRead("scan.fvc"), std::vector<std::string>{"scan.fvc"});
    EXPECT_EQ(FormsCompanionsRead(""), std::vector<std::string>{""});
}

TEST(FileSystem, OnlyNotFoundMeansNothingStandsThere) {
    const PlanSystem system = PlanSystemCalls();
    const std::string file = "conwait_system_test_file.tmp";
    std::FILE* made = std::fopen(file.c_str(), "wb");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    EXPECT_FALSE(system.nothing_at(file.c_str()));
    EXPECT_FALSE(system.nothing_at("."));
    EXPECT_TRUE(system.nothing_at("conwait_system_test_never.tmp"));
    EXPECT_TRUE(system.nothing_at("conwait_system_test_no_folder\\x.tmp"));

    std::FILE* regular = std::fopen(file.c_str(), "rb");
    ASSERT_NE(regular, nullptr);
    EXPECT_TRUE(IsRegularFile(regular));
    std::fclose(regular);
    std::remove(file.c_str());
    // The null device opens like a file and reads as empty.
    std::FILE* device = std::fopen("NUL", "rb");
    ASSERT_NE(device, nullptr);
    EXPECT_FALSE(IsRegularFile(device));
    std::fclose(device);
}

}  // namespace
}  // namespace conwait
