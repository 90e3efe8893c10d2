/*
 * Serves WebKit's two custom URL schemes, one from in-memory assets and one from scoped files on
 * disk. install registers both schemes with the web context and routes each request to serve_app
 * or serve_file, passing the AppSchemes as user data. Each of these two methods finishes every
 * request with a response. In-memory bodies go through finish_scheme_request; files go through a
 * Unix stream over the opened descriptor. Each response carries its Content-Type and nosniff in an
 * explicit header set, and HTML from the app scheme also gets a content security policy when one
 * is configured.
 */
#include "host/app_schemes.h"

#include <memory>
#include <string_view>

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "host/asset_scope.h"
#include "host/bridge_protocol.h"

namespace tavrin {

namespace {

// The bytes stay shared with their owner (the asset table) for as long as WebKit reads them.
GBytes* bytes_of(std::shared_ptr<const std::string> body) {
    // The shared_ptr itself lives on the heap, so the GBytes can point into its string without a
    // copy. The free function drops that reference when GLib releases the bytes.
    auto* heap = new std::shared_ptr<const std::string>(std::move(body));
    return g_bytes_new_with_free_func((*heap)->data(), (*heap)->size(),
                                      [](gpointer p) { delete static_cast<std::shared_ptr<const std::string>*>(p); },
                                      heap);
}

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view media_type,
                           std::shared_ptr<const std::string> body, const char* csp = nullptr) {
    GBytes* bytes = bytes_of(std::move(body));
    // The size is read before the unref below, while our reference still keeps the bytes alive.
    const gsize size = g_bytes_get_size(bytes);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    // The memory stream holds its own reference to the bytes, so ours can be dropped.
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(media_type).c_str());
    // The header set replaces the response's own, so it carries the type too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(media_type).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_scheme_request_error(WebKitURISchemeRequest* request, int status) {
    // Callers pass only 404 or 403 here; any status other than 404 gets the body "forbidden".
    finish_scheme_request(request, status, "text/plain; charset=utf-8",
                          std::make_shared<const std::string>(status == 404 ? "not found" : "forbidden"));
}

}  // namespace

void AppSchemes::install(WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Both schemes are marked secure, but only tavrin is CORS-enabled.
    webkit_security_manager_register_uri_scheme_as_secure(security, "tavrin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavrin");
    webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
    // this is passed as user data with no destroy notify, so the AppSchemes must outlive the
    // context's use of the scheme.
    webkit_web_context_register_uri_scheme(
        context, "tavrin", [](WebKitURISchemeRequest* r, gpointer p) { static_cast<AppSchemes*>(p)->serve_app(r); },
        this, nullptr);
    webkit_web_context_register_uri_scheme(
        context, "asset", [](WebKitURISchemeRequest* r, gpointer p) { static_cast<AppSchemes*>(p)->serve_file(r); },
        this, nullptr);
}

void AppSchemes::serve_app(WebKitURISchemeRequest* request) {
    const auto path = app_asset_path_from_url(webkit_uri_scheme_request_get_uri(request));
    auto asset = path ? config_.assets.serve(*path) : std::nullopt;
    if (!asset) return finish_scheme_request_error(request, 404);
    std::string csp;
    // rfind at position 0 is a prefix test, so "text/html; charset=utf-8" matches. An empty policy
    // becomes a null pointer below, and then no CSP header is sent.
    if (asset->media_type.rfind("text/html", 0) == 0) csp = config_.content_security_policy(*path);
    finish_scheme_request(request, 200, asset->media_type, std::move(asset->body), csp.empty() ? nullptr : csp.c_str());
}

void AppSchemes::serve_file(WebKitURISchemeRequest* request) {
    // A file is served only when the protocol is enabled, a view is attached, the request comes
    // from that view, and check_sender accepts the view's current address. Any failed condition
    // gives a 403 before the URL is parsed.
    if (!config_.asset_protocol || !view_ || webkit_uri_scheme_request_get_web_view(request) != view_ ||
        !check_sender(webkit_web_view_get_uri(view_)).ok())
        return finish_scheme_request_error(request, 403);
    const auto path = asset_path_from_url(webkit_uri_scheme_request_get_uri(request));
    if (!path) return finish_scheme_request_error(request, 404);
    ScopedFile file = open_scoped_file(*path, config_.asset_scope, home_);
    // not_found covers a relative or unresolvable path and a failed open. forbidden covers a path
    // outside the scope and a target that is not a regular file.
    if (file.status == AssetStatus::not_found) return finish_scheme_request_error(request, 404);
    if (file.status == AssetStatus::forbidden) return finish_scheme_request_error(request, 403);
    // TRUE makes the stream close the descriptor, so the stream takes over the ownership that
    // ScopedFile gave the caller.
    GInputStream* stream = g_unix_input_stream_new(file.fd, TRUE);
    // The declared length is the size that fstat reported when the file was opened.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(file.size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(media_type_for(file.path)).c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", std::string(media_type_for(file.path)).c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace tavrin
