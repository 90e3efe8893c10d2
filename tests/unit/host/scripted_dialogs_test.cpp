/*
 * Tests when a file dialog is answered from a folder named in the environment instead of being
 * shown. env_of turns a map into the EnvLookup callback the functions take, so each case runs
 * against its own variables and never touches the process environment. Each failing case removes
 * or spoils exactly one condition, and every such case must give no answer.
 */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "host/scripted_dialogs.h"

using namespace tavrin;

namespace {

EnvLookup env_of(std::map<std::string, std::string> vars) {
    // The map is moved into the lambda, so the returned pointers stay valid as long as the lookup
    // lives, and an unknown name gives nullptr as getenv would.
    return [vars = std::move(vars)](const char* name) -> const char* {
        auto it = vars.find(name);
        return it == vars.end() ? nullptr : it->second.c_str();
    };
}

// Both variables together mark an automation run.
const std::map<std::string, std::string> kAutomation = {
    {"TAVRIN_ALLOW_AUTOMATION", "1"}, {"WEBKIT_INSPECTOR_SERVER", "127.0.0.1:4444"}};

}  // namespace

// When the second argument is false the answer is the folder itself. When it is true the suggested
// file name is joined on with a single slash, even when the folder already ends in one.
TEST(ScriptedDialogs, AnswerFromTheFolderOnlyUnderAutomation) {
    auto vars = kAutomation;
    vars["TAVRIN_TEST_DIALOG_DIR"] = "/tmp/e2e/vault";
    const auto env = env_of(vars);
    EXPECT_TRUE(automation_requested(env));
    EXPECT_EQ(scripted_dialog_answer(env, false, ""), "/tmp/e2e/vault");
    EXPECT_EQ(scripted_dialog_answer(env, true, "tavrin-shortcuts.json"), "/tmp/e2e/vault/tavrin-shortcuts.json");
    vars["TAVRIN_TEST_DIALOG_DIR"] = "/tmp/e2e/";
    EXPECT_EQ(scripted_dialog_answer(env_of(vars), true, "x.json"), "/tmp/e2e/x.json");
}

// The opt-in must be exactly "1", the inspector variable must be set, and the folder must be
// non-empty and absolute.
TEST(ScriptedDialogs, RealDialogsWithoutTheOptInOrAFolder) {
    struct Case {
        const char* what;
        std::map<std::string, std::string> vars;
    } cases[] = {
        {"no opt-in", {{"WEBKIT_INSPECTOR_SERVER", "x"}, {"TAVRIN_TEST_DIALOG_DIR", "/tmp"}}},
        {"opt-in not 1", {{"TAVRIN_ALLOW_AUTOMATION", "yes"}, {"WEBKIT_INSPECTOR_SERVER", "x"}, {"TAVRIN_TEST_DIALOG_DIR", "/tmp"}}},
        {"no driver", {{"TAVRIN_ALLOW_AUTOMATION", "1"}, {"TAVRIN_TEST_DIALOG_DIR", "/tmp"}}},
        {"no folder", kAutomation},
        {"empty folder", {{"TAVRIN_ALLOW_AUTOMATION", "1"}, {"WEBKIT_INSPECTOR_SERVER", "x"}, {"TAVRIN_TEST_DIALOG_DIR", ""}}},
        {"relative folder", {{"TAVRIN_ALLOW_AUTOMATION", "1"}, {"WEBKIT_INSPECTOR_SERVER", "x"}, {"TAVRIN_TEST_DIALOG_DIR", "tmp"}}},
    };
    for (const auto& c : cases) {
        const auto env = env_of(c.vars);
        EXPECT_FALSE(scripted_dialog_answer(env, false, "")) << c.what;
        EXPECT_FALSE(scripted_dialog_answer(env, true, "a.json")) << c.what;
    }
}
