#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "launch_plan.h"
#include "test_support.h"

namespace conwait {
namespace {

struct ArgsCase {
    const char* command_line;
    const char* tail;
};

class CommandTail : public ::testing::TestWithParam<ArgsCase> {};

void PrintTo(const ArgsCase& c, std::ostream* os) {
    *os << "command line " << EscapedText(c.command_line) << ", tail " << EscapedText(c.tail);
}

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

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << "argv[0] " << EscapedText(c.argv0) << ", base " << EscapedText(c.base);
}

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
                      NameCase{".exe", ""}, NameCase{"", ""},
                      // Started by a drive-relative name: the drive is the folder's.
                      NameCase{"Z:scan.exe", "scan"}, NameCase{"z:scan-console.exe", "scan"},
                      NameCase{"C:my.tool", "my"}, NameCase{"Z:", ""},
                      NameCase{"1:scan.exe", "1:scan"}, NameCase{"ab:scan.exe", "ab:scan"}));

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
    NameCompanion("Z:scan.exe", plan);
    EXPECT_EQ(plan.program_file, "fvta_scan.exe");
    EXPECT_EQ(plan.first_argument, "scan.fvc");
}

struct PathCase {
    const char* temp;
    const char* temp_name;
    const char* path;
};

class ResultPath : public ::testing::TestWithParam<PathCase> {};

void PrintTo(const PathCase& c, std::ostream* os) {
    *os << "TEMP " << EscapedText(c.temp) << ", temporary name " << EscapedText(c.temp_name)
        << ", path " << EscapedText(c.path);
}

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
    EXPECT_EQ(JoinParameters(plan, TextAsHeld),
              "scan.fvc --rc=C:\\My Temp\\fvta\\s3vs.tmp /a \"b c\"");
    plan.command_tail = "";
    EXPECT_EQ(JoinParameters(plan, TextAsHeld), "scan.fvc --rc=C:\\My Temp\\fvta\\s3vs.tmp ");
}

struct TempCase {
    const char* temp;
    bool valid;
    bool relative;
};

class TempFolder : public ::testing::TestWithParam<TempCase> {};

void PrintTo(const TempCase& c, std::ostream* os) {
    *os << "TEMP " << EscapedText(c.temp) << (c.valid ? ", valid" : ", no path")
        << (c.relative ? ", relative" : "");
}

TEST_P(TempFolder, IsRefusedWhenNoPathAndMadeAbsoluteWhenRelative) {
    EXPECT_EQ(IsValidTempPath(GetParam().temp), GetParam().valid);
    if (GetParam().valid) {
        EXPECT_EQ(IsRelativePath(GetParam().temp), GetParam().relative);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempFolder,
    ::testing::Values(TempCase{"C:\\Temp", true, false}, TempCase{"c:/My Temp/", true, false},
                      TempCase{"\\\\server\\share\\t", true, false},
                      TempCase{"//server/share", true, false},
                      TempCase{"C:\\caf\xc3\xa9", true, false},
                      TempCase{"C:\\a%b%\\c", true, false}, TempCase{"rel", true, true},
                      TempCase{"..\\up", true, true}, TempCase{"\\rooted", true, true},
                      TempCase{"/rooted", true, true}, TempCase{"Z:rel", true, true},
                      TempCase{"Z:", true, true}, TempCase{"C:\\a\"b", false, false},
                      TempCase{"C:\\a*", false, false}, TempCase{"C:\\a?b", false, false},
                      TempCase{"\\\\?\\C:\\Temp", false, false}, TempCase{"a<b", false, false},
                      TempCase{"a>b", false, false}, TempCase{"a|b", false, false},
                      TempCase{"C:\\a\tb", false, false}, TempCase{"C:\\a\nb", false, false},
                      TempCase{"C:\\x:y", false, false}, TempCase{"1:\\x", false, false},
                      TempCase{":x", false, false}, TempCase{"", false, false}));

TEST(TempFolder, UnsetIsNoPath) {
    EXPECT_FALSE(IsValidTempPath(nullptr));
}

// A stand-in for the system under the plan: a list of temporary names, the
// paths at which something stands, and a current folder Z:\cwd.
struct FakeSystem {
    std::vector<const char*> names;
    std::size_t names_given = 0;
    std::set<std::string> taken;
    std::vector<std::string> asked;
    std::vector<std::string> made_absolute;
    bool full_path_works = true;
    const char* full_path_gives = nullptr;   // instead of Z:\cwd\ + path, unnormalised
    const char* short_path_gives = nullptr;  // null: the folder has no short path
    std::vector<std::string> shortened;
} system_state;

const char* FakeNextName() {
    const std::size_t at = system_state.names_given++;
    return at < system_state.names.size() ? system_state.names[at] : "\\same.";
}

bool FakeFullPath(const char* path, std::string& full) {
    system_state.made_absolute.push_back(path);
    if (!system_state.full_path_works) {
        return false;
    }
    full = system_state.full_path_gives != nullptr ? system_state.full_path_gives
                                                   : std::string("Z:\\cwd\\") + path;
    return true;
}

bool FakeShortPath(const std::string& folder, std::string& short_folder) {
    system_state.shortened.push_back(folder);
    if (system_state.short_path_gives == nullptr) {
        return false;
    }
    short_folder = system_state.short_path_gives;
    return true;
}

bool FakeNothingAt(const char* path) {
    system_state.asked.push_back(path);
    return system_state.taken.count(path) == 0;
}

// A stand-in for the ANSI form with its best fit: the fullwidth forms of
// ASCII (U+FF01 to U+FF5E, in UTF-8) and the ideographic space (U+3000)
// become the ASCII they look like.
std::vector<std::string> FakeCompanionForms(const std::string& text) {
    std::string ansi;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const unsigned char next =
            i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        const unsigned char last =
            i + 2 < text.size() ? static_cast<unsigned char>(text[i + 2]) : 0;
        if (c == 0xEF && (next == 0xBC || next == 0xBD) && last >= 0x80) {
            ansi += static_cast<char>((next == 0xBC ? 0x20 : 0x60) + (last - 0x80));
            i += 2;
        } else if (c == 0xE3 && next == 0x80 && last == 0x80) {
            ansi += ' ';
            i += 2;
        } else {
            ansi += text[i];
        }
    }
    return {text, ansi};
}

PlanSystem FakePlanSystem() {
    PlanSystem system;
    system.next_temp_name = FakeNextName;
    system.full_path = FakeFullPath;
    system.nothing_at = FakeNothingAt;
    system.companion_forms = FakeCompanionForms;
    system.short_path = FakeShortPath;
    return system;
}

// A launcher copied as "my scan.exe": the usual argument rules read a quoted
// first argument as one; so does a name with an ideographic space, a blank in
// the ANSI form. Every other name goes in as it stands.
TEST(Parameters, QuoteAFirstArgumentWithABlankOrTab) {
    LaunchPlan plan;
    plan.result_path = "C:\\T\\fvta\\s3vs.tmp";
    plan.command_tail = "x";
    for (const auto& names :
         {std::make_pair("C:\\Tools\\my scan.exe", "\"my scan.fvc\""),
          std::make_pair("my\tscan-console.exe", "\"my\tscan.fvc\""),
          std::make_pair(" .exe", "\" .fvc\""),
          std::make_pair("my\xe3\x80\x80scan.exe", "\"my\xe3\x80\x80scan.fvc\""),
          std::make_pair("my_scan.exe", "my_scan.fvc"),
          std::make_pair("caf\xc3\xa9\xc2\xa0x.exe", "caf\xc3\xa9\xc2\xa0x.fvc")}) {
        NameCompanion(names.first, plan);
        EXPECT_EQ(JoinParameters(plan, FakeCompanionForms),
                  std::string(names.second) + " --rc=C:\\T\\fvta\\s3vs.tmp x");
    }
}

struct SettleCase {
    const char* temp;
    const char* folder;  // null: refused
    bool made_absolute;
    const char* short_path = nullptr;  // the folder's short path; null: none
};

class TempSettled : public ::testing::TestWithParam<SettleCase> {};

void PrintTo(const SettleCase& c, std::ostream* os) {
    *os << "TEMP " << EscapedText(c.temp) << ", short path " << EscapedText(c.short_path)
        << ", folder " << EscapedText(c.folder) << (c.made_absolute ? ", made absolute" : "");
}

TEST_P(TempSettled, AbsoluteAsItStandsRelativeFromTheCurrentFolder) {
    system_state = FakeSystem{};
    system_state.short_path_gives = GetParam().short_path;
    std::string folder = "untouched";
    const bool settled = SettleTempFolder(GetParam().temp, FakePlanSystem(), folder);
    EXPECT_EQ(settled, GetParam().folder != nullptr);
    EXPECT_EQ(folder, GetParam().folder != nullptr ? GetParam().folder : "untouched");
    EXPECT_EQ(system_state.made_absolute.size(), GetParam().made_absolute ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempSettled,
    ::testing::Values(
        SettleCase{"C:\\My Temp\\", "C:\\My Temp\\", false},
        SettleCase{"C:\\a\\..\\b", "C:\\a\\..\\b", false},
        SettleCase{"\\\\srv\\t", "\\\\srv\\t", false}, SettleCase{"rel", "Z:\\cwd\\rel", true},
        SettleCase{"..\\up", "Z:\\cwd\\..\\up", true}, SettleCase{"Z:rel", "Z:\\cwd\\Z:rel", true},
        SettleCase{"a\"b", nullptr, false}, SettleCase{"a*", nullptr, false},
        SettleCase{"", nullptr, false}, SettleCase{nullptr, nullptr, false},
        // The companion would end the result path at a "tmp" that a blank follows.
        SettleCase{"C:\\my tmp files", nullptr, false},
        SettleCase{"C:\\MY Tmp x\\t", nullptr, false}, SettleCase{"\\\\srv\\tmp x", nullptr, false},
        SettleCase{"my tmp x", nullptr, true}, SettleCase{"C:\\my tmp", "C:\\my tmp", false},
        SettleCase{"C:\\tmpx y", "C:\\tmpx y", false},
        SettleCase{"C:\\a tmp\\b", "C:\\a tmp\\b", false},
        SettleCase{"C:\\x.tmp\\tmp2 y", "C:\\x.tmp\\tmp2 y", false},
        SettleCase{"tmp", "Z:\\cwd\\tmp", true},
        // What "set TEMP= x " leaves: the folder meant has no blank at either end.
        SettleCase{"C:\\Temp ", nullptr, false}, SettleCase{"C:\\Temp\\ ", nullptr, false},
        SettleCase{" rel", nullptr, false}, SettleCase{" \\\\srv\\t", nullptr, false},
        SettleCase{" ", nullptr, false}, SettleCase{"C:\\a b\\c", "C:\\a b\\c", false},
        // The same in look-alike letters and blanks, as a companion reading
        // the ANSI code page sees them.
        SettleCase{"C:\\my \xef\xbd\x94\xef\xbd\x8d\xef\xbd\x90 files", nullptr, false},
        SettleCase{"C:\\Temp\xe3\x80\x80", nullptr, false},
        SettleCase{"\xe3\x80\x80rel", nullptr, false},
        // A folder that a companion reads as another: its short path, or
        // nothing where it has none.
        SettleCase{"C:\\\xef\xbd\x94\xef\xbd\x8d\xef\xbd\x90", "C:\\TMP~1", false, "C:\\TMP~1"},
        SettleCase{"C:\\\xef\xbd\x94\xef\xbd\x8d\xef\xbd\x90", nullptr, false},
        // A quote in a form regroups the arguments, short path or not.
        SettleCase{"C:\\t\xef\xbc\x82x", nullptr, false, "C:\\T_X~1"},
        // A short path that a form still changes, or one that names no folder.
        SettleCase{"C:\\\xef\xbd\x94", nullptr, false, "C:\\\xef\xbd\x94"},
        SettleCase{"C:\\\xef\xbd\x94", nullptr, false, "T~1"},
        SettleCase{"C:\\\xef\xbd\x94", nullptr, false, "C:\\MY TMP X"}));

TEST(TempSettled, RefusedWhenItCannotBeMadeAbsolute) {
    std::string folder = "untouched";
    system_state = FakeSystem{};
    system_state.full_path_works = false;
    EXPECT_FALSE(SettleTempFolder("rel", FakePlanSystem(), folder));
    system_state = FakeSystem{};
    system_state.full_path_gives = "still\\relative";
    EXPECT_FALSE(SettleTempFolder("rel", FakePlanSystem(), folder));
    // The current folder's "tmp" and blank would cut the result path too.
    system_state = FakeSystem{};
    system_state.full_path_gives = "Z:\\my tmp files\\rel";
    EXPECT_FALSE(SettleTempFolder("rel", FakePlanSystem(), folder));
    EXPECT_EQ(folder, "untouched");
}

// What a companion reads in one code page, for the table below: the row's
// text as its form there, every other text as it stands.
const char* page_text = "";
const char* page_form = "";

std::vector<std::string> OneCodePagesForms(const std::string& text) {
    if (text == page_text) {
        return {text, page_form};
    }
    return {text};
}

struct CodePageCase {
    const char* code_page;
    const char* temp;
    const char* form;        // TEMP as an ANSI companion in that code page reads it
    const char* short_path;  // null: none
    const char* folder;      // null: refused
};

class TempInCodePages : public ::testing::TestWithParam<CodePageCase> {};

void PrintTo(const CodePageCase& c, std::ostream* os) {
    *os << "code page " << c.code_page << ", TEMP " << EscapedText(c.temp) << ", read as "
        << EscapedText(c.form) << ", short path " << EscapedText(c.short_path) << ", folder "
        << EscapedText(c.folder);
}

// A TEMP that a code page reads as another folder, or without characters of
// another script, gives the short path that every form reads unchanged; one
// that it reads with a quote, a tab or a cut regroups the companion's
// command line and is refused; one that it reads as itself stays as it is.
TEST_P(TempInCodePages, GiveTheShortPathOrNothingWhereAFormDiffers) {
    const CodePageCase& c = GetParam();
    system_state = FakeSystem{};
    system_state.short_path_gives = c.short_path;
    page_text = c.temp;
    page_form = c.form;
    PlanSystem system = FakePlanSystem();
    system.companion_forms = OneCodePagesForms;
    std::string folder = "untouched";
    EXPECT_EQ(SettleTempFolder(c.temp, system, folder), c.folder != nullptr);
    EXPECT_EQ(folder, c.folder != nullptr ? c.folder : "untouched");
    // A TEMP that every form reads as itself is never shortened.
    if (std::string(c.temp) == c.form) {
        EXPECT_TRUE(system_state.shortened.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TempInCodePages,
    ::testing::Values(
        // U+00A5 (yen) is "\\" in 932, U+20A9 (won) in 949, U+FF3C in 1251 and 874.
        CodePageCase{"932",
                     "Z:\\t\\a\xc2\xa5"
                     "b",
                     "Z:\\t\\a\\b", "Z:\\t\\A_B~~5OJ", "Z:\\t\\A_B~~5OJ"},
        CodePageCase{"932",
                     "Z:\\t\\a\xc2\xa5"
                     "b",
                     "Z:\\t\\a\\b", nullptr, nullptr},
        CodePageCase{"949",
                     "Z:\\a\xe2\x82\xa9"
                     "b",
                     "Z:\\a\\b", "Z:\\A_B~1", "Z:\\A_B~1"},
        CodePageCase{"1251",
                     "Z:\\a\xef\xbc\xbc"
                     "b",
                     "Z:\\a\\b", "Z:\\A_B~1", "Z:\\A_B~1"},
        // Letters that best fit to others: another existing folder.
        CodePageCase{"932", "Z:\\gar\xc3\xa7on", "Z:\\garcon", "Z:\\GAR_~TBA", "Z:\\GAR_~TBA"},
        CodePageCase{"1251", "Z:\\gar\xc4\x8don", "Z:\\garcon", nullptr, nullptr},
        // Another script: the companion reads "?".
        CodePageCase{"932", "Z:\\\xe0\xb8\x81\xe0\xb8\x82", "Z:\\??", "Z:\\E0B8~1", "Z:\\E0B8~1"},
        CodePageCase{"1251", "Z:\\\xe4\xb8\x80\xe6\x99\x82", "Z:\\??", "Z:\\4E00~1", "Z:\\4E00~1"},
        CodePageCase{"874", "Z:\\\xd0\x96", "Z:\\?", nullptr, nullptr},
        // U+FF5C becomes "|", which no folder name holds.
        CodePageCase{"1252",
                     "Z:\\a\xef\xbd\x9c"
                     "b",
                     "Z:\\a|b", "Z:\\A_B~1", "Z:\\A_B~1"},
        // A quote: the arguments regrouped (1251, 874 too).
        CodePageCase{"1252", "Z:\\t\xef\xbc\x82x", "Z:\\t\"x", "Z:\\T_X~1", nullptr},
        CodePageCase{"1251", "Z:\\t\xef\xbc\x82x", "Z:\\t\"x", "Z:\\T_X~1", nullptr},
        CodePageCase{"874", "Z:\\t\xef\xbc\x82x", "Z:\\t\"x", "Z:\\T_X~1", nullptr},
        // U+25CB (white circle) is a tab in 874: "tmp" and a tab cut the
        // result path, a tab at the end names another folder.
        CodePageCase{"874",
                     "Z:\\my tmp\xe2\x97\x8b"
                     "files",
                     "Z:\\my tmp\tfiles", "Z:\\MYTMP~1", nullptr},
        CodePageCase{"874", "Z:\\x\xe2\x97\x8b", "Z:\\x\t", "Z:\\X_~1", nullptr},
        // The code page's own script reads as itself: the folder as it stands.
        CodePageCase{"1251", "Z:\\\xd0\x9f\xd1\x80\xd0\xb8", "Z:\\\xd0\x9f\xd1\x80\xd0\xb8",
                     nullptr, "Z:\\\xd0\x9f\xd1\x80\xd0\xb8"},
        CodePageCase{"932", "Z:\\\xe8\xa1\xa8", "Z:\\\xe8\xa1\xa8", nullptr, "Z:\\\xe8\xa1\xa8"}));

struct FirstArgumentCase {
    const char* code_page;
    const char* first_argument;
    const char* form;
    bool one_name;
};

class FirstArgumentInCodePages : public ::testing::TestWithParam<FirstArgumentCase> {};

void PrintTo(const FirstArgumentCase& c, std::ostream* os) {
    *os << "code page " << c.code_page << ", first argument " << EscapedText(c.first_argument)
        << ", read as " << EscapedText(c.form) << (c.one_name ? ", one name" : ", a path");
}

// A launcher copied as "s\u00a5x.exe": an ANSI companion in 932 would read
// its first argument as "s\x.fvc", a file in a subfolder.
TEST_P(FirstArgumentInCodePages, NamesAFileInTheCompanionsFolder) {
    page_text = GetParam().first_argument;
    page_form = GetParam().form;
    EXPECT_EQ(FirstArgumentIsOneName(GetParam().first_argument, OneCodePagesForms),
              GetParam().one_name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstArgumentInCodePages,
    ::testing::Values(FirstArgumentCase{"932", "s\xc2\xa5x.fvc", "s\\x.fvc", false},
                      FirstArgumentCase{"949", "s\xe2\x82\xa9x.fvc", "s\\x.fvc", false},
                      FirstArgumentCase{"1251", "s\xef\xbc\xbcx.fvc", "s\\x.fvc", false},
                      FirstArgumentCase{"1252", "s\xef\xbc\x8fx.fvc", "s/x.fvc", false},
                      FirstArgumentCase{"1252", "c\xef\xbc\x9ax.fvc", "c:x.fvc", false},
                      FirstArgumentCase{"1252", "scan.fvc", "scan.fvc", true},
                      FirstArgumentCase{"932", "\xe8\xa1\xa8.fvc", "\xe8\xa1\xa8.fvc", true},
                      FirstArgumentCase{"874", "\xe0\xb8\x81.fvc", "\xe0\xb8\x81.fvc", true},
                      FirstArgumentCase{"932", "\xe0\xb8\x81.fvc", "?.fvc", true}));

TEST(ResultPathChoice, TakesTheFirstNameAtWhichNothingStands) {
    system_state = FakeSystem{};
    system_state.names = {"\\s3vs.", "\\s3vs.1", "\\s3vs.2"};
    system_state.taken = {"C:\\T\\fvta\\s3vs.tmp", "C:\\T\\fvta\\s3vs.1tmp"};
    std::string path;
    ASSERT_TRUE(ChooseResultPath("C:\\T", FakePlanSystem(), path));
    EXPECT_EQ(path, "C:\\T\\fvta\\s3vs.2tmp");
    EXPECT_EQ(system_state.asked.size(), 3u);
}

TEST(ResultPathChoice, GivesUpAfterABoundedNumberOfNames) {
    system_state = FakeSystem{};
    system_state.taken = {"C:\\T\\fvta\\same.tmp"};
    std::string path = "untouched";
    EXPECT_FALSE(ChooseResultPath("C:\\T", FakePlanSystem(), path));
    EXPECT_EQ(system_state.names_given, static_cast<std::size_t>(ResultPathTries));
    EXPECT_EQ(path, "untouched");

    // No temporary name at all: nothing is asked of the file system.
    system_state = FakeSystem{};
    system_state.names = {nullptr};
    EXPECT_FALSE(ChooseResultPath("C:\\T", FakePlanSystem(), path));
    EXPECT_TRUE(system_state.asked.empty());
}

TEST(Plan, IsBuiltWholeFromCommandLineArgv0AndTemp) {
    system_state = FakeSystem{};
    system_state.names = {"\\s3vs."};
    LaunchPlan plan;
    ASSERT_TRUE(BuildLaunchPlan("\"C:\\x\\scan-console.exe\" /a \"b c\"", "C:\\x\\scan-console.exe",
                                "C:\\My Temp", FakePlanSystem(), plan));
    EXPECT_EQ(plan.command_tail, "/a \"b c\"");
    EXPECT_EQ(plan.result_path, "C:\\My Temp\\fvta\\s3vs.tmp");
    EXPECT_EQ(plan.base_name, "scan");
    EXPECT_EQ(plan.first_argument, "scan.fvc");
    EXPECT_EQ(plan.program_file, "fvta_scan.exe");
    EXPECT_EQ(plan.parameters, "scan.fvc --rc=C:\\My Temp\\fvta\\s3vs.tmp /a \"b c\"");

    system_state = FakeSystem{};
    system_state.names = {"\\s3vs."};
    ASSERT_TRUE(BuildLaunchPlan("Z:scan.exe a", "Z:scan.exe", "rel", FakePlanSystem(), plan));
    EXPECT_EQ(plan.parameters, "scan.fvc --rc=Z:\\cwd\\rel\\fvta\\s3vs.tmp a");
    EXPECT_EQ(plan.program_file, "fvta_scan.exe");
}

TEST(Plan, NothingIsMadeWithoutAUsableTempOrAFreeResultPath) {
    LaunchPlan untouched;
    untouched.base_name = "kept";
    for (const char* temp : {"", "C:\\a\"b", "C:\\*", "C:\\my tmp files", "C:\\Temp "}) {
        system_state = FakeSystem{};
        EXPECT_FALSE(BuildLaunchPlan("scan.exe x", "scan.exe", temp, FakePlanSystem(), untouched));
        EXPECT_EQ(system_state.names_given, 0u) << temp;
    }
    system_state = FakeSystem{};
    system_state.names = {nullptr};
    EXPECT_FALSE(
        BuildLaunchPlan("scan.exe x", "scan.exe", "C:\\Temp", FakePlanSystem(), untouched));
    system_state = FakeSystem{};
    system_state.taken = {"C:\\Temp\\fvta\\same.tmp"};
    EXPECT_FALSE(
        BuildLaunchPlan("scan.exe x", "scan.exe", "C:\\Temp", FakePlanSystem(), untouched));
    EXPECT_EQ(untouched.base_name, "kept");
    EXPECT_TRUE(untouched.command_tail.empty());
}

struct LengthCase {
    std::size_t program_path;
    std::size_t parameters;
    bool fits;
};

class CommandLineLength : public ::testing::TestWithParam<LengthCase> {};

void PrintTo(const LengthCase& c, std::ostream* os) {
    *os << "program path " << c.program_path << ", parameters " << c.parameters
        << (c.fits ? ", fits" : ", too long");
}

// Quotes, blank and zero around the two: 32767 characters in all at most.
TEST_P(CommandLineLength, FitsWithQuotesBlankAndZero) {
    EXPECT_EQ(CommandLineFits(GetParam().program_path, GetParam().parameters), GetParam().fits);
}

constexpr std::size_t Huge = std::numeric_limits<std::size_t>::max();

INSTANTIATE_TEST_SUITE_P(Cases, CommandLineLength,
                         ::testing::Values(LengthCase{50, 32713, true},
                                           LengthCase{50, 32714, false},
                                           LengthCase{259, 32504, true},
                                           LengthCase{259, 32505, false},
                                           LengthCase{0, 32763, true}, LengthCase{32763, 0, true},
                                           LengthCase{32764, 0, false}, LengthCase{0, 32764, false},
                                           LengthCase{Huge, 10, false}, LengthCase{10, Huge, false},
                                           LengthCase{Huge, Huge, false}));

TEST(CompanionPath, IsTheProgramFileInTheInstallDirectory) {
    EXPECT_EQ(CompanionPath("C:\\inst", "fvta_scan.exe"), "C:\\inst\\fvta_scan.exe");
    EXPECT_EQ(CompanionPath("C:\\inst\\", "fvta_scan.exe"), "C:\\inst\\fvta_scan.exe");
    EXPECT_EQ(CompanionPath("C:/inst/", "fvta_scan.exe"), "C:/inst/fvta_scan.exe");
    EXPECT_EQ(CompanionPath("C:", "fvta_.exe"), "C:\\fvta_.exe");
}

// While the key stands the shell gets the companion's full path, whatever
// spelling of the folder it might read otherwise than the launcher; only
// without a key does it search for the bare name.
TEST(CompanionPath, IsTheFileToStartWhileTheKeyStands) {
    const std::pair<const char*, const char*> cases[] = {
        {"Z:\\inst", "Z:\\inst\\fvta_scan.exe"},
        {"\\\\.\\Z:\\inst\\", "\\\\.\\Z:\\inst\\fvta_scan.exe"},
        {"\\\\.\\Z:\\inst\\..\\inst", "\\\\.\\Z:\\inst\\..\\inst\\fvta_scan.exe"},
        {DefaultInstallDir, "C:\\Program Files\\Ombrevix\\folvanta\\fvta_scan.exe"},
        {"", "fvta_scan.exe"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileToStart(c.first, "fvta_scan.exe"), c.second) << c.first;
    }
}

struct OptionCase {
    const char* program_path;
    const char* first_argument;
    bool first;
};

class ResultOption : public ::testing::TestWithParam<OptionCase> {};

void PrintTo(const OptionCase& c, std::ostream* os) {
    *os << "program path " << EscapedText(c.program_path) << ", first argument "
        << EscapedText(c.first_argument) << (c.first ? ", ours first" : ", another first");
}

// The companion takes its result path from the first "--rc=" it sees, in
// the form it reads: the text itself, or its ANSI form.
TEST_P(ResultOption, OnlyTheLaunchersOwnComesFirst) {
    const std::vector<std::string> paths = {"fvta_scan.exe", GetParam().program_path};
    EXPECT_EQ(ResultOptionComesFirst(paths, GetParam().first_argument, FakeCompanionForms),
              GetParam().first);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultOption,
    ::testing::Values(
        OptionCase{"C:\\inst\\fvta_scan.exe", "scan.fvc", true},
        OptionCase{"fvta_scan.exe", "scan.fvc", true},
        // In the launcher's own name, and so in both.
        OptionCase{"C:\\inst\\fvta_x --rc=evil.tmp y.exe", "x --rc=evil.tmp y.fvc", false},
        OptionCase{"C:\\inst\\fvta_a--rc=b.exe", "a--rc=b.fvc", false},
        // In the install folder or the folder the shell found it in.
        OptionCase{"C:\\in --rc=y\\fvta_scan.exe", "scan.fvc", false},
        OptionCase{"\\\\srv\\--rc=\\fvta_scan.exe", "scan.fvc", false},
        // A companion may ignore the letter case.
        OptionCase{"C:\\IN --RC=Y\\fvta_scan.exe", "scan.fvc", false},
        OptionCase{"fvta_--Rc=.exe", "--Rc=.fvc", false},
        // In look-alike letters, which the ANSI form makes ASCII:
        // fullwidth in the name, partly fullwidth in a folder.
        OptionCase{"C:\\inst\\fvta_x \xef\xbc\x8d\xef\xbc\x8d\xef\xbd\x92\xef\xbd\x83"
                   "\xef\xbc\x9d"
                   "evil.tmp y.exe",
                   "x \xef\xbc\x8d\xef\xbc\x8d\xef\xbd\x92\xef\xbd\x83\xef\xbc\x9d"
                   "evil.tmp y.fvc",
                   false},
        OptionCase{"C:\\in -\xef\xbc\x8drc=y\\fvta_scan.exe", "scan.fvc", false},
        OptionCase{"fvta_scan.exe", "\xef\xbc\x8d-RC\xef\xbc\x9d.fvc", false},
        // Near misses, and ordinary names.
        OptionCase{"C:\\x--rc\\fvta_scan.exe", "scan.fvc", true},
        OptionCase{"C:\\x\\fvta_-rc=.exe", "-rc=.fvc", true},
        OptionCase{"C:\\--rc =\\fvta_scan.exe", "scan.fvc", true},
        OptionCase{"C:\\-\\-rc=\\fvta_scan.exe", "scan.fvc", true},
        OptionCase{"C:\\in --rc\\fvta_scan--rc.exe", "scan--rc.fvc", true},
        OptionCase{"C:\\inst\\fvta_x-rc=y.exe", "x-rc=y.fvc", true},
        OptionCase{"C:\\inst\\fvta_rc=1.exe", "rc=1.fvc", true},
        OptionCase{"C:\\inst\\fvta_x \xef\xbc\x8d-rc y.exe", "x \xef\xbc\x8d-rc y.fvc", true}));

struct OptionTextCase {
    const char* text;
    bool holds;
};

class ResultOptionText : public ::testing::TestWithParam<OptionTextCase> {};

void PrintTo(const OptionTextCase& c, std::ostream* os) {
    *os << EscapedText(c.text) << (c.holds ? ", holds --rc=" : ", holds none");
}

// "--rc=" anywhere, the very end included, in any letter case; nothing shorter.
TEST_P(ResultOptionText, IsFoundWhereverItStands) {
    EXPECT_EQ(HoldsResultOption(GetParam().text), GetParam().holds);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ResultOptionText,
    ::testing::Values(OptionTextCase{"--rc=", true}, OptionTextCase{"x --rc=", true},
                      OptionTextCase{"x--rc=y", true}, OptionTextCase{"--rc=x", true},
                      OptionTextCase{"x --RC=", true}, OptionTextCase{"--rC=y", true},
                      OptionTextCase{"-rc=", false}, OptionTextCase{"x -rc=y", false},
                      OptionTextCase{"--rc", false}, OptionTextCase{"x --rc y", false},
                      OptionTextCase{"--rc =", false}, OptionTextCase{"--r", false},
                      OptionTextCase{"-", false}, OptionTextCase{"", false}));

// A fullwidth quote, a real one in the ANSI form, would open a quoted run
// that takes the launcher's "--rc=" into the companion's first argument.
TEST(ResultOption, NoQuoteInAnyFormOfThePathOrTheFirstArgument) {
    const std::vector<std::string> plain = {"fvta_scan.exe", "C:\\in --rc\\fvta_scan.exe"};
    EXPECT_TRUE(QuotesStayTheLaunchers(plain, "my scan.fvc", FakeCompanionForms));
    EXPECT_TRUE(QuotesStayTheLaunchers(plain, "caf\xc3\xa9\xe2\x80\x9c.fvc", FakeCompanionForms));
    EXPECT_FALSE(QuotesStayTheLaunchers(plain,
                                        "a\xef\xbc\x82"
                                        "b.fvc",
                                        FakeCompanionForms));
    EXPECT_FALSE(QuotesStayTheLaunchers({"C:\\in a\xef\xbc\x82"
                                         "b\\fvta_scan.exe"},
                                        "scan.fvc", FakeCompanionForms));
    EXPECT_FALSE(QuotesStayTheLaunchers({"fvta_scan.exe"}, "a\"b.fvc", TextAsHeld));
}

// The buffer as the registry read left it: the text (at most 255 bytes),
// then zeros up to the end of the 255 bytes, and settled.
std::string Settle(InstallDirRead read, const std::string& text) {
    char buffer[InstallDirSize] = {};
    std::memcpy(buffer, text.data(), text.size() < InstallDirSize ? text.size() : InstallDirSize);
    SettleInstallDir(read, buffer);
    EXPECT_NE(std::memchr(buffer, '\0', InstallDirSize), nullptr);
    return buffer;
}

std::string Folder(std::size_t length) {
    return "C:\\" + std::string(length - 3, 'a');
}

TEST(InstallDir, ValueUsedOnlyWhenTerminatedInsideTheBuffer) {
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, Folder(10)), Folder(10));
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, Folder(254)), Folder(254));
    // 255 bytes without a zero: unterminated, so the default instead.
    EXPECT_EQ(Settle(InstallDirRead::ValueRead, Folder(255)), DefaultInstallDir);
}

// Only an absolute path names a folder; with any other text the shell would
// look in the caller's folder, or in a folder below it.
TEST(InstallDir, ValueThatNamesNoFolderGivesTheDefault) {
    for (const char* text : {"C:\\inst", "c:/inst", "\\\\srv\\share", "C:\\"}) {
        EXPECT_EQ(Settle(InstallDirRead::ValueRead, text), text);
    }
    // Empty: an empty string of any type, a REG_DWORD 0 or 256, a REG_BINARY
    // 00; relative: a REG_DWORD 0x41, a %NAME% that names no variable.
    for (const char* text :
         {"", "A", "install", "..\\inst", "\\inst", "C:inst", "%FVTA_UNSET%", " C:\\inst"}) {
        EXPECT_EQ(Settle(InstallDirRead::ValueRead, text), DefaultInstallDir) << text;
    }
}

TEST(InstallDir, UnreadableValueGivesDefaultAndMissingKeyEmpty) {
    EXPECT_EQ(Settle(InstallDirRead::ValueUnusable, std::string(255, '\x7f')), DefaultInstallDir);
    EXPECT_EQ(Settle(InstallDirRead::ValueUnusable, Folder(3)), DefaultInstallDir);
    EXPECT_EQ(Settle(InstallDirRead::KeyMissing, Folder(255)), "");
}

struct KeyOpenCase {
    const char* what;
    std::uint32_t open_result;
    bool value_read;
    const char* working_directory;  // null: the default folder
};

class KeyOpen : public ::testing::TestWithParam<KeyOpenCase> {};

void PrintTo(const KeyOpenCase& c, std::ostream* os) {
    *os << c.what << " (" << c.open_result << (c.value_read ? ", read" : "") << "), folder "
        << EscapedText(c.working_directory);
}

// Only a key that is not there leaves the working directory empty, where the
// shell would search the caller's folder and PATH.
TEST_P(KeyOpen, OnlyNotFoundMeansMissing) {
    const KeyOpenCase& c = GetParam();
    const std::string settled =
        Settle(InstallDirReadAfterOpen(c.open_result, c.value_read), "C:\\inst");
    EXPECT_EQ(settled, c.working_directory != nullptr ? c.working_directory : DefaultInstallDir);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, KeyOpen,
    ::testing::Values(KeyOpenCase{"opened and read", 0, true, "C:\\inst"},
                      KeyOpenCase{"opened, value unusable", 0, false, nullptr},
                      KeyOpenCase{"ERROR_FILE_NOT_FOUND", 2, false, ""},
                      KeyOpenCase{"ERROR_ACCESS_DENIED", 5, false, nullptr},
                      KeyOpenCase{"ERROR_BAD_PATHNAME", 161, false, nullptr},
                      KeyOpenCase{"ERROR_PATH_NOT_FOUND", 3, false, nullptr},
                      KeyOpenCase{"any other", 1234, false, nullptr},
                      // A failed open never counts as a read, whatever came with it.
                      KeyOpenCase{"ERROR_ACCESS_DENIED, read claimed", 5, true, nullptr},
                      KeyOpenCase{"ERROR_FILE_NOT_FOUND, read claimed", 2, true, ""}));

struct RunCase {
    ResultFileState state;
    int result_code;
    std::uint32_t process_exit_code;
    int exit_code;
};

class AfterTheRun : public ::testing::TestWithParam<RunCase> {};

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << "result file " << static_cast<int>(c.state) << " code " << c.result_code
        << ", process exit code " << c.process_exit_code << ", exit code " << c.exit_code;
}

TEST_P(AfterTheRun, TheResultFileCountsAndWithoutOneTheCompanionsOwnCode) {
    const RunCase& c = GetParam();
    CompanionRun run;
    run.outcome = RunOutcome::Ended;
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
    std::string parameters;
    std::string working_directory;
    const char* writes = nullptr;
    RunOutcome outcome = RunOutcome::Ended;
    std::uint32_t exit_code = 0;
} fake;

CompanionRun FakeLaunch(const LaunchPlan& plan, const char* working_directory) {
    fake.started = true;
    fake.parameters = plan.parameters;
    fake.working_directory = working_directory;
    if (fake.writes != nullptr) {
        WriteFile(plan.result_path, fake.writes);
    }
    CompanionRun run;
    run.outcome = fake.outcome;
    run.exit_code = fake.exit_code;
    return run;
}

// Two temporary names in turn, one pair per test.
std::string run_names[2];
std::size_t run_names_given = 0;

const char* RunNextName() {
    return run_names[run_names_given++ % 2].c_str();
}

// The plan with its result path chosen as the launcher chooses it, in the
// test's working directory and with the C library's view of the files there.
LaunchPlan PlanWithChosenResultPath() {
    run_names[0] = "_" + TestFileName("first.");
    run_names[1] = "_" + TestFileName("second.");
    run_names_given = 0;
    PlanSystem system;
    system.next_temp_name = RunNextName;
    system.full_path = FakeFullPath;
    system.nothing_at = NothingThere;
    system.companion_forms = TextAsHeld;
    system.short_path = FakeShortPath;
    LaunchPlan plan;
    plan.command_tail = "a b";
    NameCompanion("scan.exe", plan);
    EXPECT_TRUE(ChooseResultPath(".", system, plan.result_path));
    plan.parameters = JoinParameters(plan, TextAsHeld);
    return plan;
}

// A file that stood at the first result path before the launch, here one
// that is never removed, is neither taken nor touched.
TEST(Launch, AFileThatStoodAtTheResultPathIsNeverTheAnswer) {
    const std::string stale = ".\\fvta_" + TestFileName("first.") + "tmp";
    WriteFile(stale, "77");
    const LaunchPlan plan = PlanWithChosenResultPath();
    EXPECT_EQ(plan.result_path, ".\\fvta_" + TestFileName("second.") + "tmp");

    fake = FakeCompanion{};
    fake.exit_code = 5;
    EXPECT_EQ(LaunchAndReadResult(plan, "C:\\install", FakeLaunch, AnyFileIsRegular), 5);
    EXPECT_EQ(fake.parameters, "scan.fvc --rc=" + plan.result_path + " a b");
    EXPECT_EQ(fake.working_directory, "C:\\install");

    fake = FakeCompanion{};
    fake.writes = "-2\n";
    fake.exit_code = 5;
    EXPECT_EQ(LaunchAndReadResult(plan, "", FakeLaunch, AnyFileIsRegular), -2);
    EXPECT_EQ(ReadFile(stale), "77");
    std::remove(stale.c_str());
    std::remove(plan.result_path.c_str());
}

// A companion that was not started, or whose end could not be had, gives
// no answer, whatever stands at the result path.
TEST(Launch, AFailedLaunchGivesItsOwnCodeAndReadsNoFile) {
    for (RunOutcome outcome : {RunOutcome::NotStarted, RunOutcome::WaitFailed}) {
        fake = FakeCompanion{};
        fake.writes = "5";
        fake.outcome = outcome;
        const LaunchPlan plan = PlanWithChosenResultPath();
        EXPECT_EQ(LaunchAndReadResult(plan, "", FakeLaunch, AnyFileIsRegular), ExitLaunchFailed);
        EXPECT_TRUE(fake.started);
        std::remove(plan.result_path.c_str());
    }
}

// The facts of an ordinary install, and its plan: nothing stands in the way.
LaunchFacts FactsOfAnOrdinaryInstall(LaunchPlan& plan) {
    NameCompanion("C:\\Tools\\scan.exe", plan);
    plan.result_path = "C:\\T\\fvta\\s3vs.tmp";
    plan.parameters = "scan.fvc --rc=C:\\T\\fvta\\s3vs.tmp a";
    LaunchFacts facts;
    facts.caller_text_fits = true;
    facts.plan_built = true;
    facts.install_dir_fits = true;
    facts.names_survive_expansion = true;
    facts.companion_there = true;
    facts.program_paths = {"C:\\inst\\fvta_scan.exe"};
    facts.program_path_length = 22;
    facts.parameters_length = plan.parameters.size();
    facts.forms = FakeCompanionForms;
    return facts;
}

struct DecisionCase {
    const char* what;
    void (*change)(LaunchFacts& facts, LaunchPlan& plan, const char*& working_directory);
    int code;
};

class LaunchDecision : public ::testing::TestWithParam<DecisionCase> {};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.what << " -> " << c.code;
}

// Every refusal, one fact at a time, and the order when two stand.
TEST_P(LaunchDecision, RefusesWithTheCodeOfTheFirstFactInTheWay) {
    LaunchPlan plan;
    LaunchFacts facts = FactsOfAnOrdinaryInstall(plan);
    const char* working_directory = "C:\\inst";
    GetParam().change(facts, plan, working_directory);
    EXPECT_EQ(DecideLaunch(plan, working_directory, facts), GetParam().code);
}

using Facts = LaunchFacts&;
using Plan = LaunchPlan&;
using WorkingFolder = const char*&;

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchDecision,
    ::testing::Values(
        DecisionCase{"an ordinary install", [](Facts, Plan, WorkingFolder) {}, LaunchAllowed},
        DecisionCase{"no key: the shell searches",
                     [](Facts f, Plan, WorkingFolder w) {
                         w = "";
                         f.companion_there = false;
                         f.program_paths = {"fvta_scan.exe"};
                     },
                     LaunchAllowed},
        DecisionCase{"caller's text outside the code page",
                     [](Facts f, Plan, WorkingFolder) { f.caller_text_fits = false; },
                     ExitTextNotRepresentable},
        DecisionCase{"no result path", [](Facts f, Plan, WorkingFolder) { f.plan_built = false; },
                     ExitNoResultPath},
        DecisionCase{"both: the code page first",
                     [](Facts f, Plan, WorkingFolder) {
                         f.caller_text_fits = false;
                         f.plan_built = false;
                     },
                     ExitTextNotRepresentable},
        DecisionCase{"install value outside the code page",
                     [](Facts f, Plan, WorkingFolder) { f.install_dir_fits = false; },
                     ExitTextNotRepresentable},
        DecisionCase{"a command line that would be cut",
                     [](Facts f, Plan, WorkingFolder) { f.parameters_length = CommandLineLimit; },
                     ExitCommandLineTooLong},
        DecisionCase{"too long and no companion: the length first",
                     [](Facts f, Plan, WorkingFolder) {
                         f.parameters_length = CommandLineLimit;
                         f.companion_there = false;
                     },
                     ExitCommandLineTooLong},
        DecisionCase{"a name another expansion would change",
                     [](Facts f, Plan, WorkingFolder) { f.names_survive_expansion = false; },
                     ExitLaunchFailed},
        DecisionCase{"the folder without the companion",
                     [](Facts f, Plan, WorkingFolder) { f.companion_there = false; },
                     ExitLaunchFailed},
        DecisionCase{"--rc= in the companion's path",
                     [](Facts f, Plan, WorkingFolder) {
                         f.program_paths = {"C:\\in --rc=y\\fvta_scan.exe"};
                     },
                     ExitLaunchFailed},
        DecisionCase{"--rc= in the first argument, as an ANSI companion reads it",
                     [](Facts, Plan p, WorkingFolder) {
                         p.first_argument =
                             "x \xef\xbc\x8d\xef\xbc\x8d\xef\xbd\x92\xef\xbd\x83"
                             "\xef\xbc\x9d"
                             "e.fvc";
                     },
                     ExitLaunchFailed},
        DecisionCase{"a quote in the companion's path, as an ANSI companion reads it",
                     [](Facts f, Plan, WorkingFolder) {
                         f.program_paths = {
                             "C:\\a\xef\xbc\x82"
                             "b\\fvta_scan.exe"};
                     },
                     ExitLaunchFailed},
        DecisionCase{"a first argument that reads as a path",
                     [](Facts, Plan p, WorkingFolder) { p.first_argument = "s\xef\xbc\x8fx.fvc"; },
                     ExitLaunchFailed}));

TEST(Launch, AResultThatIsNoRegularFileGivesItsOwnCode) {
    fake = FakeCompanion{};
    fake.writes = "5";
    const LaunchPlan plan = PlanWithChosenResultPath();
    EXPECT_EQ(LaunchAndReadResult(plan, "", FakeLaunch, NeverRegular), ExitResultUnreadable);
    std::remove(plan.result_path.c_str());
}

}  // namespace
}  // namespace conwait
