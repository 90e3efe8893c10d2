/*
 * Runs the network steps: web-request, the Nimbra chat steps and the OpenAI step. Each builds an
 * http::Request from filled parameters, falling back to the step value or defaults. It gets a
 * client from services.http_client bounded by web.web_request_limit or web.model_limit, sends the
 * request and decodes the body by its content type. web-request returns the body whatever the
 * status, while the model steps need a 2xx status, parse JSON and pull the reply text with the
 * extract functions. The OpenAI key is read from the run's secure variables and masked out of both
 * answers and errors.
 */
#include "engine/web_steps.h"

#include <memory>
#include <utility>

#include "core/json.h"
#include "core/unicode_case.h"
#include "core/utf8.h"
#include "engine/placeholders.h"

namespace tavrin {

namespace {

constexpr std::string_view kDefaultMethod = "GET";
// Endpoints are joined onto a base by compose_model_url unless they are full URLs themselves.
constexpr std::string_view kChatEndpoint = "/v1/chat/completions";
constexpr std::string_view kChatModel = "llama3";
constexpr std::string_view kOpenAiEndpoint = "/v1/responses";
constexpr std::string_view kOpenAiModel = "gpt-4.1-mini";
constexpr std::string_view kOpenAiKeyVariable = "OPENAI_API_KEY";
constexpr std::string_view kJsonContentType = "application/json";

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// A named parameter filled in, within the run's limit.
std::optional<std::string> param(const StepContext& ctx, std::string_view key) {
    return step_param(ctx.step, ctx.state, key, ctx.services.run_output_budget);
}

bool success(int status) { return status >= 200 && status <= 299; }

// The current output becomes the answer.
StepResult answer(StepContext& ctx, std::string text) {
    ctx.state.output = text;
    return step_ok(ctx.step, std::move(text));
}

StepResult run_web_request(StepContext& ctx) {
    const WebStepSettings& web = ctx.services.web;
    // A url parameter wins over the step value, and the value is used as it stands, with no input
    // resolution.
    std::string url = param(ctx, "url").value_or(ctx.value);
    if (is_blank(url)) return step_error(ctx.step, "url is empty");

    std::string method_text;
    // The method comes from the method parameter, else the step's parameter, else GET.
    if (auto m = param(ctx, "method")) {
        method_text = std::move(*m);
    } else if (ctx.parameter) {
        method_text = *ctx.parameter;
    } else {
        method_text = kDefaultMethod;
    }

    http::Request request;
    // Any casing of the word a user would expect, in full Unicode upper case.
    request.method = to_upper_full(method_text) == "POST" ? http::Method::Post : http::Method::Get;
    request.url = std::move(url);
    // The body is sent only when the body parameter is present, and this step sets no content type
    // for it.
    request.body = param(ctx, "body");

    request.max_body = web.max_body;
    // Each request builds a fresh client with the step's time limit; a factory error fails the
    // step before anything is sent.
    auto client = ctx.services.http_client(web.web_request_limit);
    if (!client) return step_error(ctx.step, "failed to build http client: " + client.error());
    auto response = (*client)->send(request);
    if (!response) return step_error(ctx.step, "request failed: " + response.error());
    // A body read failure is kept apart from a send failure: the exchange happened, but its body
    // could not be read.
    if (!response->body) {
        return step_error(ctx.step, "failed to read response body: " + response->body.error());
    }
    // The status is not examined: an error page is an ordinary answer.
    return answer(ctx, http::decode_body(*response->body, response->content_type));
}

std::string model_prompt(const StepContext& ctx) {
    // A prompt parameter wins; otherwise the step value resolved as input is the prompt.
    if (auto p = param(ctx, "prompt")) return std::move(*p);
    return resolve_input(ctx.value, ctx.state);
}

StepResult run_chat(StepContext& ctx) {
    const WebStepSettings& web = ctx.services.web;
    // baseUrl and endpoint combine through compose_model_url, so an endpoint that is a full URL
    // ignores the base.
    const std::string base = param(ctx, "baseUrl").value_or(web.nimbra_base_url);
    const std::string endpoint = param(ctx, "endpoint").value_or(std::string(kChatEndpoint));
    const std::string url = compose_model_url(base, endpoint);
    const std::string model = param(ctx, "model").value_or(std::string(kChatModel));
    const std::string prompt = model_prompt(ctx);
    if (is_blank(prompt)) return step_error(ctx.step, "prompt is empty");

    nlohmann::json messages = nlohmann::json::array();
    // An optional system message goes first, then the user prompt; the body holds only messages
    // and model.
    if (auto system = param(ctx, "system")) {
        messages.push_back(nlohmann::json{{"content", std::move(*system)}, {"role", "system"}});
    }
    messages.push_back(nlohmann::json{{"content", prompt}, {"role", "user"}});
    const nlohmann::json body{{"messages", std::move(messages)}, {"model", model}};

    http::Request request;
    request.method = http::Method::Post;
    request.url = url;
    request.body = json::dump(body);
    request.content_type = std::string(kJsonContentType);

    request.max_body = web.max_body;
    auto client = ctx.services.http_client(web.model_limit);
    if (!client) return step_error(ctx.step, "failed to build http client: " + client.error());
    auto response = (*client)->send(request);
    if (!response) {
        // The message names the base address that was tried.
        return step_error(ctx.step, "Nimbra request failed: " + response.error() +
                                                " (is the server running at " + base + "?)");
    }
    if (!response->body) {
        return step_error(ctx.step,
                                  "failed to read Nimbra response body: " + response->body.error());
    }
    const std::string text = http::decode_body(*response->body, response->content_type);
    // A non-2xx status fails with the status text and at most 500 code points of the decoded body.
    if (!success(response->status)) {
        return step_error(ctx.step, "Nimbra request failed with " +
                                                http::status_text(response->status) + ": " +
                                                truncate_error_body(text));
    }
    auto parsed = json::parse(text);
    // A 2xx body that is not JSON, or JSON with no nonblank text in any choice, fails with the
    // fixed messages defined below.
    if (!parsed) return step_error(ctx.step, chat_invalid_json_error(parsed.error()));
    auto answer_text = extract_chat_text(*parsed);
    if (!answer_text) return step_error(ctx.step, chat_no_text_error());
    return answer(ctx, std::move(*answer_text));
}

// Unlike the chat step, the base address comes only from web.openai_base_url, while endpoint,
// model and prompt can still come from parameters. The key travels as a bearer token, and the body
// holds input and model.
Result<std::string> openai_exchange(const ShortcutStep& step, const RuntimeState& state,
                                    std::string_view value, const std::string& key,
                                    const StepServices& services) {
    const WebStepSettings& web = services.web;
    const std::string endpoint =
        step_param(step, state, "endpoint", services.run_output_budget).value_or(std::string(kOpenAiEndpoint));
    const std::string url = compose_model_url(web.openai_base_url, endpoint);
    const std::string model =
        step_param(step, state, "model", services.run_output_budget).value_or(std::string(kOpenAiModel));
    std::string prompt;
    if (auto p = step_param(step, state, "prompt", services.run_output_budget)) {
        prompt = std::move(*p);
    } else {
        prompt = resolve_input(value, state);
    }
    // Checked before any client is built, so a blank prompt costs no request.
    if (is_blank(prompt)) return fail("prompt is empty");

    const nlohmann::json body{{"input", prompt}, {"model", model}};
    http::Request request;
    request.method = http::Method::Post;
    request.url = url;
    request.body = json::dump(body);
    request.content_type = std::string(kJsonContentType);
    request.bearer_token = key;

    request.max_body = web.max_body;
    auto client = services.http_client(web.model_limit);
    if (!client) return fail("failed to build http client: " + client.error());
    auto response = (*client)->send(request);
    if (!response) return fail("OpenAI request failed: " + response.error());
    if (!response->body) return fail("failed to read OpenAI response body: " + response->body.error());
    const std::string text = http::decode_body(*response->body, response->content_type);
    if (!success(response->status)) {
        // Masked before the cut, so a key that straddles it shows nothing.
        return fail("OpenAI request failed with " + http::status_text(response->status) + ": " +
                    truncate_error_body(mask_secret(text, key)));
    }
    auto parsed = json::parse(text);
    if (!parsed) return fail(openai_invalid_json_error(parsed.error()));
    auto answer_text = extract_openai_text(*parsed);
    if (!answer_text) return fail(openai_no_text_error());
    return std::move(*answer_text);
}

// Rewrites in place only when from occurs. An empty from would match everywhere and is ignored.
// Each hit moves start past a nonempty match, so start still at 0 after the loop means there was
// no hit and text is left untouched.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    std::string out;
    size_t start = 0;
    size_t hit;
    while ((hit = text.find(from, start)) != std::string::npos) {
        out.append(text, start, hit - start);
        out.append(to);
        start = hit + from.size();
    }
    if (start == 0) return;
    out.append(text, start, std::string::npos);
    text = std::move(out);
}

}  // namespace

namespace {

// run_openai_response has already masked its answer and error; this only turns them into the
// step's result and output.
StepResult run_openai(StepContext& ctx) {
    auto text = run_openai_response(ctx.step, ctx.state, ctx.value, ctx.services);
    if (!text) return step_error(ctx.step, text.error());
    return answer(ctx, std::move(*text));
}

}  // namespace

std::span<const StepHandler> web_step_handlers() {
    // nimbra-response and nimbra-chat are two names for the same handler.
    static constexpr StepHandler handlers[] = {
        {"web-request", run_web_request},
        {"nimbra-response", run_chat},
        {"nimbra-chat", run_chat},
        {"openai-response", run_openai},
    };
    return handlers;
}

// Returns nothing for a type outside the table.
std::optional<StepResult> run_web_step(StepContext& ctx) { return run_from_table(web_step_handlers(), ctx); }

Result<std::string> run_openai_response(const ShortcutStep& step, const RuntimeState& state,
                                        std::string_view value, const StepServices& services) {
    // The key's variable name comes from apiKeyVariable, trimmed, defaulting to OPENAI_API_KEY; a
    // missing or blank secure variable fails before any request.
    const std::string name(trim_white_space(step_param(step, state, "apiKeyVariable", services.run_output_budget)
                                                .value_or(std::string(kOpenAiKeyVariable))));
    const auto found = state.secureVariables.find(name);
    if (found == state.secureVariables.end() || is_blank(found->second)) {
        return fail("secure variable '" + name + "' is missing; add it in Settings");
    }
    const std::string& key = found->second;
    auto result = openai_exchange(step, state, value, key, services);
    // Whatever a server or the client echoes back, the key is never shown.
    if (!result) return fail(mask_secret(result.error(), key));
    return mask_secret(std::move(*result), key);
}

std::string compose_model_url(std::string_view base, std::string_view endpoint) {
    const std::string_view e = trim_white_space(endpoint);
    if (e.rfind("http://", 0) == 0 || e.rfind("https://", 0) == 0) return std::string(e);
    std::string_view b = trim_white_space(base);
    while (!b.empty() && b.back() == '/') b.remove_suffix(1);
    std::string url(b);
    if (e.empty() || e.front() != '/') url.push_back('/');
    url.append(e);
    return url;
}

// Joins each nonblank choices[i].message.content string with newlines, skipping entries of any
// other shape; nothing when no choice has text.
std::optional<std::string> extract_chat_text(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto choices = reply.find("choices");
    if (choices == reply.end() || !choices->is_array()) return std::nullopt;
    std::string joined;
    bool any = false;
    for (const auto& choice : *choices) {
        if (!choice.is_object()) continue;
        const auto message = choice.find("message");
        if (message == choice.end() || !message->is_object()) continue;
        const auto content = message->find("content");
        if (content == message->end() || !content->is_string()) continue;
        const auto& text = content->get_ref<const std::string&>();
        if (is_blank(text)) continue;
        if (any) joined.push_back('\n');
        joined.append(text);
        any = true;
    }
    if (!any) return std::nullopt;
    return joined;
}

// A nonblank top-level output_text is returned as it is; otherwise every nonblank
// output[i].content[j].text is joined by newlines, in order.
std::optional<std::string> extract_openai_text(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    const auto direct = reply.find("output_text");
    if (direct != reply.end() && direct->is_string() &&
        !is_blank(direct->get_ref<const std::string&>())) {
        return direct->get<std::string>();
    }
    const auto output = reply.find("output");
    if (output == reply.end() || !output->is_array()) return std::nullopt;
    std::string joined;
    bool any = false;
    for (const auto& item : *output) {
        if (!item.is_object()) continue;
        const auto content = item.find("content");
        if (content == item.end() || !content->is_array()) continue;
        for (const auto& part : *content) {
            if (!part.is_object()) continue;
            const auto text = part.find("text");
            if (text == part.end() || !text->is_string()) continue;
            const auto& t = text->get_ref<const std::string&>();
            if (is_blank(t)) continue;
            if (any) joined.push_back('\n');
            joined.append(t);
            any = true;
        }
    }
    if (!any) return std::nullopt;
    return joined;
}

// Counts code points, not bytes, so the cut never splits a character: a body of 501 code points
// keeps 500 and gains "...", while one of 500 is returned whole.
std::string truncate_error_body(std::string_view body) {
    constexpr size_t kLimit = 500;
    size_t pos = 0;
    size_t count = 0;
    while (pos < body.size() && count < kLimit) {
        next_code_point(body, pos);
        ++count;
    }
    if (pos >= body.size()) return std::string(body);
    std::string out(body.substr(0, pos));
    out.append("...");
    return out;
}

std::string chat_invalid_json_error(std::string_view reader_error) {
    return "Nimbra returned invalid JSON: " + std::string(reader_error);
}

std::string chat_no_text_error() { return "Nimbra response did not include text output"; }

std::string openai_invalid_json_error(std::string_view reader_error) {
    return "OpenAI returned invalid JSON: " + std::string(reader_error);
}

std::string openai_no_text_error() { return "OpenAI response did not include text output"; }

// The exact key is masked first, then its trimmed form if the stored key carried surrounding white
// space, so a key saved with a trailing newline is still hidden where it appears bare.
std::string mask_secret(std::string text, std::string_view secret) {
    replace_all(text, secret, kSecretMask);
    const std::string_view trimmed = trim_white_space(secret);
    if (trimmed.size() != secret.size()) replace_all(text, trimmed, kSecretMask);
    return text;
}

}  // namespace tavrin
