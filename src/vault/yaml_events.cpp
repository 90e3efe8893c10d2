// libfyaml's event parser, which follows YAML 1.2 and passes the YAML test
// suite. Its diagnostics are never printed: the first becomes error().
#include "vault/yaml_events.h"

#include <vector>

#include <libfyaml.h>

#include "core/utf8.h"

namespace tavrin {

struct YamlEvents::Parser {
    fy_diag* diag = nullptr;
    fy_parser* parser = nullptr;
    fy_event* event = nullptr;
    bool ended = false;
    std::string first_message;  // what the parser would have printed first
    // Where characters stand that YAML allows only inside quotes, in order,
    // and how many of them quoted scalars have held so far.
    std::vector<std::size_t> quoted_only;
    std::size_t quoted_seen = 0;

    // Counts the quoted-only characters inside a quoted scalar; false when one
    // stands before it, outside every quoted scalar.
    bool count_quoted_only(fy_event* e, YamlScalarStyle style) {
        if (quoted_seen == quoted_only.size()) return true;
        if (style != YamlScalarStyle::single_quoted && style != YamlScalarStyle::double_quoted) return true;
        const fy_mark* start = fy_event_start_mark(e);
        const fy_mark* end = fy_event_end_mark(e);
        if (!start || !end || quoted_only[quoted_seen] < start->input_pos) return false;
        while (quoted_seen < quoted_only.size() && quoted_only[quoted_seen] < end->input_pos) ++quoted_seen;
        return true;
    }

    ~Parser() {
        if (event) fy_parser_event_free(parser, event);
        if (parser) fy_parser_destroy(parser);
        if (diag) fy_diag_destroy(diag);
    }
};

namespace {

std::string_view text_of(fy_token* token) {
    if (!token) return {};
    std::size_t length = 0;
    const char* text = fy_token_get_text(token, &length);
    return text ? std::string_view(text, length) : std::string_view();
}

YamlScalarStyle style_of(fy_token* value) {
    switch (fy_token_scalar_style(value)) {
        case FYSS_SINGLE_QUOTED: return YamlScalarStyle::single_quoted;
        case FYSS_DOUBLE_QUOTED: return YamlScalarStyle::double_quoted;
        case FYSS_LITERAL: return YamlScalarStyle::literal;
        case FYSS_FOLDED: return YamlScalarStyle::folded;
        default: return YamlScalarStyle::plain;
    }
}

// The parser takes some characters that YAML does not allow raw (C0 controls
// in plain text, or a NUL, where it stops). C0 controls but tab and line ends
// are refused anywhere; DEL, the C1 controls but NEL, U+FFFE and U+FFFF stand
// only inside quoted scalars, as YAML allows. False when `text` holds a
// character refused anywhere; `at` gets where the others stand.
bool find_quoted_only(std::string_view text, std::vector<std::size_t>& at) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const unsigned char byte = static_cast<unsigned char>(text[pos]);
        if (byte < 0x80) {
            if (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') return false;
            if (byte == 0x7F) at.push_back(pos);
            ++pos;
            continue;
        }
        const std::size_t start = pos;
        const char32_t cp = next_code_point(text, pos);
        if ((cp >= 0x80 && cp <= 0x9F && cp != 0x85) || cp == 0xFFFE || cp == 0xFFFF) at.push_back(start);
    }
    return true;
}

// Keeps the first message for error() instead of printing it.
void keep_first(fy_diag*, void* user, const char* buf, std::size_t len) {
    auto* message = static_cast<std::string*>(user);
    if (message->empty()) message->assign(buf, len);
}

}  // namespace

YamlEvents::YamlEvents(std::string_view text) : parser_(std::make_unique<Parser>()) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (!find_quoted_only(text, parser_->quoted_only)) {
        error_ = "control characters are not allowed";
        return;
    }
    fy_diag_cfg diag_cfg;
    fy_diag_cfg_default(&diag_cfg);
    diag_cfg.fp = nullptr;
    diag_cfg.output_fn = keep_first;
    diag_cfg.user = &parser_->first_message;
    diag_cfg.level = FYET_ERROR;
    diag_cfg.colorize = false;
    diag_cfg.show_source = false;
    diag_cfg.show_position = true;
    diag_cfg.show_type = false;
    diag_cfg.show_module = false;
    parser_->diag = fy_diag_create(&diag_cfg);
    fy_parse_cfg cfg{};
    // Never JSON mode, whatever a file is called; depth is bounded by the reader.
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_DEFAULT_VERSION_1_2 | FYPCF_JSON_NONE |
                                                FYPCF_DISABLE_DEPTH_LIMIT);
    cfg.diag = parser_->diag;
    if (parser_->diag) parser_->parser = fy_parser_create(&cfg);
    if (!parser_->parser) {
        error_ = "out of memory";
        return;
    }
    if (fy_parser_set_string(parser_->parser, text.data(), text.size()) != 0) error_ = "out of memory";
}

YamlEvents::~YamlEvents() = default;

bool YamlEvents::next(YamlEvent& out) {
    Parser& p = *parser_;
    if (failed() || p.ended) return false;
    if (p.event) {
        fy_parser_event_free(p.parser, p.event);
        p.event = nullptr;
    }
    fy_event* e = fy_parser_parse(p.parser);
    if (!e) {
        if (!fy_parser_get_stream_error(p.parser))
            error_ = "unexpected end of the stream";
        else
            error_ = p.first_message.empty() ? "syntax error" : p.first_message;
        return false;
    }
    p.event = e;
    out = YamlEvent{};
    switch (e->type) {
        case FYET_STREAM_START: out.type = YamlEventType::stream_start; break;
        case FYET_STREAM_END:
            if (p.quoted_seen != p.quoted_only.size()) {
                error_ = "a character that must be quoted stands outside quotes";
                return false;
            }
            out.type = YamlEventType::stream_end;
            p.ended = true;
            break;
        case FYET_DOCUMENT_START:
            out.type = YamlEventType::document_start;
            out.explicit_marker = !e->document_start.implicit;
            break;
        case FYET_DOCUMENT_END:
            out.type = YamlEventType::document_end;
            out.explicit_marker = !e->document_end.implicit;
            break;
        case FYET_MAPPING_START:
        case FYET_SEQUENCE_START: {
            const bool map = e->type == FYET_MAPPING_START;
            out.type = map ? YamlEventType::mapping_start : YamlEventType::sequence_start;
            out.anchor = text_of(map ? e->mapping_start.anchor : e->sequence_start.anchor);
            out.tag = text_of(map ? e->mapping_start.tag : e->sequence_start.tag);
            out.flow = fy_event_get_node_style(e) == FYNS_FLOW;
            break;
        }
        case FYET_MAPPING_END: out.type = YamlEventType::mapping_end; break;
        case FYET_SEQUENCE_END: out.type = YamlEventType::sequence_end; break;
        case FYET_SCALAR:
            out.type = YamlEventType::scalar;
            out.text = text_of(e->scalar.value);
            out.style = style_of(e->scalar.value);
            out.anchor = text_of(e->scalar.anchor);
            out.tag = text_of(e->scalar.tag);
            if (!p.count_quoted_only(e, out.style)) {
                error_ = "a character that must be quoted stands outside quotes";
                return false;
            }
            break;
        case FYET_ALIAS:
            out.type = YamlEventType::alias;
            out.text = text_of(e->alias.anchor);
            break;
        default:
            error_ = "unknown event";
            return false;
    }
    return true;
}

}  // namespace tavrin
