// The network steps: web-request, the chat-completions steps (nimbra-response,
// nimbra-chat) and openai-response.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "engine/http.h"
#include "engine/step_context.h"

namespace tavrin {

// The network steps, with the limits and addresses of the services' `web`.
std::span<const StepHandler> web_step_handlers();
// Nothing for a type of another family.
std::optional<StepResult> run_web_step(StepContext& ctx);

// The answer text of openai-response, or the error message. The API key never
// appears in either: each occurrence is shown as kSecretMask.
Result<std::string> run_openai_response(const ShortcutStep& step, const RuntimeState& state,
                                        std::string_view value, const StepServices& services);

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

// Each occurrence of the secret (as stored, and trimmed) replaced by kSecretMask.
std::string mask_secret(std::string text, std::string_view secret);

}  // namespace tavrin
