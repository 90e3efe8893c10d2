/*
 * Checks the http module in two ways: table-driven cases for the pure helpers (status text,
 * charset decoding, header value checks, the rule for where an API key may go), then the curl
 * client against a LoopbackServer that records each request exactly as it arrived. The
 * HttpClientTest fixture builds a new client for every send with the given time limit. Each client
 * test sends first and then reads server.requests().back(), which works because the server records
 * a request before it answers it.
 */
#include "engine/http.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/loopback_server.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;
using test_support::LoopbackServer;
using test_support::RecordedRequest;
using test_support::Reply;
using test_support::late_reply;
using test_support::raw_reply;
using test_support::text_reply;

// Listed codes get their reason phrase; 599 and 299 show that a code without a known phrase still
// keeps its number, followed by "<unknown status code>".
TEST(HttpStatusText, CodeAndReasonPhrase) {
    struct Case {
        int code;
        const char* text;
    };
    const std::vector<Case> cases = {
        {200, "200 OK"},
        {404, "404 Not Found"},
        {500, "500 Internal Server Error"},
        {429, "429 Too Many Requests"},
        {503, "503 Service Unavailable"},
        {418, "418 I'm a teapot"},
        {599, "599 <unknown status code>"},
        {299, "299 <unknown status code>"},
    };
    // Streaming c.code into the message names the failing row, because a bare loop would only
    // report the mismatched strings.
    for (const auto& c : cases) EXPECT_EQ(http::status_text(c.code), c.text) << c.code;
}

// Rows cover an empty content type, a type with no charset parameter, charset with and without a
// space after the semicolon, quoted and mixed-case names, and an unknown name. Without a usable
// charset, bytes that do not decode are replaced in the output rather than refused.
TEST(HttpDecodeBody, CharsetOfTheContentType) {
    struct Case {
        std::string bytes;
        std::string content_type;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"caf\xc3\xa9", "", "caf\xc3\xa9"},
        {"caf\xc3\xa9", "application/json", "caf\xc3\xa9"},
        {"a\xff" "b", "text/plain", "a\xef\xbf\xbd" "b"},
        {"caf\xe9", "text/html; charset=ISO-8859-1", "caf\xc3\xa9"},
        {"caf\xe9", "text/html;charset=\"latin1\"", "caf\xc3\xa9"},
        {"\x80", "text/plain; charset=windows-1252", "\xe2\x82\xac"},
        {"caf\xc3\xa9", "text/plain; charset=\"UTF-8\"", "caf\xc3\xa9"},
        {"a\xff", "text/plain; charset=no-such-charset", "a\xef\xbf\xbd"},
        {"\x93\xfa", "text/plain; charset=shift_jis", "\xe6\x97\xa5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http::decode_body(c.bytes, c.content_type), c.text) << c.content_type;
    }
}

TEST(HttpHeaderValue, ControlCharactersOtherThanTabAreRefused) {
    EXPECT_TRUE(http::check_header_value("sk-abc\tdef ghi").ok());
    EXPECT_TRUE(http::check_header_value("sk-\xc3\xa9").ok());
    // The NUL case is built with an explicit length of 3, since a literal would end the string at
    // the NUL and test only "a".
    for (const std::string& bad : std::vector<std::string>{"a\r\nX-Evil: 1", "a\nb", "a\rb", std::string("a\0b", 3), "a\x7f", "a\x1b"}) {
        EXPECT_FALSE(http::check_header_value(bad).ok()) << bad;
    }
}

TEST(HttpSecretDestination, HttpsAnywherePlainHttpOnlyToLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const std::vector<Case> cases = {
        {"https://api.openai.com/v1/responses", true},
        {"HTTPS://api.openai.com/v1/responses", true},
        {"http://127.0.0.1:11435/v1", true},
        {"http://127.9.8.7/", true},
        {"http://127.1/", true},
        {"http://localhost:8080/x", true},
        {"http://LOCALHOST/x", true},
        {"http://[::1]:8080/x", true},
        {"http://api.openai.com/v1/responses", false},
        {"http://127.0.0.1.example.com/", false},
        {"http://128.0.0.1/", false},
        {"http://10.0.0.1/", false},
        {"ftp://127.0.0.1/", false},
        {"not a url", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(http::check_secret_destination(c.url).ok(), c.allowed) << c.url;
    }
    // Pins the exact refusal wording, which quotes the full URL back to the user.
    auto why = http::check_secret_destination("http://example.com/v1");
    ASSERT_FALSE(why.ok());
    EXPECT_EQ(why.error(),
              "refusing to send the API key to http://example.com/v1: it goes over https only "
              "(plain http only to a loopback address)");
}

class HttpClientTest : public ::testing::Test {
protected:
    // A failure to build the client or to send is recorded as a test failure, and an empty
    // Response is returned so the test's later checks fail instead of stopping the test.
    http::Response send(const http::Request& request, std::chrono::milliseconds limit = 5s) {
        auto client = http::make_curl_client(limit);
        EXPECT_TRUE(client) << client.error();
        auto response = (*client)->send(request);
        EXPECT_TRUE(response) << response.error();
        return response ? *response : http::Response{};
    }
    // The mirror of send: it expects the exchange to fail and returns its error text, or an empty
    // string if the send succeeded after all.
    std::string send_error(const http::Request& request, std::chrono::milliseconds limit = 5s) {
        auto client = http::make_curl_client(limit);
        EXPECT_TRUE(client) << client.error();
        auto response = (*client)->send(request);
        EXPECT_FALSE(response);
        return response ? std::string() : response.error();
    }

    // A new server per test, listening once the fixture is built and stopped when the test ends.
    LoopbackServer server;
};

// Each row checks that the method and body reach the wire unchanged, including a body on GET.
// Content-Type must appear only when one is set, and neither Expect nor Authorization may be added
// unasked.
TEST_F(HttpClientTest, MethodsBodiesAndContentTypes) {
    struct Case {
        const char* name;
        http::Method method;
        std::optional<std::string> body;
        std::optional<std::string> content_type;
        const char* wire_method;
        const char* wire_body;
    };
    const std::vector<Case> cases = {
        {"plain get", http::Method::Get, std::nullopt, std::nullopt, "GET", ""},
        {"get with body", http::Method::Get, "q=1 & r", std::nullopt, "GET", "q=1 & r"},
        {"post raw", http::Method::Post, "{not json", std::nullopt, "POST", "{not json"},
        {"post empty", http::Method::Post, std::nullopt, std::nullopt, "POST", ""},
        {"post json", http::Method::Post, "{}", "application/json", "POST", "{}"},
    };
    for (const auto& c : cases) {
        http::Request req;
        req.method = c.method;
        req.url = server.base() + "/path?x=1";
        req.body = c.body;
        req.content_type = c.content_type;
        send(req);
        const RecordedRequest got = server.requests().back();
        EXPECT_EQ(got.method, c.wire_method) << c.name;
        EXPECT_EQ(got.target, "/path?x=1") << c.name;
        EXPECT_EQ(got.body, c.wire_body) << c.name;
        EXPECT_EQ(got.has_header("content-type"), c.content_type.has_value()) << c.name;
        if (c.content_type) {
            EXPECT_EQ(got.header("content-type"), *c.content_type) << c.name;
        }
        EXPECT_FALSE(got.has_header("expect")) << c.name;
        EXPECT_FALSE(got.has_header("authorization")) << c.name;
    }
}

// A 404 is still a normal Response carrying its status, content type and body, not a send error.
TEST_F(HttpClientTest, StatusContentTypeAndBodyOfAnyAnswer) {
    server.set_handler([](const RecordedRequest&) {
        return text_reply(404, "no such page", "text/html; charset=utf-8");
    });
    http::Request req;
    req.url = server.base() + "/missing";
    const auto response = send(req);
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.content_type, "text/html; charset=utf-8");
    ASSERT_TRUE(response.body.ok()) << response.body.error();
    EXPECT_EQ(*response.body, "no such page");
}

// Blanks around the URL are trimmed, and blanks inside it are percent-encoded, so "/a b?c=d e"
// arrives as "/a%20b?c=d%20e".
TEST_F(HttpClientTest, UrlWithBlanksAroundAndInsideIsAccepted) {
    http::Request req;
    req.url = "  " + server.base() + "/a b?c=d e \n";
    send(req);
    EXPECT_EQ(server.requests().back().target, "/a%20b?c=d%20e");
}

// The tab survives because check_header_value allows tabs.
TEST_F(HttpClientTest, BearerTokenIsSentAsAuthorization) {
    http::Request req;
    req.method = http::Method::Post;
    req.url = server.base() + "/v1/responses";
    req.bearer_token = "sk-test\tkey";
    send(req);
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-test\tkey");
}

TEST_F(HttpClientTest, BearerTokenDoesNotFollowARedirectToAnotherHost) {
    LoopbackServer other([](const RecordedRequest&) { return text_reply(200, "landed"); });
    const std::string target = "http://localhost:" + std::to_string(other.port()) + "/next";
    server.set_handler([&](const RecordedRequest&) {
        Reply r;
        r.status = 302;
        r.reason = "Found";
        r.headers.push_back({"Location", target});
        return r;
    });
    http::Request req;
    req.url = server.base() + "/start";
    req.bearer_token = "sk-secret";
    const auto response = send(req);
    ASSERT_TRUE(response.body.ok()) << response.body.error();
    EXPECT_EQ(*response.body, "landed");
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-secret");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_FALSE(other.requests().back().has_header("authorization"));
}

// Both refusals must happen before any connection is made: an empty request log at the end proves
// the server was never reached.
TEST_F(HttpClientTest, RefusalsHappenBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        std::string url;
        std::string token;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"header injection", server.base() + "/v1", "sk\r\nX-Evil: 1",
         "invalid Authorization header: the value contains a control character"},
        {"plain http elsewhere", "http://example.invalid/v1", "sk",
         "refusing to send the API key to http://example.invalid/v1: it goes over https only "
         "(plain http only to a loopback address)"},
    };
    for (const auto& c : cases) {
        http::Request req;
        req.method = http::Method::Post;
        req.url = c.url;
        req.bearer_token = c.token;
        EXPECT_EQ(send_error(req), c.error) << c.name;
    }
    EXPECT_TRUE(server.requests().empty());
}

// A port nothing listens on gives a connect failure, a file URL is refused by scheme, and a URL
// with no host fails parsing.
TEST_F(HttpClientTest, TransportFailures) {
    http::Request refused;
    refused.url = "http://127.0.0.1:" + std::to_string(test_support::closed_port()) + "/";
    EXPECT_NE(send_error(refused).find("Failed to connect"), std::string::npos);

    http::Request file;
    file.url = "file:///etc/passwd";
    EXPECT_NE(send_error(file).find("not supported"), std::string::npos);

    http::Request garbage;
    garbage.url = "http://";
    // rfind with position 0 is a starts-with test.
    EXPECT_EQ(send_error(garbage).rfind("invalid URL: ", 0), 0u);
}

// The reply is held back for 2 s against a 200 ms limit. Finishing under 1500 ms shows the limit
// ends the whole exchange, with room left over for a slow machine.
TEST_F(HttpClientTest, TimeLimitCoversTheWholeExchange) {
    server.set_handler([](const RecordedRequest&) { return late_reply(2s); });
    http::Request req;
    req.url = server.base() + "/slow";
    const auto start = std::chrono::steady_clock::now();
    const std::string error = send_error(req, 200ms);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
    EXPECT_NE(error.find("timed out"), std::string::npos) << error;
}

// The header promises 100 bytes but only "short" (5 bytes) follows, so 100 - 5 = 95 are missing.
// The status still arrives as 200 while the body holds the error.
TEST_F(HttpClientTest, BodyCutShortAfterTheHeadersIsABodyError) {
    server.set_handler([](const RecordedRequest&) {
        return raw_reply("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nConnection: close\r\n\r\nshort");
    });
    http::Request req;
    req.url = server.base() + "/cut";
    const auto response = send(req);
    EXPECT_EQ(response.status, 200);
    ASSERT_FALSE(response.body.ok());
    EXPECT_NE(response.body.error().find("95 bytes remaining"), std::string::npos)
        << response.body.error();
}

}  // namespace
}  // namespace tavrin
