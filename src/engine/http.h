// A small blocking HTTP client: one request per call, a whole-exchange time
// limit, bearer authentication that never leaves the first host. The step
// code talks to `Client` only, so tests can put their own in its place.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace tavrin::http {

enum class Method { Get, Post };

struct Request {
    Method method = Method::Get;
    std::string url;
    // Sent as is; a GET may carry one too.
    std::optional<std::string> body;
    // nullopt sends no Content-Type header at all.
    std::optional<std::string> content_type;
    // Sent as "Authorization: Bearer <token>" to the request's own host only.
    std::optional<std::string> bearer_token;
    // A longer response body is not read on: the response's body is an error.
    std::size_t max_body = std::size_t{64} << 20;
};

struct Response {
    int status = 0;
    std::string content_type;  // the header's value, "" when absent
    // The raw bytes; an error when the status and headers arrived but the body
    // could not be read whole.
    Result<std::string> body = std::string();
};

class Client {
public:
    virtual ~Client() = default;
    // Blocks until the response is read or the client's time limit passes.
    // The error is the client's own text (connection refused, time-out, bad URL).
    virtual Result<Response> send(const Request& request) = 0;
};

// Builds a client whose every request must end within `time_limit`.
using ClientFactory =
    std::function<Result<std::unique_ptr<Client>>(std::chrono::milliseconds time_limit)>;

// The libcurl client; libcurl is loaded and initialised on the first call.
Result<std::unique_ptr<Client>> make_curl_client(std::chrono::milliseconds time_limit);

// "404 Not Found"; a code without a registered phrase gives "599 <unknown status code>".
std::string status_text(int status);

// The body as UTF-8 text, decoded with the charset that the content type names
// (UTF-8 when it names none or one that is unknown); undecodable bytes become U+FFFD.
std::string decode_body(std::string_view bytes, std::string_view content_type);

// A header value must not carry control characters other than tab (they would
// end the header and start another). The error is the reason when it does.
Status check_header_value(std::string_view value);

// Whether a bearer token may go to this URL: https anywhere, plain http only to
// a loopback host. The error is the reason when it may not.
Status check_secret_destination(const std::string& url);

}  // namespace tavrin::http
