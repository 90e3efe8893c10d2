// The network steps: web-request, the chat-completions steps (nimbra-response,
// nimbra-chat) and openai-response.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/http.h"
#include "engine/step_context.h"

namespace tavrin {

inline constexpr std::string_view kNimbraDefaultBaseUrl = "http://127.0.0.1:11435";
inline constexpr std::string_view kOpenAiBaseUrl = "https://api.openai.com";

// The limits and addresses of the steps (their client comes from the step
// services); the defaults are the real ones.
struct WebStepEnv {
    std::chrono::milliseconds web_request_limit{30'000};
    std::chrono::milliseconds model_limit{120'000};
    std::size_t max_body = std::size_t{64} << 20;  // the longest response body read, as for shell output
    std::string nimbra_base_url{kNimbraDefaultBaseUrl};
    std::string openai_base_url{kOpenAiBaseUrl};
};

// The network steps with the real limits and addresses; nothing for any other type.
std::optional<StepResult> run_web_step(StepContext& ctx);
std::optional<StepResult> run_web_step(StepContext& ctx, const WebStepEnv& env);

// The answer text of openai-response, or the error message. The API key never
// appears in either: each occurrence is shown as "********".
Result<std::string> run_openai_response(const ShortcutStep& step, const RuntimeState& state,
                                        std::string_view value, const http::ClientFactory& make_client,
                                        const WebStepEnv& env = {});

// The endpoint, trimmed, when it is a full address; else the base (trimmed,
// trailing "/" removed) joined with it.
std::string compose_model_url(std::string_view base, std::string_view endpoint);

std::optional<std::string> extract_chat_text(const nlohmann::json& reply);
std::optional<std::string> extract_openai_text(const nlohmann::json& reply);

// More than 500 characters: the first 500 followed by "...".
std::string truncate_error_body(std::string_view body);

std::string chat_invalid_json_error(std::string_view reader_error);
std::string chat_no_text_error();
std::string openai_invalid_json_error(std::string_view reader_error);
std::string openai_no_text_error();

// Each occurrence of the secret (as stored, and trimmed) replaced by "********".
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace tavrin
