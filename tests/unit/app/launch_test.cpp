/*
 * Table-driven tests of two launch decisions: which config folder the environment picks, and
 * whether the arguments select the server mode. ConfigFolder builds a LaunchEnvironment from each
 * case's XDG and HOME values, plus a callback that stands for the password database lookup and
 * records whether it was called. ModeChoice feeds argument lists to choose_mode. It always checks
 * mcp, and checks read_write only when mcp is set.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/launch.h"

namespace tavrin {
namespace {

// One environment per case: an absent optional means an unset variable, passwd is what the
// callback returns, and name becomes the test's name.
struct FolderCase {
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> passwd;
    std::string expected;
};

class ConfigFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(ConfigFolder, Chosen) {
    const FolderCase& c = GetParam();
    bool passwd_asked = false;
    // The lookup is passed as a lambda, so config_folder can skip it, and the flag records whether
    // it ran.
    LaunchEnvironment env{c.xdg, c.home, [&] {
                              passwd_asked = true;
                              return c.passwd;
                          }};
    EXPECT_EQ(config_folder(env), c.expected);
    // The password database is the fallback of HOME only.
    const bool home_answers = c.home && !c.home->empty();
    // XDG counts only when set, non-empty and absolute; a relative value such as 'conf' falls
    // through to HOME, as in the XdgRelative case.
    const bool xdg_answers = c.xdg && !c.xdg->empty() && c.xdg->front() == '/';
    // Where either variable decides, the lookup must not run; in the other cases it may run or
    // not, so nothing is checked.
    if (home_answers || xdg_answers) {
        EXPECT_FALSE(passwd_asked);
    }
}

// Fallback order traced by the cases. An absolute XDG gets '/tavrin' appended, with its trailing
// slash dropped. Otherwise a non-empty HOME gets '/.config/tavrin', and failing that a non-empty
// password entry does. When none of these answers, the result is the relative './tavrin'.
INSTANTIATE_TEST_SUITE_P(
    Environment, ConfigFolder,
    ::testing::Values(
        FolderCase{"XdgAbsolute", "/x/conf", "/home/u", "/pw", "/x/conf/tavrin"},
        FolderCase{"XdgWithSlash", "/x/conf/", "/home/u", "/pw", "/x/conf/tavrin"},
        FolderCase{"XdgEmpty", "", "/home/u", "/pw", "/home/u/.config/tavrin"},
        FolderCase{"XdgRelative", "conf", "/home/u", "/pw", "/home/u/.config/tavrin"},
        FolderCase{"NoXdg", std::nullopt, "/home/u", "/pw", "/home/u/.config/tavrin"},
        FolderCase{"HomeEmptyUsesPasswd", std::nullopt, "", "/pw", "/pw/.config/tavrin"},
        FolderCase{"HomeUnsetUsesPasswd", std::nullopt, std::nullopt, "/pw", "/pw/.config/tavrin"},
        FolderCase{"PasswdEmpty", std::nullopt, std::nullopt, "", "./tavrin"},
        FolderCase{"NothingKnown", std::nullopt, std::nullopt, std::nullopt, "./tavrin"},
        FolderCase{"RelativeXdgAndNothingElse", "conf", "", std::nullopt, "./tavrin"}),
    [](const ::testing::TestParamInfo<FolderCase>& info) { return std::string(info.param.name); });

// read_write is compared only when mcp is true, so its value in the non-mcp cases is unused.
struct ModeCase {
    const char* name;
    std::vector<std::string> args;
    bool mcp;
    bool read_write;
};

class ModeChoice : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeChoice, Chosen) {
    const LaunchMode mode = choose_mode(GetParam().args);
    EXPECT_EQ(mode.mcp, GetParam().mcp);
    if (mode.mcp) {
        EXPECT_EQ(mode.read_write, GetParam().read_write);
    }
}

// Only an exact lowercase 'mcp' as the first argument selects the mode. A bare '--read-write'
// later in the list turns on read_write, but not one with a value attached.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ModeChoice,
    ::testing::Values(ModeCase{"None", {}, false, false},
                      ModeCase{"Mcp", {"mcp"}, true, false},
                      ModeCase{"McpReadWrite", {"mcp", "--read-write"}, true, true},
                      ModeCase{"ReadWriteAnywhere", {"mcp", "other", "--read-write"}, true, true},
                      ModeCase{"ReadWriteWithValue", {"mcp", "--read-write=1"}, true, false},
                      ModeCase{"McpNotFirst", {"--read-write", "mcp"}, false, false},
                      ModeCase{"Capitals", {"MCP"}, false, false},
                      ModeCase{"LeadingBlank", {" mcp"}, false, false},
                      ModeCase{"OtherWord", {"open"}, false, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrin
