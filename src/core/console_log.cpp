/*
 * Builds the console-log payload as a JSON object of three strings and serializes it with the
 * shared json::dump.
 */
#include "core/console_log.h"

#include <nlohmann/json.hpp>

#include "core/json.h"

namespace tavrin {

std::string console_log_payload(std::string_view level, std::string_view scope, std::string_view message) {
    nlohmann::json payload = nlohmann::json::object();
    payload["level"] = level;
    payload["scope"] = scope;
    payload["message"] = message;
    return json::dump(payload);
}

}  // namespace tavrin
