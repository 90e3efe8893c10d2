/*
 * Checks the MCP server's line transport. handle_mcp_line turns one input line into at most one
 * reply line. serve_mcp reads lines from one descriptor and writes those replies to another.
 * Expected replies are exact strings built by result_line, error_line and parse_error around fixed
 * initialize and tools/list payloads, so any change in key order, spacing or message wording fails
 * a case. The McpTransport fixture gives each test a fresh temporary vault. Parameterised suites
 * cover single lines and stream framing, and standalone tests cover pipes, a closed output, FIFO
 * settings and an unreadable input.
 */
#include <csignal>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "actions/catalogue.h"
#include "engine/step_services.h"
#include "mcp/server.h"
#include "mcp/tool_list.h"
#include "test_support.h"

namespace tavrin {
namespace {

// Built once at namespace scope and passed unchanged to every handle_mcp_line and serve_mcp call
// below.
const StepServices kServices = default_step_services();

using testing::TempDir;

// The exact result expected from initialize, with keys in sorted order; the first test shows it
// does not depend on the protocolVersion the client sends.
const char* const kInitializeResult =
    R"({"capabilities":{"tools":{}},"protocolVersion":"2024-11-05","serverInfo":{"name":"tavrin-mcp","version":"0.1.0"}})";

// Opens the tools array but leaves off the closing "]}", so a caller can either close it directly
// (read-only) or append "," and kWritingTools first (read-write); it holds four tools, matching
// the size check in ToolListsInBothModes.
const char* const kReadOnlyTools =
    R"JSON({"tools":[)JSON"
    R"JSON({"description":"List all saved shortcuts, showing their id, name, category, description, and action count.","inputSchema":{"properties":{"category":{"description":"Optional category filter to list only shortcuts in a specific category","type":"string"}},"type":"object"},"name":"list_shortcuts"},)JSON"
    R"JSON({"description":"Get the full definition of a shortcut, including all its steps, by id or name.","inputSchema":{"properties":{"id":{"description":"The id or exact name of the shortcut","type":"string"}},"required":["id"],"type":"object"},"name":"get_shortcut"},)JSON"
    R"JSON({"description":"List the vault's folders (categories). Each folder is a real directory in the vault; every shortcut lives in exactly one folder.","inputSchema":{"properties":{},"type":"object"},"name":"list_folders"},)JSON"
    R"JSON({"description":"List the available shortcut action types (the building blocks used in a shortcut's steps), including whether each is currently supported by headless/MCP execution.","inputSchema":{"properties":{"category":{"description":"Optional category filter (Scripting, Text, Media, Apps, Files, Utilities)","type":"string"}},"type":"object"},"name":"list_actions"})JSON";

// The tools offered only in read-write mode; it has no leading comma and no closing bracket, which
// the caller supplies when joining it onto kReadOnlyTools.
const char* const kWritingTools =
    R"JSON({"description":"Create a new shortcut with the given name, category, description, and steps.","inputSchema":{"properties":{)JSON"
    R"JSON("category":{"description":"The folder the shortcut is stored in (a real vault directory, see list_folders); created if missing. Defaults to 'Starter Shortcuts'.","type":"string"},)JSON"
    R"JSON("color":{"description":"Optional color, e.g. 'blue'","type":"string"},)JSON"
    R"JSON("description":{"description":"Optional description","type":"string"},)JSON"
    R"JSON("icon":{"description":"Optional icon identifier","type":"string"},)JSON"
    R"JSON("name":{"description":"The shortcut's name","type":"string"},)JSON"
    R"JSON("steps":{"description":"The shortcut's steps, in order","items":{"properties":{"parameter":{"type":"string"},)JSON"
    R"JSON("params":{"additionalProperties":{"type":"string"},"description":"Named fields for actions needing more than value/parameter, e.g. send-email: {\"to\": \"someone@example.com\", \"subject\": \"...\", \"body\": \"...\"} or web-request: {\"url\": \"...\", \"method\": \"POST\", \"body\": \"...\"}","type":"object"},)JSON"
    R"JSON("title":{"type":"string"},"type":{"description":"Action type, see list_actions","type":"string"},"value":{"type":"string"}},"required":["type"],"type":"object"},"type":"array"}},)JSON"
    R"JSON("required":["name","steps"],"type":"object"},"name":"create_shortcut"},)JSON"
    R"JSON({"description":"Delete a saved shortcut by id.","inputSchema":{"properties":{"id":{"description":"The id of the shortcut to delete","type":"string"}},"required":["id"],"type":"object"},"name":"delete_shortcut"},)JSON"
    R"JSON({"description":"Execute a saved shortcut's steps headlessly and return a per-step result. Steps requiring a UI/OS surface (alerts, speech, clipboard) or an unconfigured external provider are reported as unsupported rather than faking success. Has side effects for steps like web-request and save-file.","inputSchema":{"properties":{"id":{"description":"The id or exact name of the shortcut to execute","type":"string"}},"required":["id"],"type":"object"},"name":"execute_shortcut"})JSON";

// The id is spliced in as raw JSON text, so callers pass "1" for a number, "\"a\"" for a string
// and "null" for no id.
std::string result_line(const std::string& id, const std::string& result) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":)" + result + "}";
}

// The message is placed between quotes without escaping, so it must contain nothing JSON would
// need escaped; -32601 and -32602 are the JSON-RPC codes for an unknown method and invalid params.
std::string error_line(const std::string& id, int code, const std::string& message) {
    return R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":)" + std::to_string(code) +
           R"(,"message":")" + message + "\"}}";
}

// An unreadable line is expected to get code -32700 with a null id, and the parser's description
// follows the "Parse error: " prefix.
std::string parse_error(const std::string& description) {
    return error_line("null", -32700, "Parse error: " + description);
}

// Each test gets its own temporary directory and an AppState rooted at dir/tavrin, so no saved
// state leaks between tests.
class McpTransport : public ::testing::Test {
protected:
    // Declared before state so the directory exists when state is built, and state is destroyed
    // before the directory is removed.
    TempDir dir;
    AppState state{dir.path() + "/tavrin", action_title};

    // Read-only by default; nullopt means the server writes nothing for the line, as for blanks
    // and requests without an id.
    std::optional<std::string> reply(std::string_view line, bool read_write = false) {
        return handle_mcp_line(state, read_write, kServices, line);
    }
};

// The client asks for a far-future protocol version and still gets the fixed one; the second call
// shows read-write mode does not change the answer either.
TEST_F(McpTransport, InitializeIsTheSameWhateverTheClientAsks) {
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{}}})"),
              result_line("1", kInitializeResult));
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":2,"method":"initialize"})", true),
              result_line("2", kInitializeResult));
}

TEST_F(McpTransport, ToolListsInBothModes) {
    // In read-only mode only the four read-only tools are listed, and the array is closed right
    // after them.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})"),
              result_line("1", std::string(kReadOnlyTools) + "]}"));
    // A cursor in params is ignored: the full list comes back in one page, with the writing tools
    // after the read-only ones.
    EXPECT_EQ(reply(R"({"jsonrpc":"2.0","id":1,"method":"tools/list","params":{"cursor":"x"}})", true),
              result_line("1", std::string(kReadOnlyTools) + "," + kWritingTools + "]}"));
    // Built anew each time, the same each time.
    EXPECT_EQ(mcp_tools(true), mcp_tools(true));
    // mcp_tools(false) is indexed as JSON, and its "tools" array holds exactly the four read-only
    // entries.
    EXPECT_EQ(mcp_tools(false)["tools"].size(), 4u);
}

// One single-line case; name becomes the gtest test name through the lambda at the end of the
// instantiation, so it must be a valid identifier.
struct LineCase {
    const char* name;
    std::string line;
    std::optional<std::string> expected;  // nothing: no reply
};

// Combines the fixture's fresh vault with a LineCase parameter, so each case starts from an empty
// state.
class McpLineCases : public McpTransport, public ::testing::WithParamInterface<LineCase> {};

// Every line case runs in read-only mode.
TEST_P(McpLineCases, Reply) { EXPECT_EQ(reply(GetParam().line), GetParam().expected); }

// A method the server does not know, so each id case gets a -32601 error that echoes the id back.
const std::string kUnknown = R"("method":"prompts/list")";

// Worked columns: in MissingMethod the 24-character record ends at column 24, its closing brace;
// in DuplicateKey the second "method" key ends at column 45. ObjectId shows an id is echoed with
// its keys re-sorted, and NotificationWithBadParams shows that a request with no id gets no reply
// even when its params are wrong.
INSTANTIATE_TEST_SUITE_P(
    Lines, McpLineCases,
    ::testing::Values(
        // Blanks and white space.
        LineCase{"Empty", "", std::nullopt},
        LineCase{"Blanks", " \t  ", std::nullopt},
        LineCase{"UnicodeWhiteSpaceOnly", "\u3000\u00a0 ", std::nullopt},
        LineCase{"BlanksAround", "  \t{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\"}\u2003 ",
                 result_line("1", kInitializeResult)},
        // Ids of every JSON type are echoed with their type; absent and null are no id.
        LineCase{"TextId", R"({"jsonrpc":"2.0","id":"a",)" + kUnknown + "}",
                 error_line("\"a\"", -32601, "Method not found: prompts/list")},
        LineCase{"TextThatReadsANumber", R"({"jsonrpc":"2.0","id":"7",)" + kUnknown + "}",
                 error_line("\"7\"", -32601, "Method not found: prompts/list")},
        LineCase{"NumberId", R"({"jsonrpc":"2.0","id":7,)" + kUnknown + "}",
                 error_line("7", -32601, "Method not found: prompts/list")},
        LineCase{"ZeroId", R"({"jsonrpc":"2.0","id":0,)" + kUnknown + "}",
                 error_line("0", -32601, "Method not found: prompts/list")},
        LineCase{"EmptyTextId", R"({"jsonrpc":"2.0","id":"",)" + kUnknown + "}",
                 error_line("\"\"", -32601, "Method not found: prompts/list")},
        LineCase{"FalseId", R"({"jsonrpc":"2.0","id":false,)" + kUnknown + "}",
                 error_line("false", -32601, "Method not found: prompts/list")},
        LineCase{"FloatId", R"({"jsonrpc":"2.0","id":1.5,)" + kUnknown + "}",
                 error_line("1.5", -32601, "Method not found: prompts/list")},
        LineCase{"ObjectId", R"({"jsonrpc":"2.0","id":{"b":[1],"a":null},)" + kUnknown + "}",
                 error_line(R"({"a":null,"b":[1]})", -32601, "Method not found: prompts/list")},
        LineCase{"ArrayId", R"({"jsonrpc":"2.0","id":[],)" + kUnknown + "}",
                 error_line("[]", -32601, "Method not found: prompts/list")},
        LineCase{"NoId", R"({"jsonrpc":"2.0","method":"initialize"})", std::nullopt},
        LineCase{"NullId", R"({"jsonrpc":"2.0","id":null,"method":"initialize"})", std::nullopt},
        LineCase{"NotificationWithBadParams",
                 R"({"jsonrpc":"2.0","method":"tools/call","params":7})", std::nullopt},
        // Methods.
        LineCase{"PingAnsweredWithAnEmptyResult", R"({"jsonrpc":"2.0","id":4,"method":"ping","params":{"x":1}})",
                 result_line("4", "{}")},
        LineCase{"PingIsCaseSensitive", R"({"jsonrpc":"2.0","id":4,"method":"Ping"})",
                 error_line("4", -32601, "Method not found: Ping")},
        LineCase{"MethodIsCaseSensitive", R"({"jsonrpc":"2.0","id":1,"method":"Initialize"})",
                 error_line("1", -32601, "Method not found: Initialize")},
        LineCase{"OldVersionAnswered", R"({"jsonrpc":"1.0","id":1,"method":"initialize"})",
                 result_line("1", kInitializeResult)},
        LineCase{"ExtraKeysIgnored",
                 R"({"x":{"deep":[1,2]},"jsonrpc":"2.0","id":1,"method":"initialize","y":0})",
                 result_line("1", kInitializeResult)},
        // tools/call envelope.
        LineCase{"CallWithoutParams", R"({"jsonrpc":"2.0","id":3,"method":"tools/call"})",
                 error_line("3", -32602, "Missing params")},
        LineCase{"CallWithNullParams", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":null})",
                 error_line("3", -32602, "Missing params")},
        LineCase{"CallNameNotText",
                 R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":5}})",
                 error_line("3", -32602, "Missing 'name' in tools/call params")},
        LineCase{"CallParamsArray", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":[]})",
                 error_line("3", -32602, "Missing 'name' in tools/call params")},
        LineCase{"CallParamsEmpty", R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{}})",
                 error_line("3", -32602, "Missing 'name' in tools/call params")},
        LineCase{"CallUnknownTool",
                 R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"nope"}})",
                 error_line("3", -32601, "Tool not found: nope")},
        LineCase{"CallEmptyToolName",
                 R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":""}})",
                 error_line("3", -32601, "Tool not found: ")},
        // Array form.
        LineCase{"ArrayForm", R"(["2.0",5,"initialize",null])", result_line("5", kInitializeResult)},
        LineCase{"ArrayFormNullId", R"(["2.0",null,"initialize",null])", std::nullopt},
        LineCase{"ArrayFormThreeElements", R"(["2.0",5,"tools/list"])",
                 parse_error("invalid length 3, expected struct JsonRpcRequest with 4 elements at line 1 column 22")},
        LineCase{"Batch", R"([{"jsonrpc":"2.0","id":1,"method":"initialize"}])",
                 parse_error("invalid type: map, expected a string at line 1 column 1")},
        // Record faults.
        LineCase{"MissingMethod", R"({"jsonrpc":"2.0","id":1})",
                 parse_error("missing field `method` at line 1 column 24")},
        LineCase{"MissingBothNamesJsonrpcFirst", R"({"id":1})",
                 parse_error("missing field `jsonrpc` at line 1 column 8")},
        LineCase{"DuplicateKey", R"({"jsonrpc":"2.0","id":1,"method":"x","method":"y"})",
                 parse_error("duplicate field `method` at line 1 column 45")},
        LineCase{"DuplicateId", R"({"jsonrpc":"2.0","id":1,"id":2,"method":"x"})",
                 parse_error("duplicate field `id` at line 1 column 28")},
        LineCase{"Number", "5", parse_error("invalid type: integer `5`, expected struct JsonRpcRequest at line 1 column 1")},
        LineCase{"Boolean", "true", parse_error("invalid type: boolean `true`, expected struct JsonRpcRequest at line 1 column 4")},
        LineCase{"Null", "null", parse_error("invalid type: unit value, expected struct JsonRpcRequest at line 1 column 4")},
        LineCase{"MethodIsAMap", R"({"jsonrpc":"2.0","id":1,"method":{}})",
                 parse_error("invalid type: map, expected a string at line 1 column 33")},
        LineCase{"JsonrpcIsANumber", R"({"jsonrpc":2,"id":1,"method":"x"})",
                 parse_error("invalid type: integer `2`, expected a string at line 1 column 12")},
        // Syntax faults and trailing input.
        LineCase{"TwoRequestsOnOneLine",
                 R"({"jsonrpc":"2.0","id":1,"method":"a"} {"jsonrpc":"2.0","id":2,"method":"b"})",
                 parse_error("trailing characters at line 1 column 39")},
        LineCase{"Truncated", R"({"jsonrpc")", parse_error("EOF while parsing an object at line 1 column 10")},
        LineCase{"TrailingComma", R"({"jsonrpc":"2.0",})", parse_error("trailing comma at line 1 column 18")},
        LineCase{"NotJson", "hello", parse_error("expected value at line 1 column 1")}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

// One framing case: input is the entire byte stream fed to serve_mcp and output the exact bytes
// expected back.
struct StreamCase {
    const char* name;
    std::string input;
    std::string output;
};

const std::string kInit1 = R"({"jsonrpc":"2.0","id":1,"method":"initialize"})";
const std::string kInit2 = R"({"jsonrpc":"2.0","id":2,"method":"initialize"})";
// Each reply ends with a single LF, even when the request line ended in CRLF.
const std::string kReply1 = result_line("1", kInitializeResult) + "\n";
const std::string kReply2 = result_line("2", kInitializeResult) + "\n";

class McpStreamCases : public McpTransport, public ::testing::WithParamInterface<StreamCase> {};

TEST_P(McpStreamCases, Output) {
    // file_with gives a descriptor holding the given text; the ASSERTs stop the case before
    // serving if either descriptor could not be made.
    const int in = testing::file_with(GetParam().input);
    const int out = testing::file_with("");
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    // Serving in read-only mode is expected to return 0 once the input is used up.
    EXPECT_EQ(serve_mcp(state, false, kServices, in, out), 0);
    EXPECT_EQ(testing::read_all(out), GetParam().output);
    ::close(in);
    ::close(out);
}

// BadLineThenGoodOne shows a parse error does not stop serving. In both InvalidUtf8 cases serving
// stops without a reply for the bad line or any later one, yet the return value is still 0.
// LongLine shows a 300000-character line is read whole.
INSTANTIATE_TEST_SUITE_P(
    Framing, McpStreamCases,
    ::testing::Values(
        StreamCase{"NoInput", "", ""},
        StreamCase{"OneLine", kInit1 + "\n", kReply1},
        StreamCase{"LastLineWithoutFeed", kInit1 + "\n" + kInit2, kReply1 + kReply2},
        StreamCase{"CrLf", kInit1 + "\r\n" + kInit2 + "\r\n", kReply1 + kReply2},
        StreamCase{"BlankLinesSkipped", "\n\n  \r\n" + kInit1 + "\n\n", kReply1},
        StreamCase{"BadLineThenGoodOne", "{\n" + kInit1 + "\n",
                   parse_error("EOF while parsing an object at line 1 column 1") + "\n" + kReply1},
        StreamCase{"NotificationsSilent",
                   R"({"jsonrpc":"2.0","method":"notifications/initialized"})" "\n" + kInit1 + "\n",
                   kReply1},
        StreamCase{"InvalidUtf8EndsTheServer", kInit1 + "\n\"\xff\"\n" + kInit2 + "\n", kReply1},
        StreamCase{"InvalidUtf8InLastLine", kInit1 + "\n" + "\xc3", kReply1},
        StreamCase{"LongLine",
                   R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"pad":")" +
                       std::string(300000, 'x') + "\"}}\n" + kInit2,
                   kReply1 + kReply2}),
    [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// Writes 200 requests before serving; the total is under ten kilobytes, so the write fits in a
// Linux pipe's default buffer and does not block with no reader yet.
TEST_F(McpTransport, RepliesOneLineEachInRequestOrderThroughAPipe) {
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    std::string input;
    std::string expected;
    for (int i = 0; i < 200; ++i) {
        input += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"initialize"})" "\n";
        expected += result_line(std::to_string(i), kInitializeResult) + "\n";
    }
    ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(in[1]);
    std::string output;
    // Drains the output pipe while serving runs, so serve_mcp never blocks on a full pipe however
    // large the replies grow.
    std::thread reader([&] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(out[0], buf, sizeof buf)) > 0) output.append(buf, static_cast<std::size_t>(n));
    });
    EXPECT_EQ(serve_mcp(state, false, kServices, in[0], out[1]), 0);
    ::close(out[1]);
    reader.join();
    ::close(in[0]);
    ::close(out[0]);
    // All 200 replies arrive in request order, one line each, with ids 0 to 199.
    EXPECT_EQ(output, expected);
}

// Closing the pipe's read end leaves serve_mcp writing to a pipe with no reader.
TEST_F(McpTransport, AClosedOutputEndsTheServerWithFailure) {
    // Ignoring SIGPIPE makes the failed write return an error instead of killing the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    ::close(out[0]);
    const int in = testing::file_with(kInit1 + "\n" + kInit2 + "\n");
    ::testing::internal::CaptureStderr();
    // A write failure ends serving with 1, unlike end of input, which gives 0.
    EXPECT_EQ(serve_mcp(state, false, kServices, in, out[1]), 1);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The message calls the output standard output, although here it is a pipe descriptor.
    EXPECT_NE(err.find("standard output"), std::string::npos) << err;
    EXPECT_NE(err.find("(os error 32)"), std::string::npos) << err;
    ::close(in);
    ::close(out[1]);
}

// Start-up as `tavrin mcp` does it: a FIFO settings.json, or a link to one, is
// not waited on, the configuration folder is the vault and initialize answers.
TEST(McpStartUp, ASettingsFileThatIsNotARegularFileIsNotWaitedOn) {
    TempDir config;
    // The symlink case needs this FIFO as its target; the relative link "fifo" resolves inside
    // config.
    ASSERT_EQ(::mkfifo((config / "fifo").c_str(), 0600), 0);
    // Runs once with settings.json as a FIFO and once as a symlink to one; opening a FIFO for
    // reading blocks until a writer appears, so waiting on either would hang the test.
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "link to a FIFO" : "FIFO");
        const std::string settings = config / "settings.json";
        ASSERT_EQ(link ? ::symlink("fifo", settings.c_str()) : ::mkfifo(settings.c_str(), 0600), 0);
        // Built straight on the configuration folder, not a tavrin subfolder as in the fixture.
        AppState state(config.path(), action_title);
        // With settings.json unreadable as a regular file, the vault is the configuration folder
        // itself.
        EXPECT_EQ(state.vault_dir(), config.path());
        const int in = testing::file_with(kInit1 + "\n");
        const int out = testing::file_with("");
        EXPECT_EQ(serve_mcp(state, false, kServices, in, out), 0);
        // initialize still gets its normal reply in both iterations.
        EXPECT_EQ(testing::read_all(out), kReply1);
        ::close(in);
        ::close(out);
        ::unlink(settings.c_str());
    }
}

// An invalid input descriptor is treated like empty input.
TEST_F(McpTransport, AnUnreadableInputEndsQuietly) {
    const int out = testing::file_with("");
    // A read that fails at once still returns 0, and nothing is written to the output.
    EXPECT_EQ(serve_mcp(state, false, kServices, -1, out), 0);
    EXPECT_EQ(testing::read_all(out), "");
    ::close(out);
}

}  // namespace
}  // namespace tavrin
