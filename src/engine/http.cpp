/*
 * Sends single HTTP requests through libcurl, reached via curl_library(), and turns the replies
 * into Response values, with helpers for status phrases, charset decoding and header and
 * destination checks. make_curl_client creates one easy handle owned by a CurlClient. Each send
 * validates and normalises the URL with curl's URL parser, resets and reconfigures that handle,
 * and feeds body and header callbacks into a Transfer that caps the body size and tracks whether a
 * final header block arrived. decode_body reads the charset parameter and converts with ICU,
 * falling back to lossy UTF-8. check_secret_destination normalises URLs the same way send does.
 */
#include "engine/http.h"

#include "engine/curl_library.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "core/ascii.h"
#include "core/utf8.h"

namespace tavrin::http {

namespace {

bool is_http_blank(char c) { return c == ' ' || c == '\t'; }

// Only space and tab count as blanks, as in HTTP header syntax; used on the parameters of a
// content type.
std::string_view trim_http_blanks(std::string_view s) {
    while (!s.empty() && is_http_blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_http_blank(s.back())) s.remove_suffix(1);
    return s;
}

// Browsers (and URL parsers following them) drop leading and trailing C0
// controls and blanks and every tab or line break inside an address.
std::string clean_url(std::string_view url) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!url.empty() && is_c0_or_space(url.front())) url.remove_prefix(1);
    while (!url.empty() && is_c0_or_space(url.back())) url.remove_suffix(1);
    std::string out;
    out.reserve(url.size());
    for (char c : url) {
        if (c == ' ') {
            out += "%20";  // also in the query, where curl would write "+"
        } else if (c != '\t' && c != '\n' && c != '\r') {
            out.push_back(c);
        }
    }
    return out;
}

// Owns one curl URL handle for a scope. lib is declared before h so it is bound before h's
// initialiser calls lib.url(); swapping the members would call through an unbound reference. h may
// be null when curl cannot allocate, which callers check.
struct UrlHandle {
    const CurlLibrary& lib;
    CURLU* h = lib.url();
    explicit UrlHandle(const CurlLibrary& l) : lib(l) {}
    ~UrlHandle() { lib.url_cleanup(h); }
    UrlHandle(const UrlHandle&) = delete;
    UrlHandle& operator=(const UrlHandle&) = delete;
};

// Parses leniently: inner blanks and non-ASCII bytes are percent-encoded.
Result<std::string> normalise_url(const std::string& raw, std::string* scheme,
                                  std::string* host) {
    auto lib = curl_library();
    if (!lib) return fail(lib.error());
    const CurlLibrary& curl = **lib;
    UrlHandle u(curl);
    if (!u.h) return fail("out of memory");
    const std::string cleaned = clean_url(raw);
    // Spaces are accepted, characters that need it are percent-encoded, and schemes curl cannot
    // fetch still parse, so the scheme rules in send and check_secret_destination decide what
    // passes.
    CURLUcode rc = curl.url_set(u.h, CURLUPART_URL, cleaned.c_str(),
                                CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME);
    if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl.url_strerror(rc));
    // Copies one part out of the handle and frees curl's string; out is left unchanged when the
    // part is missing or the call fails.
    auto get = [&](CURLUPart part, std::string& out) -> CURLUcode {
        char* text = nullptr;
        CURLUcode r = curl.url_get(u.h, part, &text, 0);
        if (r == CURLUE_OK && text) out = text;
        curl.free(text);
        return r;
    };
    std::string full;
    rc = get(CURLUPART_URL, full);
    if (rc != CURLUE_OK) return fail(std::string("invalid URL: ") + curl.url_strerror(rc));
    // The return codes are ignored here, so a missing part leaves the caller's string as it was
    // (empty in both callers).
    if (scheme) get(CURLUPART_SCHEME, *scheme);
    if (host) get(CURLUPART_HOST, *host);
    return full;
}

bool is_loopback_host(std::string_view host) {
    const std::string h = ascii_lower(host);
    if (h == "localhost" || h == "[::1]" || h == "::1") return true;
    // The parser has already normalised IPv4 forms ("127.1", "0x7f.0.0.1") to dotted quads.
    if (h.rfind("127.", 0) != 0) return false;
    int dots = 0;
    for (char c : h) {
        if (c == '.') {
            ++dots;
        } else if (c < '0' || c > '9') {
            return false;
        }
    }
    return dots == 3;
}

// Shared by on_body and on_header for one send call; curl hands it back through the WRITEDATA and
// HEADERDATA pointers, so it must outlive easy_perform.
struct Transfer {
    std::string body;
    std::size_t max_body = 0;
    bool too_large = false;
    int block_status = 0;        // status line of the header block being read
    bool final_headers = false;  // a non-redirect header block has ended
};

// Room is max_body minus what is held, floored at zero. Example: max_body 10, 8 bytes held, a
// 5-byte chunk: room is 2, so too_large is set. Returning less than size*count makes curl abort
// with a write error.
size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    if (size * count > t->max_body - std::min(t->max_body, t->body.size())) {
        t->too_large = true;
        return 0;  // ends the transfer
    }
    t->body.append(data, size * count);
    return size * count;
}

// Called once per header line, including each status line and the blank line ending each block;
// redirects and interim 1xx replies give several blocks, and each status line resets the block
// state.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        t->final_headers = false;
        t->block_status = 0;
        const auto sp = line.find(' ');
        // The three characters after the first space must be digits. Example: "HTTP/1.1 404 Not
        // Found\r\n" has its space at 8 and digits at 9 to 11, giving 404; "HTTP/2 200\r\n" gives
        // 200. Anything else leaves 0.
        if (sp != std::string_view::npos && line.size() >= sp + 4) {
            int code = 0;
            for (size_t i = sp + 1; i < sp + 4; ++i) {
                const char c = line[i];
                if (c < '0' || c > '9') {
                    code = 0;
                    break;
                }
                code = code * 10 + (c - '0');
            }
            t->block_status = code;
        }
    } else if (line == "\r\n" || line == "\n") {
        const int s = t->block_status;
        const bool redirect = s == 301 || s == 302 || s == 303 || s == 307 || s == 308;
        if (s >= 200 && !redirect) t->final_headers = true;
    }
    return size * count;
}

// Reuses one easy handle across calls; send resets it first, so no option from an earlier request
// carries over. A curl easy handle must not be used by two threads at once.
class CurlClient final : public Client {
public:
    CurlClient(const CurlLibrary& curl, CURL* easy, std::chrono::milliseconds limit)
        : curl_(curl), easy_(easy), limit_(limit) {}
    ~CurlClient() override { curl_.easy_cleanup(easy_); }

    Result<Response> send(const Request& request) override {
        std::string scheme;
        std::string host;
        auto url = normalise_url(request.url, &scheme, &host);
        if (!url) return fail(url.error());

        if (request.bearer_token) {
            if (auto valid = check_header_value(*request.bearer_token); !valid) {
                return fail("invalid Authorization header: " + valid.error());
            }
            // The destination check runs before any network activity, so a refused token never
            // leaves the process.
            if (auto allowed = check_secret_destination(request.url); !allowed) return allowed.failure();
        }
        if (request.content_type) {
            if (auto valid = check_header_value(*request.content_type); !valid) {
                return fail("invalid Content-Type header: " + valid.error());
            }
        }

        curl_.easy_reset(easy_);
        std::array<char, CURL_ERROR_SIZE> errbuf{};
        Transfer transfer;
        transfer.max_body = request.max_body;
        curl_slist* headers = nullptr;
        // curl waits for "100 Continue" on larger bodies and adds a form content
        // type to POSTs unless told otherwise.
        headers = curl_.slist_append(headers, "Expect:");
        // An empty "Content-Type:" line makes curl send no such header, matching the nullopt rule
        // of Request.
        const std::string content_type_line =
            request.content_type ? "Content-Type: " + *request.content_type : "Content-Type:";
        headers = curl_.slist_append(headers, content_type_line.c_str());

        CURL* e = easy_;
        curl_.easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf.data());
        curl_.easy_setopt(e, CURLOPT_URL, url->c_str());
        curl_.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        // Only http and https are allowed, for the first request and for every redirect target;
        // other schemes the parser accepted fail here.
        curl_.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_.easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
        curl_.easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limit_.count()));
        curl_.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
        curl_.easy_setopt(e, CURLOPT_WRITEDATA, &transfer);
        curl_.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
        curl_.easy_setopt(e, CURLOPT_HEADERDATA, &transfer);
        curl_.easy_setopt(e, CURLOPT_HTTPHEADER, headers);

        if (request.method == Method::Post) {
            curl_.easy_setopt(e, CURLOPT_POST, 1L);
            // curl reads POSTFIELDS from this pointer during easy_perform without copying, so the
            // body must live until then; empty_ gives a stable empty buffer when there is none.
            const std::string& body = request.body ? *request.body : empty_;
            curl_.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_.easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
        } else if (request.body) {
            // A GET that carries a body: curl only sends bodies with POST semantics.
            curl_.easy_setopt(e, CURLOPT_CUSTOMREQUEST, "GET");
            curl_.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request.body->size()));
            curl_.easy_setopt(e, CURLOPT_POSTFIELDS, request.body->data());
            // Keep a redirected request a GET with its body.
            curl_.easy_setopt(e, CURLOPT_POSTREDIR, static_cast<long>(CURL_REDIR_POST_ALL));
        } else {
            curl_.easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }

        if (request.bearer_token) {
            // Bearer auth (not a raw header) so that curl drops it on redirects to
            // another host, port or scheme.
            curl_.easy_setopt(e, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BEARER));
            curl_.easy_setopt(e, CURLOPT_XOAUTH2_BEARER, request.bearer_token->c_str());
            // Plain http is allowed for loopback only; never hand the key to a proxy.
            if (ascii_lower(scheme) == "http") curl_.easy_setopt(e, CURLOPT_NOPROXY, "*");
        }

        // Blocks until the transfer ends, fails or hits the time limit; the callbacks run inside
        // this call.
        const CURLcode rc = curl_.easy_perform(e);
        curl_.slist_free_all(headers);
        // The key must not linger in the handle.
        curl_.easy_setopt(e, CURLOPT_XOAUTH2_BEARER, nullptr);
        // errbuf lives on this call's stack, so the handle must not keep pointing at it after send
        // returns.
        curl_.easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);

        Response response;
        long status = 0;
        // Read even on failure: the code is that of the last response received, 0 when none
        // arrived. The content type string belongs to the handle and is copied at once.
        curl_.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        char* ct = nullptr;
        curl_.easy_getinfo(e, CURLINFO_CONTENT_TYPE, &ct);
        if (ct) response.content_type = ct;
        response.status = static_cast<int>(status);

        if (rc != CURLE_OK) {
            // curl's own buffer message is more specific when it wrote one; otherwise the generic
            // text for the code is used.
            std::string text = errbuf[0] != '\0' ? std::string(errbuf.data()) : curl_.easy_strerror(rc);
            while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
            text = lossy_utf8(text);
            // Example: the default max_body of 64 << 20 is a whole number of MiB and reads "64
            // MiB"; a limit of 1000 reads "1000 bytes".
            if (transfer.too_large)
                text = "the response body is larger than " +
                       (request.max_body % (1u << 20) == 0 ? std::to_string(request.max_body >> 20) + " MiB"
                                                           : std::to_string(request.max_body) + " bytes");
            // Failing before a final header block means no usable response, so send fails; failing
            // after it keeps status and content type and makes only the body an error.
            if (!transfer.final_headers) return fail(std::move(text));
            response.body = fail(std::move(text));
            return response;
        }
        response.body = std::move(transfer.body);
        return response;
    }

private:
    const CurlLibrary& curl_;
    CURL* easy_;
    std::chrono::milliseconds limit_;
    const std::string empty_;
};

struct Phrase {
    int code;
    const char* text;
};

constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// Labels that web clients read as windows-1252, which is a superset of them.
bool is_latin1_label(std::string_view label) {
    return label == "iso-8859-1" || label == "iso8859-1" || label == "latin1" ||
           label == "l1" || label == "us-ascii" || label == "ascii" || label == "iso_8859-1" ||
           label == "cp1252" || label == "windows-1252";
}

// Scans each ';'-separated parameter after the media type, matching the name case-insensitively
// and unquoting the value. Example: "text/html; Charset=\"ISO-8859-1\"" gives "iso-8859-1". The
// first charset wins; none gives nullopt.
std::optional<std::string> charset_of(std::string_view content_type) {
    size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        // pos is relative to the current view, which is advanced past the semicolon; a last
        // parameter has next npos, so substr takes the rest and the loop ends.
        content_type.remove_prefix(pos + 1);
        const size_t next = content_type.find(';');
        std::string_view param = content_type.substr(0, next);
        const size_t eq = param.find('=');
        if (eq != std::string_view::npos &&
            ascii_lower(trim_http_blanks(param.substr(0, eq))) == "charset") {
            std::string_view v = trim_http_blanks(param.substr(eq + 1));
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            return ascii_lower(v);
        }
        pos = next;
    }
    return std::nullopt;
}

// Converts bytes to UTF-16 with the named ICU converter, then to UTF-8. An unknown charset makes
// ucnv_open fail and gives nullopt, which decode_body turns into its UTF-8 fallback.
std::optional<std::string> convert_with_icu(std::string_view bytes, const char* charset) {
    UErrorCode err = U_ZERO_ERROR;
    UConverter* cnv = ucnv_open(charset, &err);
    if (U_FAILURE(err) || !cnv) return std::nullopt;
    // Two units per byte plus slack usually suffices; otherwise ICU returns the length it needs in
    // n and the conversion is repeated into a buffer of that size plus one.
    std::vector<UChar> units(bytes.size() * 2 + 16);
    err = U_ZERO_ERROR;
    int32_t n = ucnv_toUChars(cnv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                              static_cast<int32_t>(bytes.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
        units.resize(static_cast<size_t>(n) + 1);
        err = U_ZERO_ERROR;
        n = ucnv_toUChars(cnv, units.data(), static_cast<int32_t>(units.size()), bytes.data(),
                          static_cast<int32_t>(bytes.size()), &err);
    }
    ucnv_close(cnv);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    std::string out;
    int32_t len = 0;
    err = U_ZERO_ERROR;
    // The first call, with no buffer, only measures the UTF-8 length; its overflow status is
    // expected and reset. Unpaired surrogates become U+FFFD.
    u_strToUTF8WithSub(nullptr, 0, &len, units.data(), n, 0xFFFD, nullptr, &err);
    out.resize(static_cast<size_t>(len));
    err = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), len, &len, units.data(), n, 0xFFFD, nullptr, &err);
    if (U_FAILURE(err) && err != U_STRING_NOT_TERMINATED_WARNING) return std::nullopt;
    return out;
}

}  // namespace

// The easy handle passes to the returned client, whose destructor cleans it up.
Result<std::unique_ptr<Client>> make_curl_client(std::chrono::milliseconds time_limit) {
    auto lib = curl_library();
    if (!lib) return fail(lib.error());
    CURL* easy = (*lib)->easy_init();
    if (!easy) return fail("could not create a curl handle");
    // curl treats a time-out of 0 as none, so a zero or negative limit is raised to 1 ms to keep
    // every request bounded.
    if (time_limit.count() < 1) time_limit = std::chrono::milliseconds(1);
    return std::unique_ptr<Client>(std::make_unique<CurlClient>(**lib, easy, time_limit));
}

// Linear search through kPhrases; the number is printed whether or not a phrase is found.
std::string status_text(int status) {
    std::string out = std::to_string(status);
    for (const Phrase& p : kPhrases) {
        if (p.code == status) return out + " " + p.text;
    }
    return out + " <unknown status code>";
}

std::string decode_body(std::string_view bytes, std::string_view content_type) {
    const auto charset = charset_of(content_type);
    if (!charset || charset->empty() || *charset == "utf-8" || *charset == "utf8") {
        return lossy_utf8(bytes);
    }
    // Example: "text/plain; charset=latin1" is decoded as windows-1252; an unrecognised name falls
    // through to lossy UTF-8.
    const char* name = is_latin1_label(*charset) ? "windows-1252" : charset->c_str();
    if (auto text = convert_with_icu(bytes, name)) return *text;
    return lossy_utf8(bytes);
}

Status check_header_value(std::string_view value) {
    for (char c : value) {
        const auto b = static_cast<unsigned char>(c);
        // Bytes 0x80 and up pass, so UTF-8 in a value is allowed; only C0 controls other than tab,
        // and DEL, are refused.
        if ((b < 0x20 && b != '\t') || b == 0x7F) return fail("the value contains a control character");
    }
    return {};
}

Status check_secret_destination(const std::string& url) {
    std::string scheme;
    std::string host;
    auto full = normalise_url(url, &scheme, &host);
    if (!full) return full.failure();
    const std::string s = ascii_lower(scheme);
    if (s == "https") return {};
    if (s == "http" && is_loopback_host(host)) return {};
    return fail("refusing to send the API key to " + lossy_utf8(*full) +
                ": it goes over https only (plain http only to a loopback address)");
}

}  // namespace tavrin::http
