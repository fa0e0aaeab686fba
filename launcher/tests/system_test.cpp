#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include <windows.h>

#include "launch_plan.h"
#include "system_win32.h"

namespace conwait {
namespace {

// The result path as the launcher builds it, from TEMP and the runtime's
// temporary name.
bool ResultPathFromTemp(std::string& result_path) {
    char temp_name[L_tmpnam] = {};
    LaunchPlan plan;
    if (!BuildLaunchPlan("scan.exe", "scan.exe", std::getenv("TEMP"), std::tmpnam(temp_name),
                         plan)) {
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

// This test program has no manifest, so it runs with the ANSI code page
// (1252 in the test prefix), as the launcher does before Windows 10 1903.
TEST(CodePage, OnlyTextThatComesBackUnchangedFits) {
    ASSERT_EQ(GetACP(), 1252u);
    EXPECT_TRUE(FitsCodePage(L""));
    EXPECT_TRUE(FitsCodePage(L"scan.exe /a \"b c\" caf\u00e9 \u00abx\u00bb ?"));
    // Best fit would give "Omega", a real quote, "e" and "?" for these.
    for (const wchar_t* text :
         {L"\u03a9mega", L"a\uff02b", L"e\u0301", L"\u65e5", L"\U0001F600", L"x\xD800y"}) {
        EXPECT_FALSE(FitsCodePage(text)) << static_cast<unsigned>(text[0]);
    }
}

}  // namespace
}  // namespace conwait
