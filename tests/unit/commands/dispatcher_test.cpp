/*
 * Tests the command dispatcher's handling of names and arguments. invoke_handler returns false for
 * a name it does not know and never calls the reply callback. The call helper turns anything other
 * than exactly one answer into a failed reply. The tests cover exact name matching, the wording of
 * argument errors, the rule that rejected secret rows never show their values, and the event that
 * log_to_host emits.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

#include "fake_host.h"

namespace {

using namespace tavrin;
using namespace tavrin::testing;
using nlohmann::json;

TEST(Dispatcher, NamesMatchExactly) {
    TempConfig cfg;
    AppState state(cfg.dir);
    FakeHost host;
    // A near miss in case, a trailing space, camel case, an empty name and an unknown name are all
    // rejected.
    for (std::string name : {"Get_shortcuts", "get_shortcuts ", "getShortcuts", "", "nope"}) {
        bool answered = false;
        EXPECT_FALSE(invoke_handler(state, host, name, json::object(), [&](Reply) { answered = true; })) << name;
        EXPECT_FALSE(answered);
    }
    // Extra keys are ignored; a fresh vault answers with an empty list.
    EXPECT_EQ(call(state, host, "get_shortcuts", json{{"other", 1}}).body, "[]");
}

struct ArgCase {
    std::string command;
    json args;
    std::string error;
};

TEST(Dispatcher, ArgumentErrorsInTableOrder) {
    TempConfig cfg;
    AppState state(cfg.dir);
    FakeHost host;
    // A missing key reads "command X missing required key K"; a wrong type reads "invalid args `K`
    // for command `X`: ..." and then the reason. For example, an id of 5 gives "integer `5`", null
    // gives "unit value", and a two-field row needs both name and value.
    const std::vector<ArgCase> cases{
        {"delete_shortcut", json::object(), "command delete_shortcut missing required key id"},
        {"delete_shortcut", json{{"id", 5}},
         "invalid args `id` for command `delete_shortcut`: invalid type: integer `5`, expected a string"},
        {"delete_shortcut", json{{"id", nullptr}},
         "invalid args `id` for command `delete_shortcut`: invalid type: unit value, expected a string"},
        {"save_shortcut",
         json{{"shortcut", {{"id", "a"}, {"name", "n"}, {"icon", "i"}, {"color", "c"}, {"actionsCount", 0}, {"category", ""}}}},
         "invalid args `shortcut` for command `save_shortcut`: missing field `steps`"},
        {"run_shortcut_step_by_id", json{{"stepId", "step-1"}}, "command run_shortcut_step_by_id missing required key id"},
        {"run_shortcut_step_with_state", json{{"id", "a"}, {"stepId", "s"}, {"runtimeState", nullptr}},
         "invalid args `runtimeState` for command `run_shortcut_step_with_state`: invalid type: unit value, expected struct RuntimeState"},
        {"log_to_host", json{{"level", "info"}, {"message", "m"}}, "command log_to_host missing required key scope"},
        {"log_to_host", json{{"level", 1}, {"scope", "s"}, {"message", "m"}},
         "invalid args `level` for command `log_to_host`: invalid type: integer `1`, expected a string"},
        {"rename_vault_folder", json{{"newName", "x"}}, "command rename_vault_folder missing required key oldName"},
        {"save_secure_variables", json{{"variables", json::object()}},
         "invalid args `variables` for command `save_secure_variables`: invalid type: map, expected a sequence"},
        {"save_secure_variables", json{{"variables", json::parse(R"([["A"]])")}},
         "invalid args `variables` for command `save_secure_variables`: invalid length 1, expected struct SecureVariableInput with 2 elements"},
        {"save_secure_variables", json{{"variables", json::parse(R"([{"name":"A"}])")}},
         "invalid args `variables` for command `save_secure_variables`: missing field `value`"},
    };
    for (const auto& c : cases) {
        Reply r = call(state, host, c.command, c.args);
        EXPECT_FALSE(r.ok) << c.command;
        EXPECT_EQ(r.body, c.error) << c.args.dump();
    }
    // Failed argument checks emit no events to the host.
    EXPECT_TRUE(host.events.empty());
}

TEST(Dispatcher, MistypedSecretRowsNeverEchoTheirContent) {
    TempConfig cfg;
    AppState state(cfg.dir);
    FakeHost host;
    // Each row has the wrong shape in a different way: a bare string, a non-string value, a
    // three-element pair, or an object value. The error may describe the shape but must never
    // include the content.
    for (const char* rows : {R"(["sk-secret-1"])", R"([{"name":"A","value":271828}])", R"([["A",271828]])",
                             R"("sk-secret-1")", R"([["A","sk-secret-1","x"]])", R"([{"name":"A","value":{"k":"sk-secret-1"}}])"}) {
        Reply r = call(state, host, "save_secure_variables", json{{"variables", json::parse(rows)}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.body.find("sk-secret"), std::string::npos) << r.body;
        EXPECT_EQ(r.body.find("271828"), std::string::npos) << r.body;
    }
}

TEST(LogToHost, SendsSortedPayloadAndRepliesNull) {
    TempConfig cfg;
    AppState state(cfg.dir);
    FakeHost host;
    // The arguments are deliberately out of order, and the message has padding that must survive.
    Reply r = call(state, host, "log_to_host", json{{"scope", "page"}, {"message", " x "}, {"level", "fatal"}});
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.body, "null");
    // ASSERT stops the test here, so the index 0 reads below never go past the end.
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].first, "console-log");
    // The payload keys come out sorted alphabetically whatever order the arguments arrived in, and
    // the level "fatal" is passed through as given.
    EXPECT_EQ(host.events[0].second, R"({"level":"fatal","message":" x ","scope":"page"})");
}

}  // namespace
