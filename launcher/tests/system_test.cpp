#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "launch_plan.h"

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

}  // namespace
}  // namespace conwait
