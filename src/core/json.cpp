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
        if (v_.is_null())
            out.reset();
        else
            out = v_;
        return {};
    }
    Status sequence(const ElementFn& element) override {
        if (!v_.is_array()) return fail(invalid_type(describe_kind(v_), "a sequence"));
        for (const auto& e : v_) {
            ValueReader r(e);
            if (Status st = element(r); !st) return st;
        }
        return {};
    }
    Status string_map(std::map<std::string, std::string>& out) override {
        if (!v_.is_object()) return fail(invalid_type(describe_kind(v_), "a map"));
        for (auto it = v_.begin(); it != v_.end(); ++it) {
            ValueReader r(it.value());
            std::string s;
            if (Status st = r.string(s); !st) return st;
            out[it.key()] = std::move(s);
        }
        return {};
    }
    Status record(std::string_view name, std::span<const Field> fields, const FieldFn& fn) override {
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
            for (std::size_t k = 0; k < fields.size(); ++k)
                if (!seen[k] && fields[k].required) return fail(missing_field(fields[k].name));
            return {};
        }
        return fail(invalid_type(describe_kind(v_), name));
    }
    Status ignore() override { return {}; }

private:
    const nlohmann::json& v_;
};

}  // namespace

std::string describe_kind(const nlohmann::json& v) {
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

}  // namespace tavrin::json
