/*
 * Tests the bridge between the app's page and the host. It covers which page may send, how message
 * JSON is parsed into kind, id, cmd and args, and how replies are wrapped as ok or err envelopes.
 * It also covers how dispatch_command_call submits each call to a scheduler with exactly one
 * answer, and how plugin_call answers built-in commands from a HostConfig's per-window grants.
 * CallRecord stands in for scheduler and sender, running each task inline so every answer is
 * recorded before dispatch returns.
 */
#include <cerrno>
#include <functional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/version.h"
#include "host/bridge_protocol.h"

using namespace tavrin;
using nlohmann::json;

namespace {

// Only the tavrin scheme with host exactly localhost followed by a path is accepted, with any
// query or fragment after it; null, a missing path, a longer host, another scheme or an upper-case
// scheme all get the same refusal.
TEST(BridgeSender, OnlyTheAppsOwnPageMaySend) {
    const struct {
        const char* uri;
        bool accepted;
    } cases[] = {
        {"tavrin://localhost/index.html", true},
        {"tavrin://localhost/", true},
        {"tavrin://localhost/editor.html?x#y", true},
        {nullptr, false},
        {"", false},
        {"about:blank", false},
        {"tavrin://localhost", false},
        {"tavrin://localhost.evil/index.html", false},
        {"https://localhost/index.html", false},
        {"asset://localhost/%2Fhome", false},
        {"TAVRIN://localhost/index.html", false},
    };
    for (const auto& c : cases) {
        const Status s = check_sender(c.uri);
        EXPECT_EQ(s.ok(), c.accepted) << (c.uri ? c.uri : "(no page)");
        if (!c.accepted) {
            EXPECT_EQ(s.error(), "messages are accepted only from the app's page");
        }
    }
}

// A ready message ignores cmd whatever its type. Missing args become an empty object, while args
// that are present are kept even as an array or null, and plugin accepts an empty cmd.
TEST(BridgeMessage, ValidMessages) {
    const struct {
        const char* text;
        MessageKind kind;
        const char* id;
        const char* cmd;
        json args;
    } cases[] = {
        {R"({"kind":"ready"})", MessageKind::ready, "", "", nullptr},
        {R"({"kind":"ready","cmd":5})", MessageKind::ready, "", "", nullptr},
        {R"({"kind":"invoke","id":"p-1","cmd":"get_shortcuts","args":{"a":1}})", MessageKind::invoke, "p-1",
         "get_shortcuts", {{"a", 1}}},
        {R"({"kind":"invoke","id":"p-2","cmd":"get_shortcuts"})", MessageKind::invoke, "p-2", "get_shortcuts",
         json::object()},
        // Kept as sent: the call itself refuses arguments that are no object.
        {R"({"kind":"invoke","id":"p-3","cmd":"x","args":[1]})", MessageKind::invoke, "p-3", "x", json::array({1})},
        {R"({"kind":"invoke","id":"p-4","cmd":"x","args":null})", MessageKind::invoke, "p-4", "x", nullptr},
        {R"({"kind":"plugin","id":"p-5","cmd":"app:version","args":{}})", MessageKind::plugin, "p-5", "app:version",
         json::object()},
        {R"({"cmd":"","id":"p-6","kind":"plugin"})", MessageKind::plugin, "p-6", "", json::object()},
    };
    for (const auto& c : cases) {
        auto m = parse_bridge_message(c.text);
        ASSERT_TRUE(m.ok()) << c.text;
        EXPECT_EQ(m->kind, c.kind) << c.text;
        EXPECT_EQ(m->id, c.id) << c.text;
        EXPECT_EQ(m->cmd, c.cmd) << c.text;
        EXPECT_EQ(m->args, c.args) << c.text;
    }
}

// A refusal says what was wrong with the message.
TEST(BridgeMessage, InvalidMessagesAreRefusedWithTheReason) {
    // Every reason follows the "invalid bridge message: " prefix. kind must be text first; cmd and
    // a non-empty id are required only for invoke and plugin, other kind names are refused as
    // unknown, and the name match is exact and case-sensitive.
    const struct {
        const char* text;
        const char* why;
    } cases[] = {
        {"", "not JSON (at byte 1)"},
        {"not json", "not JSON (at byte 2)"},
        {"{", "not JSON (at byte 2)"},
        {"[]", "not a JSON object"},
        {"\"ready\"", "not a JSON object"},
        {"null", "not a JSON object"},
        {"{}", "no `kind` text"},
        {R"({"kind":1})", "no `kind` text"},
        {R"({"kind":null,"cmd":"x"})", "no `kind` text"},
        {R"({"kind":"invoke","id":"p"})", "no `cmd` text"},
        {R"({"kind":"invoke","cmd":1,"id":"p"})", "no `cmd` text"},
        {R"({"kind":"plugin","cmd":null,"id":"p"})", "no `cmd` text"},
        {R"({"kind":"invoke","cmd":"x"})", "no call `id` text"},
        {R"({"kind":"invoke","cmd":"x","id":7})", "no call `id` text"},
        {R"({"kind":"plugin","cmd":"x","id":""})", "no call `id` text"},
        {R"({"kind":"Invoke","cmd":"x","id":"p"})", R"(unknown kind "Invoke")"},
        {R"({"kind":"other","cmd":"x"})", R"(unknown kind "other")"},
        {R"({"kind":"ready "})", R"(unknown kind "ready ")"},
    };
    for (const auto& c : cases) {
        auto m = parse_bridge_message(c.text);
        ASSERT_FALSE(m.ok()) << c.text;
        EXPECT_EQ(m.error(), std::string("invalid bridge message: ") + c.why) << c.text;
    }
}

// JSON.stringify writes a lone surrogate (half an emoji) as an escape no UTF-8
// text can hold; it reads as U+FFFD, while pairs and other escapes stay.
TEST(BridgeMessage, LoneSurrogatesReadAsReplacementCharacters) {
    // Each name is put inside an invoke message's args and read back. A high surrogate followed by
    // another high one leaves only the first alone, and a low before a high never pairs. An
    // escaped backslash makes the following u literal, while a third backslash starts a real
    // escape again.
    const struct {
        const char* sent;
        const char* read;  // the name's UTF-8
    } cases[] = {
        {R"(a\ud83d)", "a\xef\xbf\xbd"},
        {R"(\ude00b)", "\xef\xbf\xbd" "b"},
        {R"(\uD83D\uDE00)", "\xf0\x9f\x98\x80"},
        {R"(\ud83d\ud83d\ude00)", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
        {R"(\ude00\ud83d)", "\xef\xbf\xbd\xef\xbf\xbd"},
        {R"(\ud83dx\ude00)", "\xef\xbf\xbdx\xef\xbf\xbd"},
        {R"(\\ud83d)", "\\ud83d"},  // an escaped backslash, then plain letters
        {R"(\\\ud83d)", "\\\xef\xbf\xbd"},
        {R"(\u00e9\n\"\ud83d)", "\xc3\xa9\n\"\xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        const std::string text = std::string(R"({"kind":"invoke","id":"p","cmd":"save_shortcut","args":{"name":")") +
                                 c.sent + R"("}})";
        auto m = parse_bridge_message(text);
        ASSERT_TRUE(m.ok()) << c.sent << ": " << m.error();
        EXPECT_EQ(m->args.at("name").get<std::string>(), c.read) << c.sent;
    }
    // A lone surrogate in a key or the id reads the same way.
    auto m = parse_bridge_message(R"({"kind":"invoke","id":"p\udc00","cmd":"x","args":{"\ud800":1}})");
    ASSERT_TRUE(m.ok()) << m.error();
    EXPECT_EQ(m->id, "p\xef\xbf\xbd");
    EXPECT_TRUE(m->args.contains("\xef\xbf\xbd"));
}

// ok_envelope embeds its argument as already-serialised JSON. err_envelope and
// dialog_answer_envelope escape plain text as a JSON string, turning invalid UTF-8 bytes into
// U+FFFD. reply_envelope picks ok or err from the Reply's flag, and an empty optional path answers
// null.
TEST(BridgeEnvelopes, EachForm) {
    const struct {
        std::string got, want;
    } cases[] = {
        {ok_envelope("null"), R"({"ok":null})"},
        {ok_envelope(R"([{"a":1}])"), R"({"ok":[{"a":1}]})"},
        {err_envelope("no dialog service"), R"({"err":"no dialog service"})"},
        {err_envelope("a \"q\"\n\\"), R"({"err":"a \"q\"\n\\"})"},
        {err_envelope("bad \xff byte"), "{\"err\":\"bad \xef\xbf\xbd byte\"}"},
        {reply_envelope({true, "\"text\""}), R"({"ok":"text"})"},
        {reply_envelope({false, "failed"}), R"({"err":"failed"})"},
        {dialog_answer_envelope(std::nullopt), R"({"ok":null})"},
        {dialog_answer_envelope("/home/u/My \"Vault\""), R"({"ok":"/home/u/My \"Vault\""})"},
        {dialog_answer_envelope("/tmp/\xc3"), "{\"ok\":\"/tmp/\xef\xbf\xbd\"}"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Runs the call's task inline and keeps what happened.
struct CallRecord {
    // One entry per task handed to the scheduler; stays empty when the dispatcher answers without
    // submitting.
    std::vector<CallKind> kinds;  // per submitted task
    std::vector<std::string> sent;
    // When set, the kind is still recorded but the task never runs and EAGAIN is returned, so the
    // dispatcher must answer the refusal itself.
    bool refuse_threads = false;

    // Tasks run inline on the calling thread, so the call's answer is already in sent when
    // dispatch returns.
    void dispatch(const std::string& cmd, json args, CommandCall call) {
        dispatch_command_call(
            cmd, std::move(args), std::move(call),
            [this](CallKind kind, std::function<void()> task) -> Status {
                kinds.push_back(kind);
                if (refuse_threads) return fail("cannot start a thread", EAGAIN);
                task();
                return {};
            },
            [this](std::string envelope) { sent.push_back(std::move(envelope)); });
    }
};

// The reply is captured by value so the callable outlives its argument; returning true marks the
// command as known.
CommandCall answering(Reply reply) {
    return [reply](std::string_view, const json&, const Responder& respond) {
        respond(reply);
        return true;
    };
}

// Each call goes to the scheduler as its command's kind (the table's own test is Commands.EachCommandHasItsKind).
TEST(BridgeCommandCall, EachCommandIsSubmittedAsItsKind) {
    using enum CallKind;
    // Names the scheduler does not know are still submitted, as parallel; the answer comes from
    // the call itself.
    const struct {
        const char* cmd;
        CallKind kind;
    } cases[] = {
        {"get_shortcuts", serial},         {"save_shortcut", serial},     {"list_folders", parallel},
        {"rename_vault_folder", at_start}, {"choose_vault_dir", at_change}, {"no_such_command", parallel},
    };
    for (const auto& c : cases) {
        CallRecord r;
        r.dispatch(c.cmd, json::object(), answering({true, "null"}));
        ASSERT_EQ(r.kinds.size(), 1u) << c.cmd;
        EXPECT_EQ(r.kinds[0], c.kind) << c.cmd;
        EXPECT_EQ(r.sent, std::vector<std::string>{R"({"ok":null})"}) << c.cmd;
    }
}

// One envelope whatever happens. Non-object args and an empty CommandCall are answered before
// anything is submitted. After submission, false means not found and silence gives its own error.
// A second answer is dropped, and an exception adds its what() after "failed:". A thrown
// non-exception gives the bare failure, an answer before a throw wins, and a refused thread gets
// its own message.
TEST(BridgeCommandCall, EveryOutcomeAnswersOnce) {
    const CommandCall unknown = [](std::string_view, const json&, const Responder&) { return false; };
    const CommandCall silent = [](std::string_view, const json&, const Responder&) { return true; };
    const CommandCall twice = [](std::string_view, const json&, const Responder& respond) {
        respond({true, "1"});
        respond({true, "2"});
        return true;
    };
    const CommandCall throws = [](std::string_view, const json&, const Responder&) -> bool {
        throw std::runtime_error("boom");
    };
    const CommandCall throws_other = [](std::string_view, const json&, const Responder&) -> bool { throw 7; };
    const CommandCall answers_then_throws = [](std::string_view, const json&, const Responder& respond) -> bool {
        respond({false, "first"});
        throw std::runtime_error("late");
    };
    const struct {
        const char* name;
        json args;
        CommandCall call;
        bool refuse_threads;
        std::size_t submitted;
        std::string envelope;
    } cases[] = {
        {"answered", json::object(), answering({true, "[1]"}), false, 1, R"({"ok":[1]})"},
        {"error reply", json::object(), answering({false, "bad"}), false, 1, R"({"err":"bad"})"},
        {"args an array", json::array(), answering({true, "null"}), false, 0,
         R"({"err":"command x expects an object of arguments"})"},
        {"args null", nullptr, answering({true, "null"}), false, 0,
         R"({"err":"command x expects an object of arguments"})"},
        {"no back end", json::object(), CommandCall{}, false, 0, R"({"err":"command x not found"})"},
        {"unknown name", json::object(), unknown, false, 1, R"({"err":"command x not found"})"},
        {"no answer", json::object(), silent, false, 1, R"({"err":"command x gave no answer"})"},
        {"two answers", json::object(), twice, false, 1, R"({"ok":1})"},
        {"throws", json::object(), throws, false, 1, R"({"err":"command x failed: boom"})"},
        {"throws a non-exception", json::object(), throws_other, false, 1, R"({"err":"command x failed"})"},
        {"answers then throws", json::object(), answers_then_throws, false, 1, R"({"err":"first"})"},
        {"no thread", json::object(), answering({true, "null"}), true, 1,
         R"({"err":"command x failed: no thread to run it"})"},
    };
    for (const auto& c : cases) {
        CallRecord r;
        r.refuse_threads = c.refuse_threads;
        r.dispatch("x", c.args, c.call);
        EXPECT_EQ(r.kinds.size(), c.submitted) << c.name;
        EXPECT_EQ(r.sent, std::vector<std::string>{c.envelope}) << c.name;
    }
}

TEST(BridgeCommandCall, TheCommandGetsItsNameAndArguments) {
    std::string seen_cmd;
    json seen_args;
    CallRecord r;
    r.dispatch("log_to_host", json{{"level", "info"}},
               [&](std::string_view cmd, const json& args, const Responder& respond) {
                   seen_cmd = cmd;
                   seen_args = args;
                   respond({true, "null"});
                   return true;
               });
    EXPECT_EQ(seen_cmd, "log_to_host");
    EXPECT_EQ(seen_args, json({{"level", "info"}}));
}

// main gets the given commands and other only app:version; the fixed version gives app:version a
// known answer.
HostConfig config_granting(std::set<std::string> commands) {
    HostConfig config;
    config.version = "9.8.7";
    config.window.label = "main";
    config.permissions["main"] = std::move(commands);
    config.permissions["other"] = {"app:version"};
    return config;
}

// Immediate answers come back as an envelope string. A command must be granted to the window and
// be one the host knows, in exact case. Listen and unlisten need a string event name, and without
// the dialog service dialog:open returns an error envelope.
TEST(BridgePlugin, AnswersNowWhenNoDialogIsNeeded) {
    const HostConfig all = config_granting({"app:version", "event:listen", "event:unlisten", "dialog:open", "x:y"});
    const HostConfig none = config_granting({});
    const struct {
        const HostConfig& config;
        bool dialogs;
        const char* cmd;
        json args;
        std::string envelope;
    } cases[] = {
        {all, true, "app:version", json::object(), R"({"ok":"9.8.7"})"},
        {none, true, "app:version", json::object(), R"({"err":"app:version not allowed on window main"})"},
        {all, true, "event:listen", {{"event", "console-log"}}, R"({"ok":null})"},
        {all, true, "event:unlisten", {{"event", "vault-changed"}}, R"({"ok":null})"},
        {all, true, "event:listen", json::object(), R"({"err":"event:listen needs an event name"})"},
        {all, true, "event:unlisten", {{"event", 1}}, R"({"err":"event:unlisten needs an event name"})"},
        {all, true, "event:listen", json::array(), R"({"err":"event:listen needs an event name"})"},
        {none, true, "event:listen", {{"event", "e"}}, R"({"err":"event:listen not allowed on window main"})"},
        {all, false, "dialog:open", json::object(), R"({"err":"no dialog service"})"},
        {none, true, "dialog:open", json::object(), R"({"err":"dialog:open not allowed on window main"})"},
        // Granted but not one of the host's commands.
        {all, true, "x:y", json::object(), R"({"err":"x:y not allowed on window main"})"},
        {all, true, "App:version", json::object(), R"({"err":"App:version not allowed on window main"})"},
    };
    for (const auto& c : cases) {
        const PluginOutcome out = plugin_call(c.config, c.dialogs, c.cmd, c.args);
        ASSERT_TRUE(std::holds_alternative<std::string>(out)) << c.cmd << " " << c.args.dump();
        EXPECT_EQ(std::get<std::string>(out), c.envelope) << c.cmd << " " << c.args.dump();
    }
}

// The page, the MCP server and the modules must all report one version: the
// embedded configuration carries its own copy.
TEST(BridgePlugin, AppVersionIsTheProgramVersion) {
    // The embedded configuration's version must equal kVersion, so the two have to change
    // together.
    const auto config = build_host_config();
    ASSERT_TRUE(config) << config.error();
    const PluginOutcome out = plugin_call(*config, true, "app:version", json::object());
    ASSERT_TRUE(std::holds_alternative<std::string>(out));
    EXPECT_EQ(std::get<std::string>(out), std::string("{\"ok\":\"") + kVersion + "\"}");
}

// directory switches to a folder picker titled "Select Folder" only when exactly true. title and
// defaultPath are taken only when strings, and null or array args give the defaults.
TEST(BridgePlugin, DialogOpenOptions) {
    const HostConfig config = config_granting({"dialog:open"});
    const struct {
        json args;
        OpenDialog dialog;
    } cases[] = {
        {json::object(), {false, "Open", std::nullopt}},
        {nullptr, {false, "Open", std::nullopt}},
        {json::array({true}), {false, "Open", std::nullopt}},
        {{{"directory", true}}, {true, "Select Folder", std::nullopt}},
        {{{"directory", false}}, {false, "Open", std::nullopt}},
        {{{"directory", 1}}, {false, "Open", std::nullopt}},
        {{{"directory", true}, {"title", "Pick the vault"}}, {true, "Pick the vault", std::nullopt}},
        {{{"title", 5}, {"defaultPath", "/home/u"}}, {false, "Open", "/home/u"}},
        {{{"defaultPath", nullptr}}, {false, "Open", std::nullopt}},
    };
    for (const auto& c : cases) {
        const PluginOutcome out = plugin_call(config, true, "dialog:open", c.args);
        ASSERT_TRUE(std::holds_alternative<OpenDialog>(out)) << c.args.dump();
        EXPECT_EQ(std::get<OpenDialog>(out), c.dialog) << c.args.dump();
    }
}

}  // namespace
