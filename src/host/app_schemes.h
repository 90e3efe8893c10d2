// The page's two URL schemes: "tavrin" serves the embedded front end from the
// asset table, "asset" serves the user's own files within the configured
// scope, to our own page only. Main thread.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "host/host_config.h"

namespace tavrin {

class AppSchemes {
public:
    // Both outlive the schemes: they are registered for the process's life.
    AppSchemes(const HostConfig& config, std::string home) : config_(config), home_(std::move(home)) {}
    AppSchemes(const AppSchemes&) = delete;
    AppSchemes& operator=(const AppSchemes&) = delete;

    // Registers both schemes, secure and (ours) CORS-enabled, with the context.
    void install(WebKitWebContext* context);
    // The one view whose page may read files; null once it has gone.
    void attach(WebKitWebView* view) { view_ = view; }

private:
    void serve_app(WebKitURISchemeRequest* request);
    void serve_file(WebKitURISchemeRequest* request);

    const HostConfig& config_;
    const std::string home_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace tavrin
