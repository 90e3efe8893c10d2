/*
 * Tests the web steps, first the pure helpers and then whole steps run against a LoopbackServer
 * that records every request. The helpers are URL joining, reply-text extraction, error-body
 * truncation and secret masking. The WebStepTest fixture fills value and parameter placeholders as
 * the dispatcher would, then calls run_web_step, which returns nothing for types it does not own.
 * run_ok and run_error hold the shared contract: success sets both the result output and
 * state.output, while failure gives a message and no output and leaves state.output as it was.
 * Replacing services.http_client with no_client shows which failures happen before any client is
 * built.
 */
#include "engine/web_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/json.h"
#include "engine/loopback_server.h"
#include "engine/placeholders.h"
#include "engine_test_util.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::late_reply;
using test_support::raw_reply;
using test_support::text_reply;

// Parses a reply fixture with the project json wrapper. Invalid text flags a test failure and
// returns a null json instead of crashing the test.
nlohmann::json parse(const std::string& text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v) << text;
    return v ? *v : nlohmann::json();
}

TEST(ComposeModelUrl, JoinsBaseAndEndpoint) {
    struct Case {
        const char* base;
        const char* endpoint;
        const char* url;
    };
    const std::vector<Case> cases = {
        {"http://h:1", "/v1/chat/completions", "http://h:1/v1/chat/completions"},
        {"http://h:1///", "api/chat", "http://h:1/api/chat"},
        {"  http://h:1/ ", " /v1 ", "http://h:1/v1"},
        {"http://ignored", "https://other.example/v1", "https://other.example/v1"},
        {"http://ignored", "  http://full/x  ", "http://full/x"},
        {"http://h", "HTTPS://x", "http://h/HTTPS://x"},
        {"http://h/", "", "http://h/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compose_model_url(c.base, c.endpoint), c.url) << c.base << " + " << c.endpoint;
    }
}

// Only string content of choices[i].message.content is kept. Non-object choices or messages,
// non-string content and blank strings are skipped, and the rest are joined untrimmed with "\n". A
// reply that is not an object with a choices array yields nullopt.
TEST(ExtractChatText, JoinsNonBlankContents) {
    struct Case {
        const char* reply;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {R"({"choices":[{"message":{"content":"Hello"}}]})", "Hello"},
        {R"({"choices":[{"message":{"content":" a "}},{"message":{"content":"b"}}]})", " a \nb"},
        {R"({"choices":[1,{"message":"x"},{"message":{"content":7}},{"message":{"content":"ok"}}]})",
         "ok"},
        {R"({"choices":[{"message":{"content":""}},{"message":{"content":" \n\t"}}]})", std::nullopt},
        {R"({"choices":[]})", std::nullopt},
        {R"({"choices":{"message":{"content":"x"}}})", std::nullopt},
        {R"({"output_text":"x"})", std::nullopt},
        {R"([{"message":{"content":"x"}}])", std::nullopt},
        {R"("x")", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_chat_text(parse(c.reply)), c.text) << c.reply;
}

// A non-blank string output_text is returned as it stands. Otherwise every
// output[i].content[j].text string is gathered in order, skipping non-objects, non-strings and
// blanks, and the texts are joined with "\n".
TEST(ExtractOpenAiText, OutputTextFirstThenOutputParts) {
    struct Case {
        const char* reply;
        std::optional<std::string> text;
    };
    const std::vector<Case> cases = {
        {R"({"output_text":" direct ","output":[{"content":[{"text":"part"}]}]})", " direct "},
        {R"({"output_text":"  ","output":[{"content":[{"text":"one"},{"text":"two"}]}]})",
         "one\ntwo"},
        {R"({"output_text":5,"output":[{"content":[{"text":"a"}]},{"content":[{"text":"b"}]}]})",
         "a\nb"},
        {R"({"output":[3,{"content":"x"},{"content":[7,{"text":1},{"text":" "},{"text":"c"}]}]})",
         "c"},
        {R"({"output":[{"content":[{"text":""}]}]})", std::nullopt},
        {R"({"output":{"content":[{"text":"x"}]}})", std::nullopt},
        {R"({})", std::nullopt},
        {R"(["x"])", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_openai_text(parse(c.reply)), c.text) << c.reply;
}

// The cut counts characters, not bytes. Of 501 two-byte characters, the first 500 (1000 bytes) are
// kept and "..." is added, while exactly 500 characters come back unchanged.
TEST(TruncateErrorBody, CutsAfterFiveHundredCharacters) {
    EXPECT_EQ(truncate_error_body(std::string(600, 'x')), std::string(500, 'x') + "...");
    EXPECT_EQ(truncate_error_body(std::string(500, 'x')), std::string(500, 'x'));
    EXPECT_EQ(truncate_error_body(""), "");
    std::string accents;
    for (int i = 0; i < 501; ++i) accents += "\xc3\xa9";
    EXPECT_EQ(truncate_error_body(accents), accents.substr(0, 1000) + "...");
}

// The builders put the service name in front and pass the parser's detail through word for word.
TEST(WebStepMessages, Builders) {
    EXPECT_EQ(chat_invalid_json_error("trailing characters at line 1 column 3"),
              "Nimbra returned invalid JSON: trailing characters at line 1 column 3");
    EXPECT_EQ(chat_no_text_error(), "Nimbra response did not include text output");
    EXPECT_EQ(openai_invalid_json_error("expected value at line 1 column 1"),
              "OpenAI returned invalid JSON: expected value at line 1 column 1");
    EXPECT_EQ(openai_no_text_error(), "OpenAI response did not include text output");
}

// Both the stored key and its trimmed form are masked wherever they occur, each as eight
// asterisks. With " sk-2 " stored, the padded text and the bare "sk-2" are both masked.
TEST(MaskSecret, EveryOccurrenceStoredOrTrimmed) {
    EXPECT_EQ(mask_secret("key sk-1 and sk-1!", "sk-1"), "key ******** and ********!");
    EXPECT_EQ(mask_secret("bad ' sk-2 ' / sk-2", " sk-2 "), "bad '********' / ********");
    EXPECT_EQ(mask_secret("nothing here", "sk-3"), "nothing here");
}

// Runs one step the way the dispatcher does: value and parameter filled first.
class WebStepTest : public ::testing::Test {
protected:
    // Three-second limits keep the failing cases short. The OpenAI base points at the loopback
    // server, so openai steps reach it without an endpoint param.
    WebStepTest() {
        services.web.web_request_limit = 3s;
        services.web.model_limit = 3s;
        services.web.openai_base_url = server.base();
    }

    // Placeholders are filled from state before the step sees them. A nullopt result means the
    // type is not a web step.
    std::optional<StepResult> run(const ShortcutStep& step) {
        std::optional<std::string> parameter;
        if (step.parameter) parameter = interpolate(*step.parameter, state);
        StepContext ctx{step, interpolate(step.value, state), parameter, state, shortcuts, vault, 0, services};
        return run_web_step(ctx);
    }

    StepResult run_ok(const ShortcutStep& step) {
        auto r = run(step);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, StepStatus::Ok) << r->message.value_or("");
        EXPECT_EQ(r->stepId, step.id);
        EXPECT_EQ(r->type, step.type);
        EXPECT_FALSE(r->message);
        return *r;
    }

    // The output from before the step is kept so the check can prove that a failed step leaves it
    // in place.
    std::string run_error(const ShortcutStep& step) {
        const auto before = state.output;
        auto r = run(step);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, StepStatus::Error);
        EXPECT_FALSE(r->output);
        EXPECT_EQ(state.output, before);
        return r->message.value_or("");
    }

    static ShortcutStep make(std::string type, std::string value = "",
                             std::map<std::string, std::string> params = {},
                             std::optional<std::string> parameter = std::nullopt) {
        ShortcutStep s;
        s.id = "s1";
        s.type = std::move(type);
        s.value = std::move(value);
        s.parameter = std::move(parameter);
        s.params = std::move(params);
        return s;
    }

    // A factory that must not be reached.
    static http::ClientFactory no_client(int& calls) {
        // Counts each build attempt, so a test can tell whether the step got as far as making a
        // client. Its failure text appears after "failed to build http client: ".
        return [&calls](std::chrono::milliseconds) -> Result<std::unique_ptr<http::Client>> {
            ++calls;
            return fail("should not be built");
        };
    }

    LoopbackServer server;
    StepServices services = default_step_services();
    RuntimeState state;
    std::vector<Shortcut> shortcuts;
    std::string vault = "/tmp";
};

// Type matching is exact and case-sensitive: a different case or a trailing space gives no result,
// and nothing reaches the server.
TEST_F(WebStepTest, OtherTypesAreNotOurs) {
    for (const char* type : {"text", "Web-Request", "web-request ", "calculate", "openai"}) {
        EXPECT_FALSE(run(make(type, server.base())).has_value()) << type;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A non-blank params["method"] wins, otherwise the parameter is used. After full Unicode
// upper-casing, only an exact "POST" sends POST. Anything else, including "Post " with its space
// or "PUT", sends GET.
TEST_F(WebStepTest, WebRequestMethodChoice) {
    struct Case {
        std::map<std::string, std::string> params;
        std::optional<std::string> parameter;
        const char* method;
    };
    const std::vector<Case> cases = {
        {{}, std::nullopt, "GET"},
        {{{"method", "post"}}, std::nullopt, "POST"},
        {{{"method", "Post "}}, std::nullopt, "GET"},
        {{{"method", "PUT"}}, std::nullopt, "GET"},
        {{{"method", "po\xc5\xbft"}}, std::nullopt, "POST"},  // long s upper-cases to S
        {{}, "POST", "POST"},
        {{}, "", "GET"},
        {{{"method", "  "}}, "post", "POST"},
        {{{"method", "get"}}, "POST", "GET"},
    };
    for (const auto& c : cases) {
        run_ok(make("web-request", server.base() + "/m", c.params, c.parameter));
        EXPECT_EQ(server.requests().back().method, c.method) << c.parameter.value_or("-");
    }
}

// The url param overrides the step value, and the body goes out as given with no content type. A
// 404 page still counts as success. Its ISO-8859-1 body comes back re-encoded as UTF-8.
TEST_F(WebStepTest, WebRequestSendsTheBodyRawAndReturnsAnyPage) {
    server.set_handler([](const RecordedRequest&) {
        return text_reply(404, "<h1>caf\xe9</h1>", "text/html; charset=iso-8859-1");
    });
    state.output = "prev";
    const auto step = make("web-request", "http://ignored.invalid/",
                           {{"url", server.base() + "/page?q={input}"}, {"body", "raw {input}"}});
    const auto r = run_ok(step);
    EXPECT_EQ(r.output, "<h1>caf\xc3\xa9</h1>");
    EXPECT_EQ(state.output, "<h1>caf\xc3\xa9</h1>");
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, "GET");
    EXPECT_EQ(got.target, "/page?q=prev");
    EXPECT_EQ(got.body, "raw prev");
    EXPECT_FALSE(got.has_header("content-type"));
}

// An empty URL fails before any client is built, so calls stays 0. max_body is a byte cap that a
// 5000-byte reply fails at 4096 and passes at exactly 5000. Restoring saved shows the default cap
// of 64 MiB. A reply later than web_request_limit is reported as a request failure.
TEST_F(WebStepTest, WebRequestFailures) {
    int calls = 0;
    const WebStepSettings saved = services.web;
    const http::ClientFactory real_client = services.http_client;
    services.http_client = no_client(calls);
    EXPECT_EQ(run_error(make("web-request", "  ", {{"url", " "}})), "url is empty");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(run_error(make("web-request", server.base())),
              "failed to build http client: should not be built");
    services.http_client = real_client;

    const std::string down = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
    EXPECT_EQ(run_error(make("web-request", down)).rfind("request failed: Failed to connect", 0), 0u);

    // The reply promises 50 bytes but sends 3, so the read reports 47 remaining.
    server.set_handler([](const RecordedRequest&) { return raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\ncut"); });
    EXPECT_EQ(run_error(make("web-request", server.base())),
              "failed to read response body: transfer closed with 47 bytes remaining to read");

    // A body past the cap is not read on, and the step says which limit it hit.
    server.set_handler([](const RecordedRequest&) { return text_reply(200, std::string(5000, 'x')); });
    services.web.max_body = 4096;
    EXPECT_EQ(run_error(make("web-request", server.base())),
              "failed to read response body: the response body is larger than 4096 bytes");
    EXPECT_EQ(run_error(make("nimbra-response", "Q", {{"baseUrl", server.base()}})),
              "failed to read Nimbra response body: the response body is larger than 4096 bytes");
    services.web.max_body = 5000;
    EXPECT_EQ(run_ok(make("web-request", server.base())).output, std::string(5000, 'x'));
    services.web = saved;
    EXPECT_EQ(services.web.max_body, std::size_t{64} << 20);

    server.set_handler([](const RecordedRequest&) { return late_reply(2s); });
    services.web.web_request_limit = 100ms;
    EXPECT_EQ(run_error(make("web-request", server.base())).rfind("request failed: ", 0), 0u);
}

// Chat steps POST JSON with keys in sorted order. The user message comes from the current output,
// an optional system message goes first, and the model defaults to "llama3". No authorization
// header is sent. A base ending in "//" still gives one slash, and a full-URL endpoint replaces
// the base.
TEST_F(WebStepTest, ChatRequestBodyAddressAndAnswer) {
    server.set_handler([](const RecordedRequest&) {
        return text_reply(
            200, R"({"choices":[{"message":{"content":"Hi there"}},{"message":{"content":"again"}}]})",
            "application/json");
    });
    struct Case {
        const char* type;
        std::map<std::string, std::string> params;
        const char* target;
        const char* body;
    };
    const std::string base = server.base();
    const std::vector<Case> cases = {
        {"nimbra-response", {{"baseUrl", base}}, "/v1/chat/completions",
         R"({"messages":[{"content":"Hi","role":"user"}],"model":"llama3"})"},
        {"nimbra-chat",
         {{"baseUrl", base + "//"}, {"endpoint", "api/chat"}, {"model", "m"}, {"system", "Be \"brief\""}},
         "/api/chat",
         R"({"messages":[{"content":"Be \"brief\"","role":"system"},{"content":"Hi","role":"user"}],"model":"m"})"},
        {"nimbra-chat", {{"baseUrl", "http://ignored.invalid"}, {"endpoint", base + "/full"}},
         "/full", R"({"messages":[{"content":"Hi","role":"user"}],"model":"llama3"})"},
    };
    for (const auto& c : cases) {
        state.output = "Hi";
        const auto r = run_ok(make(c.type, "", c.params));
        EXPECT_EQ(r.output, "Hi there\nagain");
        EXPECT_EQ(state.output, "Hi there\nagain");
        const auto got = server.requests().back();
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.target, c.target);
        EXPECT_EQ(got.body, c.body);
        EXPECT_EQ(got.header("content-type"), "application/json");
        EXPECT_FALSE(got.has_header("authorization"));
    }
}

// A non-blank prompt param wins; it is filled and sent untrimmed, so "{input}" becomes "A", the
// previous answer. Next comes the step value, unless it is "Shortcut Input", which takes the
// current output. A blank value with no current output fails before any request is sent.
TEST_F(WebStepTest, ChatPromptSources) {
    server.set_handler([](const RecordedRequest&) {
        return text_reply(200, R"({"choices":[{"message":{"content":"A"}}]})");
    });
    services.web.nimbra_base_url = server.base();
    state.output = "from input";
    run_ok(make("nimbra-chat", "Shortcut Input"));
    EXPECT_EQ(parse(server.requests().back().body)["messages"][0]["content"], "from input");
    run_ok(make("nimbra-chat", " own value "));
    EXPECT_EQ(parse(server.requests().back().body)["messages"][0]["content"], " own value ");
    run_ok(make("nimbra-chat", "ignored", {{"prompt", " p {input} "}}));
    EXPECT_EQ(parse(server.requests().back().body)["messages"][0]["content"], " p A ");
    const size_t sent = server.requests().size();
    state.output.reset();
    EXPECT_EQ(run_error(make("nimbra-chat", "  ")), "prompt is empty");
    EXPECT_EQ(server.requests().size(), sent);
}

// The connect-failure hint quotes the base exactly as given, spaces included, whether it comes
// from baseUrl or from nimbra_base_url. Non-2xx replies report the status, reason and truncated
// body. Bad JSON, blank text and a short body each get their own message.
TEST_F(WebStepTest, ChatFailures) {
    const std::string down = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
    state.output = "Hi";
    const std::string msg = run_error(make("nimbra-response", "", {{"baseUrl", " " + down + "/ "}}));
    EXPECT_EQ(msg.rfind("Nimbra request failed: Failed to connect", 0), 0u) << msg;
    EXPECT_NE(msg.find(" (is the server running at  " + down + "/ ?)"), std::string::npos) << msg;

    services.web.nimbra_base_url = down;
    EXPECT_NE(run_error(make("nimbra-response")).find("(is the server running at " + down + "?)"),
              std::string::npos);

    struct Case {
        Reply reply;
        std::string message;
    };
    const std::string long_body(600, 'e');
    const std::vector<Case> cases = {
        {text_reply(500, "model crashed"), "Nimbra request failed with 500 Internal Server Error: model crashed"},
        {text_reply(404, ""), "Nimbra request failed with 404 Not Found: "},
        {text_reply(503, long_body),
         "Nimbra request failed with 503 Service Unavailable: " + std::string(500, 'e') + "..."},
        {text_reply(200, "not json"), "Nimbra returned invalid JSON: expected ident at line 1 column 2"},
        {text_reply(200, R"({"choices":[{"message":{"content":"  "}}]})"),
         "Nimbra response did not include text output"},
        {raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n{"),
         "failed to read Nimbra response body: transfer closed with 9 bytes remaining to read"},
    };
    services.web.nimbra_base_url = server.base();
    for (const auto& c : cases) {
        server.set_handler([&](const RecordedRequest&) { return c.reply; });
        EXPECT_EQ(run_error(make("nimbra-chat")), c.message);
    }

    // A client-factory failure is reported with the same text as in web-request, once the prompt
    // has been found.
    int calls = 0;
    services.http_client = no_client(calls);
    EXPECT_EQ(run_error(make("nimbra-chat")), "failed to build http client: should not be built");
}

// The key is read only from secureVariables, under OPENAI_API_KEY or a trimmed apiKeyVariable
// name, and a blank value counts as missing. Of these rows, only the MY_KEY row passes both the
// key check and the prompt check, so the factory is reached exactly once.
TEST_F(WebStepTest, OpenAiKeyLookup) {
    int calls = 0;
    services.http_client = no_client(calls);
    struct Case {
        SecureVariables secure;
        std::map<std::string, std::string> params;
        std::string value;
        std::string message;
    };
    // The key is checked first, even before a blank prompt.
    const std::vector<Case> cases = {
        {{}, {}, "", "secure variable 'OPENAI_API_KEY' is missing; add it in Settings"},
        {{{"OPENAI_API_KEY", " \t "}}, {}, "Q",
         "secure variable 'OPENAI_API_KEY' is missing; add it in Settings"},
        {{{"OPENAI_API_KEY", "sk"}}, {{"apiKeyVariable", " MY_KEY "}}, "Q",
         "secure variable 'MY_KEY' is missing; add it in Settings"},
        {{{"MY_KEY", "sk"}}, {{"apiKeyVariable", " MY_KEY "}}, "Q",
         "failed to build http client: should not be built"},
        {{{"OPENAI_API_KEY", "sk"}}, {{"prompt", " "}}, "", "prompt is empty"},
    };
    // An ordinary variable with the key's name is ignored, so every missing-key row still fails.
    state.variables["OPENAI_API_KEY"] = "not a secret";  // ordinary variables never count
    for (const auto& c : cases) {
        state.secureVariables = c.secure;
        EXPECT_EQ(run_error(make("openai-response", c.value, c.params)), c.message);
    }
    EXPECT_EQ(calls, 1);
}

// The body holds input and model, with model defaulting to "gpt-4.1-mini". It goes to base plus
// "/v1/responses" unless endpoint overrides it. The key follows "Bearer " untrimmed, even though
// the missing-key check trims it. An empty output_text falls back to the output parts.
TEST_F(WebStepTest, OpenAiRequestAndAnswer) {
    server.set_handler([](const RecordedRequest&) {
        return text_reply(200, R"({"output_text":"","output":[{"content":[{"text":"one"},{"text":"two"}]}]})",
                          "application/json");
    });
    state.secureVariables["OPENAI_API_KEY"] = " sk-live\t ";
    const auto r = run_ok(make("openai-response", "Question?", {{"model", "gpt-x"}}));
    EXPECT_EQ(r.output, "one\ntwo");
    EXPECT_EQ(state.output, "one\ntwo");
    const auto got = server.requests().back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.target, "/v1/responses");
    EXPECT_EQ(got.body, R"({"input":"Question?","model":"gpt-x"})");
    EXPECT_EQ(got.header("content-type"), "application/json");
    EXPECT_EQ(got.header("authorization"), "Bearer  sk-live\t ");

    run_ok(make("openai-response", "", {{"endpoint", server.base() + "/custom"}, {"prompt", "P"}}));
    EXPECT_EQ(server.requests().back().target, "/custom");
    EXPECT_EQ(server.requests().back().body, R"({"input":"P","model":"gpt-4.1-mini"})");
}

// Masking covers both error bodies and successful output. In the third case, 495 dots plus the
// 9-character key are cut at 500, leaving 5 key characters, and those show as 5 asterisks. The
// failed run also leaves the earlier output in state. A key with control characters and a
// plain-http non-loopback endpoint are both refused without sending anything.
TEST_F(WebStepTest, OpenAiNeverShowsTheKey) {
    state.secureVariables["OPENAI_API_KEY"] = "sk-secret";
    server.set_handler([](const RecordedRequest& req) {
        return text_reply(401, "Incorrect API key provided: " + req.header("authorization").substr(7));
    });
    EXPECT_EQ(run_error(make("openai-response", "Q")),
              "OpenAI request failed with 401 Unauthorized: Incorrect API key provided: ********");

    server.set_handler([](const RecordedRequest& req) {
        return text_reply(200, R"({"output_text":"your key is )" + req.header("authorization").substr(7) + "\"}");
    });
    EXPECT_EQ(run_ok(make("openai-response", "Q")).output, "your key is ********");

    // A key that straddles the 500-character cut of an error body shows nothing.
    server.set_handler([](const RecordedRequest& req) {
        return text_reply(400, std::string(495, '.') + req.header("authorization").substr(7));
    });
    EXPECT_EQ(run_error(make("openai-response", "Q")),
              "OpenAI request failed with 400 Bad Request: " + std::string(495, '.') + "*****...");
    EXPECT_EQ(state.output, "your key is ********");

    const size_t sent = server.requests().size();
    state.secureVariables["OPENAI_API_KEY"] = "sk\r\nX-Injected: yes";
    EXPECT_EQ(run_error(make("openai-response", "Q")),
              "OpenAI request failed: invalid Authorization header: the value contains a control "
              "character");
    state.secureVariables["OPENAI_API_KEY"] = "sk-secret";
    EXPECT_EQ(run_error(make("openai-response", "Q", {{"endpoint", "http://api.example.com/v1/responses"}})),
              "OpenAI request failed: refusing to send the API key to "
              "http://api.example.com/v1/responses: it goes over https only (plain http only to a "
              "loopback address)");
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(WebStepTest, OpenAiFailures) {
    state.secureVariables["OPENAI_API_KEY"] = "sk";
    struct Case {
        Reply reply;
        std::string message;
    };
    // Each reply kind maps to its own message: a non-2xx status with body, trailing JSON
    // characters, and text parts that are only blank.
    const std::vector<Case> cases = {
        {text_reply(429, "slow down"), "OpenAI request failed with 429 Too Many Requests: slow down"},
        {text_reply(200, "{\"a\":1} x"), "OpenAI returned invalid JSON: trailing characters at line 1 column 9"},
        {text_reply(200, R"({"output":[{"content":[{"text":" "}]}]})"),
         "OpenAI response did not include text output"},
    };
    for (const auto& c : cases) {
        server.set_handler([&](const RecordedRequest&) { return c.reply; });
        EXPECT_EQ(run_error(make("openai-response", "Q")), c.message);
    }
    // A closed port on the base URL gives a connect failure that starts with "OpenAI request
    // failed: ".
    services.web.openai_base_url = "http://127.0.0.1:" + std::to_string(test_support::closed_port());
    EXPECT_EQ(run_error(make("openai-response", "Q")).rfind("OpenAI request failed: Failed to connect", 0),
              0u);
}

}  // namespace
}  // namespace tavrin

namespace tavrin {
namespace {

// Through the engine's own entry: the value is filled before the request.
TEST(WebStepDispatch, ExecuteStepRunsAWebRequest) {
    // The handler echoes the request target. "got /x" therefore proves that execute_step filled
    // "{host}" from state.variables before sending, and that the answer became the output.
    test_support::LoopbackServer server(
        [](const test_support::RecordedRequest& req) { return test_support::text_reply(200, "got " + req.target); });
    RuntimeState state;
    state.variables["host"] = server.base();
    ShortcutStep step;
    step.id = "w";
    step.type = "web-request";
    step.value = "{host}/x";
    const auto result = execute_step(step, state, {}, "/tmp", 0, test::real_services());
    EXPECT_EQ(result, (StepResult{"w", "web-request", StepStatus::Ok, "got /x", std::nullopt}));
    EXPECT_EQ(state.output, "got /x");
}

}  // namespace
}  // namespace tavrin
