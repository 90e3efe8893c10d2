/*
 * Implements the Reader interface over an nlohmann::json value already in memory, so record
 * readers written against Reader also work on parsed values, with the text reader's error words
 * but no positions. read_value wraps the value in a ValueReader and hands it to the caller's
 * function. Each nested value is read through a fresh ValueReader over that child, and every
 * reader holds only a reference, so the value must outlive the read. The file also builds the kind
 * words used in type errors, prints values as compact or indented text, and escapes strings the
 * way that printing does.
 */
#include "core/json.h"

#include <limits>
#include <vector>

namespace tavrin::json {

using namespace wording;

namespace {

// Reading from an already parsed value: no positions; objects are visited in
// the byte order of their keys.

class ValueReader final : public Reader {
public:
    // Keeps only a reference, so the value must stay alive and unchanged for as long as it is
    // read.
    explicit ValueReader(const nlohmann::json& v) : v_(v) {}

    Status string(std::string& out) override {
        if (!v_.is_string()) return fail(invalid_type(describe_kind(v_), "a string"));
        out = v_.get_ref<const std::string&>();
        return {};
    }
    Status optional_string(std::optional<std::string>& out) override {
        if (v_.is_null()) {
            out.reset();
            return {};
        }
        std::string s;
        if (Status st = string(s); !st) return st;
        out = std::move(s);
        return {};
    }
    Status u32(std::uint32_t& out) override {
        // nlohmann reports unsigned numbers as integers too, and any non-negative one is
        // range-checked through uint64. 4294967296 gives "invalid value: integer `4294967296`,
        // expected u32", -1 gets the same wording with `-1`, and 5.0 becomes a type error naming
        // "floating point `5.0`".
        if (v_.is_number_unsigned() || (v_.is_number_integer() && v_.get<std::int64_t>() >= 0)) {
            std::uint64_t u = v_.get<std::uint64_t>();
            if (u > std::numeric_limits<std::uint32_t>::max()) return fail(u32_out_of_range(std::to_string(u)));
            out = static_cast<std::uint32_t>(u);
            return {};
        }
        if (v_.is_number_integer()) return fail(u32_out_of_range(std::to_string(v_.get<std::int64_t>())));
        return fail(invalid_type(describe_kind(v_), "u32"));
    }
    Status boolean(bool& out) override {
        if (!v_.is_boolean()) return fail(invalid_type(describe_kind(v_), "a boolean"));
        out = v_.get<bool>();
        return {};
    }
    Status value(nlohmann::json& out) override {
        out = v_;
        return {};
    }
    Status optional_value(std::optional<nlohmann::json>& out) override {
        // Null clears out. Any other value, including false or 0, is copied in.
        if (v_.is_null())
            out.reset();
        else
            out = v_;
        return {};
    }
    Status sequence(const ElementFn& element) override {
        if (!v_.is_array()) return fail(invalid_type(describe_kind(v_), "a sequence"));
        // Each element is read through its own reader over that element. The first element that
        // fails stops the loop, and its Status is returned.
        for (const auto& e : v_) {
            ValueReader r(e);
            if (Status st = element(r); !st) return st;
        }
        return {};
    }
    Status string_map(std::map<std::string, std::string>& out) override {
        if (!v_.is_object()) return fail(invalid_type(describe_kind(v_), "a map"));
        // Entries are merged into out, which is not cleared. Every value must be a string; the
        // first that isn't fails the read, and the entries before it stay stored.
        for (auto it = v_.begin(); it != v_.end(); ++it) {
            ValueReader r(it.value());
            std::string s;
            if (Status st = r.string(s); !st) return st;
            out[it.key()] = std::move(s);
        }
        return {};
    }
    Status record(std::string_view name, std::span<const Field> fields, const FieldFn& fn) override {
        // Array form matches fields by position. With 3 fields and a 2-element array, a third
        // field marked required_in_array fails with "invalid length 2, expected <name> with 3
        // elements"; otherwise reading stops there. A 4-element array fails with "invalid length
        // 4, expected fewer elements in array".
        if (v_.is_array()) {
            std::size_t k = 0;
            for (; k < fields.size(); ++k) {
                if (k >= v_.size()) {
                    if (fields[k].required_in_array)
                        return fail(invalid_length(k, struct_length_text(name, fields.size())));
                    break;
                }
                ValueReader r(v_[k]);
                if (Status st = fn(k, r); !st) return st;
            }
            if (v_.size() > k) return fail(invalid_length(v_.size(), "fewer elements in array"));
            return {};
        }
        if (v_.is_object()) {
            std::vector<bool> seen(fields.size(), false);
            // Object form visits keys in the object's sorted order and matches each against the
            // field names. Unknown keys are skipped unread. An nlohmann object holds each key
            // once, so no duplicate check happens here.
            for (auto it = v_.begin(); it != v_.end(); ++it) {
                const std::string& key = it.key();
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    if (fields[k].name != key) continue;
                    seen[k] = true;
                    ValueReader r(it.value());
                    if (Status st = fn(k, r); !st) return st;
                    break;
                }
            }
            // Required fields are checked only after every present key was read, so an error from
            // a field callback wins over a missing field.
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (!seen[k] && fields[k].required) return fail(missing_field(fields[k].name));
            return {};
        }
        // A value that is neither an array nor an object is a type error with the record's name as
        // the expected text, as in "invalid type: integer `5`, expected struct Shortcut".
        return fail(invalid_type(describe_kind(v_), name));
    }
    Status ignore() override { return {}; }

private:
    const nlohmann::json& v_;
};

}  // namespace

std::string describe_kind(const nlohmann::json& v) {
    // These words match the text reader's peek_invalid_type, so both readers fail alike. The
    // default branch covers the library's remaining kinds.
    switch (v.type()) {
        case nlohmann::json::value_t::null: return "unit value";
        case nlohmann::json::value_t::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
        case nlohmann::json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
        case nlohmann::json::value_t::number_float: return "floating point `" + float_text(v.get<double>()) + "`";
        case nlohmann::json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        default: return "unit value";
    }
}

Status read_value(const nlohmann::json& value, const ElementFn& read) {
    ValueReader reader(value);
    return read(reader);
}

std::string dump(const nlohmann::json& v) {
    // Indent -1 gives compact text. ensure_ascii off keeps non-ASCII text as UTF-8. The replace
    // handler substitutes invalid UTF-8 instead of throwing.
    return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump(const nlohmann::ordered_json& v) {
    return v.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string dump_pretty(const nlohmann::json& v) {
    return v.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}
std::string dump_pretty(const nlohmann::ordered_json& v) {
    return v.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void append_string(std::string& out, std::string_view text) {
    // As the library prints without ASCII escaping: the two-letter escapes
    // where there is one, \u00xx (lower-case hex) for the other control
    // characters, everything else as it is.
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t plain = 0;  // start of the run not yet copied
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Bytes from 0x20 up, other than quote and backslash, stay in the current run. Non-ASCII
        // bytes pass through unchanged, which is why the text must already be valid UTF-8.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text.substr(plain));
    out += '"';
}

}  // namespace tavrin::json
