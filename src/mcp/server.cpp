/*
 * Serves MCP over JSON-RPC. serve_mcp splits the input byte stream into lines, and handle_mcp_line
 * parses each line into a JsonRpcRequest and routes it by method. Replies are assembled as text by
 * the reply helpers, so their member order is fixed. run_mcp_server installs the signal handlers
 * and moves the channel onto private descriptors before serving. The only state shared across
 * lines is the AppState and the read_write flag, which are passed down unchanged.
 */
#include "mcp/server.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "core/fs.h"
#include "core/utf8.h"
#include "core/version.h"
#include "engine/process.h"
#include "mcp/tool_list.h"

namespace tavrin {

namespace {

using Json = nlohmann::json;

// Each entry's position is its index in the switch of read_json_rpc_request: 0 is "jsonrpc", 1
// "id", 2 "method" and anything else "params", so reordering one without the other sends values to
// the wrong members.
constexpr json::Field kRequestFields[] = {
    {"jsonrpc", true, true},
    {"id", false, true},
    {"method", true, true},
    {"params", false, true},
};

// A null id pointer writes "id":null, which is the form used when parsing failed and no id was
// read; otherwise the id is echoed as given, so 7 stays 7 and "a" stays "a".
std::string reply_head(const Json* id) {
    std::string out = R"({"jsonrpc":"2.0","id":)";
    out += id ? json::dump(*id) : std::string("null");
    return out;
}

// Built as text rather than as a json object, so "jsonrpc" and "id" always come first: id 7 with
// an empty result gives {"jsonrpc":"2.0","id":7,"result":{}}.
std::string result_reply(const Json* id, const Json& result) {
    std::string out = reply_head(id);
    out += R"(,"result":)";
    out += json::dump(result);
    out += '}';
    return out;
}

std::string error_reply(const Json* id, const JsonRpcError& error) {
    nlohmann::ordered_json e = nlohmann::ordered_json::object();
    e["code"] = error.code;
    e["message"] = error.message;
    std::string out = reply_head(id);
    out += R"(,"error":)";
    out += json::dump(e);
    out += '}';
    return out;
}

std::string tools_call_reply(AppState& state, bool read_write, const StepServices& services, const Json& id,
                             const std::optional<Json>& params) {
    if (!params) return error_reply(&id, {kInvalidParams, "Missing params"});
    const Json& p = *params;
    const auto name = p.is_object() ? p.find("name") : p.end();
    // A params value that is not an object, or whose "name" is missing or not a string, is
    // rejected here and never reaches call_tool.
    if (!p.is_object() || name == p.end() || !name->is_string()) {
        return error_reply(&id, {kInvalidParams, "Missing 'name' in tools/call params"});
    }
    // Absent arguments become an empty object; arguments of any other type pass through unchanged,
    // and the tools then treat every member as absent.
    static const Json kNoArguments = Json::object();
    const auto arguments = p.find("arguments");
    const Json& args = arguments == p.end() ? kNoArguments : *arguments;
    ToolReply reply = call_tool(state, read_write, services, name->get_ref<const std::string&>(), args);
    // Unknown tool names and missing required arguments come back as JSON-RPC errors; the tools
    // report their own failures as results with isError set.
    if (auto* error = std::get_if<JsonRpcError>(&reply)) return error_reply(&id, *error);
    return result_reply(&id, std::get<Json>(reply));
}

void report_to_stderr(const std::string& message) {
    (void)write_all(STDERR_FILENO, message);  // nowhere left to report to
}

// Handles one line; false when the reply could not be written.
bool answer_line(AppState& state, bool read_write, const StepServices& services, std::string_view line, int out_fd) {
    std::optional<std::string> reply = handle_mcp_line(state, read_write, services, line);
    if (!reply) return true;
    reply->push_back('\n');
    const Status written = write_all(out_fd, *reply);
    if (written) return true;
    report_to_stderr("tavrin: failed to write a reply to standard output: " + written.error() + "\n");
    return false;
}

}  // namespace

Status read_json_rpc_request(json::Reader& reader, JsonRpcRequest& out) {
    return reader.record("struct JsonRpcRequest", kRequestFields,
                         [&out](std::size_t index, json::Reader& r) -> Status {
                             switch (index) {
                                 case 0: return r.string(out.jsonrpc);
                                 case 1: return r.optional_value(out.id);
                                 case 2: return r.string(out.method);
                                 default: return r.optional_value(out.params);
                             }
                         });
}

Json initialize_result() {
    Json result = Json::object();
    result["capabilities"] = {{"tools", Json::object()}};
    result["protocolVersion"] = "2024-11-05";
    result["serverInfo"] = {{"name", "tavrin-mcp"}, {"version", kVersion}};
    return result;
}

std::optional<std::string> handle_mcp_line(AppState& state, bool read_write, const StepServices& services, std::string_view line) {
    const std::string_view text = trim_white_space(line);
    if (text.empty()) return std::nullopt;

    JsonRpcRequest request;
    if (Status parsed = json::read_text(
            text, [&request](json::Reader& r) { return read_json_rpc_request(r, request); });
        !parsed) {
        // Malformed JSON and a record that does not fit are both answered with a null id, since no
        // id was read.
        return error_reply(nullptr, {kParseError, "Parse error: " + parsed.error()});
    }
    // A notification: nothing is executed and nothing is answered.
    if (!request.id) return std::nullopt;
    const Json& id = *request.id;

    // An exception from any handler becomes an internal-error reply that carries the request's id,
    // and the server goes on to the next line.
    try {
        if (request.method == "initialize") return result_reply(&id, initialize_result());
        if (request.method == "tools/list") return result_reply(&id, mcp_tools(read_write));
        // Liveness check of the protocol: an empty result.
        if (request.method == "ping") return result_reply(&id, Json::object());
        if (request.method == "tools/call") {
            return tools_call_reply(state, read_write, services, id, request.params);
        }
        return error_reply(&id, {kMethodNotFound, "Method not found: " + request.method});
    } catch (const std::exception& e) {
        return error_reply(&id, {kInternalError, std::string("Internal error: ") + e.what()});
    } catch (...) {
        return error_reply(&id, {kInternalError, "Internal error"});
    }
}

int serve_mcp(AppState& state, bool read_write, const StepServices& services, int in_fd, int out_fd) {
    std::string buffer;
    std::size_t start = 0;  // first byte of the current line
    std::size_t scan = 0;   // where the search for the line feed goes on
    bool input_ended = false;
    char chunk[64 * 1024];

    for (;;) {
        // scan resumes after the bytes already searched, so a long line that arrives over many
        // chunks is not rescanned from its start on each read.
        const std::size_t feed = buffer.find('\n', scan);
        if (feed == std::string::npos) {
            if (input_ended) {
                // At the end of input, a final line without a line feed is still answered; a clean
                // end or a last line that is not UTF-8 gives status 0.
                if (start == buffer.size()) return 0;
                std::string_view last = std::string_view(buffer).substr(start);
                if (!is_valid_utf8(last)) return 0;
                return answer_line(state, read_write, services, last, out_fd) ? 0 : 1;
            }
            // Consumed lines are erased only when more input is needed, so several lines from one
            // read are answered without moving the buffer.
            if (start > 0) {
                buffer.erase(0, start);
                start = 0;
            }
            scan = buffer.size();
            const ssize_t n = ::read(in_fd, chunk, sizeof chunk);
            if (n < 0) {
                // A read interrupted by a signal is retried; any other read error ends serving
                // with status 0.
                if (errno == EINTR) continue;
                return 0;
            }
            if (n == 0) {
                input_ended = true;
            } else {
                buffer.append(chunk, static_cast<std::size_t>(n));
            }
            continue;
        }

        std::string_view line = std::string_view(buffer).substr(start, feed - start);
        start = scan = feed + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!is_valid_utf8(line)) return 0;
        if (!answer_line(state, read_write, services, line, out_fd)) return 1;
    }
}

namespace {

// A step's processes run in their own process group, out of reach of a signal
// sent to the server's group: the server ends them before it goes.
void end_with_steps(int sig) {
    kill_running_groups();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

}  // namespace

int run_mcp_server(AppState& state, bool read_write, const StepServices& services) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = end_with_steps;
        sigemptyset(&action.sa_mask);
        ::sigaction(sig, &action, nullptr);
    }
    // Private copies of the channel; a closed descriptor gives -1, which then
    // reads as the end of input or fails the first reply.
    const int in_fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
    // F_DUPFD_CLOEXEC with a floor of 3 puts both copies above the standard descriptors, so the
    // dup2 calls onto 0 and 1 below cannot overwrite them, and child processes do not inherit
    // them.
    const int out_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    // If standard input was already closed, open may itself return 0, which then already refers to
    // /dev/null.
    if (null_fd >= 0 && null_fd != STDIN_FILENO) ::dup2(null_fd, STDIN_FILENO);
    // Standard output now goes to standard error; if that fails, /dev/null takes its place, so
    // stray writes still cannot reach the client.
    if (::dup2(STDERR_FILENO, STDOUT_FILENO) < 0 && null_fd >= 0) ::dup2(null_fd, STDOUT_FILENO);
    // null_fd is left open when it landed on one of the three standard descriptors, because it now
    // serves as that descriptor.
    if (null_fd > STDERR_FILENO) ::close(null_fd);

    const int status = serve_mcp(state, read_write, services, in_fd, out_fd);
    if (in_fd >= 0) ::close(in_fd);
    if (out_fd >= 0) ::close(out_fd);
    return status;
}

}  // namespace tavrin
