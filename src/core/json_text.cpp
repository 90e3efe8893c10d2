/*
 * Reads strict JSON text through the Reader interface in one pass over a string_view with an
 * index, building no more than the caller asks for. read_text first rejects invalid UTF-8, then
 * lets the caller's function pull values from a TextReader, and finally requires that only
 * whitespace remains; parse uses it to build a whole nlohmann::json. Every error carries " at line
 * L column C". Low-level errors are positioned where they arise and remembered in
 * last_positioned_, and with_position gives record-level errors, which are raised without a
 * position, the reader's current one. Nesting through sequence, string_map, record and value
 * shares one depth counter.
 */
#include "core/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

#include "core/utf8.h"

namespace tavrin::json {

using namespace wording;

namespace {

// depth_ starts at this value and each opened container decrements it first, so the 128th
// container open at once fails with the recursion limit. ignore does not use the counter.
constexpr int kDepthLimit = 128;

// Error codes. Each gets " at line L column C" appended when it is raised.
const char* const kEofList = "EOF while parsing a list";
const char* const kEofObject = "EOF while parsing an object";
const char* const kEofString = "EOF while parsing a string";
const char* const kEofValue = "EOF while parsing a value";
const char* const kExpectedColon = "expected `:`";
const char* const kExpectedListCommaOrEnd = "expected `,` or `]`";
const char* const kExpectedObjectCommaOrEnd = "expected `,` or `}`";
const char* const kExpectedIdent = "expected ident";
const char* const kExpectedValue = "expected value";
const char* const kInvalidEscape = "invalid escape";
const char* const kInvalidNumber = "invalid number";
const char* const kNumberOutOfRange = "number out of range";
const char* const kInvalidCodePoint = "invalid unicode code point";
const char* const kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
const char* const kKeyMustBeString = "key must be a string";
const char* const kLoneSurrogate = "lone leading surrogate in hex escape";
const char* const kTrailingComma = "trailing comma";
const char* const kTrailingCharacters = "trailing characters";
const char* const kUnexpectedEndOfHex = "unexpected end of hex escape";
const char* const kRecursionLimit = "recursion limit exceeded";

// ---------------------------------------------------------------------------
// Reading from text. The positions and the order of checks follow the usual
// streaming JSON deserialiser: an error raised by a record (missing field,
// wrong type) is positioned where the reader stands when the error is noticed.

struct Number {
    // kind says which member holds the value. u holds non-negative integers that fit in 64 bits, i
    // holds negative integers down to INT64_MIN, and f holds everything else, including -0 and
    // integers too large for either.
    enum Kind { U64, I64, F64 } kind = U64;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class TextReader final : public Reader {
public:
    // Holds only a view, so the text must outlive the reader.
    explicit TextReader(std::string_view text) : s_(text) {}

    Status end() {
        // Whitespace after the value is allowed. Anything else is reported on the first stray
        // character.
        if (ws()) return peek_error(kTrailingCharacters);
        return {};
    }

    Status string(std::string& out) override {
        auto c = ws();
        // EOF errors use peek_error, which points one past the index, clamped to the end of the
        // text.
        if (!c) return peek_error(kEofValue);
        Status st;
        if (*c == '"') {
            ++i_;
            st = parse_str(out);
        } else {
            st = peek_invalid_type("a string");
        }
        return with_position(st);
    }

    Status optional_string(std::optional<std::string>& out) override {
        return optional(out, &TextReader::string);
    }

    Status u32(std::uint32_t& out) override {
        auto c = ws();
        if (!c) return peek_error(kEofValue);
        Status st;
        // A leading minus is consumed here because parse_integer expects to stand on the first
        // digit.
        if (*c == '-' || (*c >= '0' && *c <= '9')) {
            bool positive = *c != '-';
            if (!positive) ++i_;
            Number n;
            st = parse_integer(positive, n);
            if (st) {
                // Only U64 values up to 4294967295 succeed. "-5" fails as out of range with `-5`.
                // "-0" parses as floating point -0.0, so like "1.5" or an integer beyond 64 bits
                // it becomes a type error naming the float.
                if (n.kind == Number::U64) {
                    if (n.u > std::numeric_limits<std::uint32_t>::max())
                        st = fail(u32_out_of_range(std::to_string(n.u)));
                    else
                        out = static_cast<std::uint32_t>(n.u);
                } else if (n.kind == Number::I64) {
                    st = fail(u32_out_of_range(std::to_string(n.i)));
                } else {
                    st = fail(invalid_type("floating point `" + float_text(n.f) + "`", "u32"));
                }
            }
        } else {
            st = peek_invalid_type("u32");
        }
        return with_position(st);
    }

    Status boolean(bool& out) override {
        auto c = ws();
        if (!c) return peek_error(kEofValue);
        Status st;
        if (*c == 't') {
            ++i_;
            st = ident("rue");
            // out is written even when the rest of the word turns out wrong, so callers must
            // ignore it after a failing Status.
            out = true;
        } else if (*c == 'f') {
            ++i_;
            st = ident("alse");
            out = false;
        } else {
            st = peek_invalid_type("a boolean");
        }
        return with_position(st);
    }

    Status value(nlohmann::json& out) override { return with_position(parse_value(out)); }

    Status optional_value(std::optional<nlohmann::json>& out) override {
        return optional(out, &TextReader::value);
    }

    Status sequence(const ElementFn& element) override {
        auto c = ws();
        if (!c) return peek_error(kEofValue);
        if (*c != '[') return with_position(peek_invalid_type("a sequence"));
        // The depth check runs before the bracket is consumed, so a recursion-limit error points
        // at that bracket.
        if (Status st = enter(); !st) return st;
        ++i_;
        Status st;
        bool first = true;
        for (;;) {
            bool more = false;
            if (!(st = has_next_element(first, more)) || !more) break;
            // The element callback reads exactly one value from this same reader. An error breaks
            // out of the loop, but close still reads the closing bracket.
            if (!(st = element(*this))) break;
        }
        leave();
        st = close(st, &TextReader::end_seq);
        return with_position(st);
    }

    Status string_map(std::map<std::string, std::string>& out) override {
        auto c = ws();
        if (!c) return peek_error(kEofValue);
        if (*c != '{') return with_position(peek_invalid_type("a map"));
        if (Status st = enter(); !st) return st;
        ++i_;
        Status st;
        bool first = true;
        for (;;) {
            bool more = false;
            if (!(st = has_next_key(first, more)) || !more) break;
            std::string key, val;
            // has_next_key leaves the reader on the key's opening quote, and parse_str must start
            // past it.
            ++i_;
            if (!(st = parse_str(key))) break;
            if (!(st = object_colon())) break;
            if (!(st = string(val))) break;
            // out is merged into, not cleared, and a repeated key keeps its last value.
            out[std::move(key)] = std::move(val);
        }
        leave();
        st = close(st, &TextReader::end_map);
        return with_position(st);
    }

    Status record(std::string_view name, std::span<const Field> fields, const FieldFn& fn) override {
        auto c = ws();
        if (!c) return peek_error(kEofValue);
        Status st;
        if (*c == '[') {
            if (Status e = enter(); !e) return e;
            ++i_;
            bool first = true;
            for (std::size_t k = 0; k < fields.size(); ++k) {
                bool more = false;
                if (!(st = has_next_element(first, more))) break;
                if (!more) {
                    if (fields[k].required_in_array)
                        st = fail(invalid_length(k, struct_length_text(name, fields.size())));
                    break;
                }
                if (!(st = fn(k, *this))) break;
            }
            leave();
            st = close(st, &TextReader::end_seq);
        } else if (*c == '{') {
            if (Status e = enter(); !e) return e;
            ++i_;
            std::vector<bool> seen(fields.size(), false);
            bool first = true;
            for (;;) {
                bool more = false;
                if (!(st = has_next_key(first, more)) || !more) break;
                std::string key;
                ++i_;
                if (!(st = parse_str(key))) break;
                auto it = std::find_if(fields.begin(), fields.end(),
                                       [&](const Field& f) { return f.name == key; });
                // An unknown key still needs its colon and a well-formed value, which ignore skips
                // without building it.
                if (it == fields.end()) {
                    if (!(st = object_colon())) break;
                    if (!(st = ignore())) break;
                    continue;
                }
                std::size_t k = static_cast<std::size_t>(it - fields.begin());
                // A known key seen twice fails before its colon is read, so records refuse
                // repeats, unlike string_map.
                if (seen[k]) {
                    st = fail(duplicate_field(fields[k].name));
                    break;
                }
                seen[k] = true;
                if (!(st = object_colon())) break;
                if (!(st = fn(k, *this))) break;
            }
            // Checked only when the object ended cleanly. The missing-field error has no position
            // yet, so once close has read '}' it is positioned just past that brace.
            if (st) {
                for (std::size_t k = 0; k < fields.size(); ++k) {
                    if (!seen[k] && fields[k].required) {
                        st = fail(missing_field(fields[k].name));
                        break;
                    }
                }
            }
            leave();
            st = close(st, &TextReader::end_map);
        } else {
            // Anything other than '[' or '{' is a type error naming the record, for example
            // "invalid type: string \"x\", expected struct Shortcut".
            st = peek_invalid_type(name);
        }
        return with_position(st);
    }

    // Skips a value without building it; iterative, so nesting is unbounded here.
    Status ignore() override {
        // stack holds the brackets of the outer containers still open, and enclosing holds the
        // innermost one whose next element is being read. Each pass of the loop skips one value
        // start.
        std::vector<char> stack;
        std::optional<char> enclosing;
        for (;;) {
            auto c = ws();
            if (!c) return peek_error(kEofValue);
            std::optional<char> frame;
            switch (*c) {
                // Scalars are checked in full, but numbers and strings are parsed leniently, so
                // overflowing numbers and unpaired surrogate escapes are accepted when skipped.
                case 'n': ++i_; if (Status st = ident("ull"); !st) return st; break;
                case 't': ++i_; if (Status st = ident("rue"); !st) return st; break;
                case 'f': ++i_; if (Status st = ident("alse"); !st) return st; break;
                case '-': {
                    ++i_;
                    Number n;
                    if (Status st = parse_integer(false, n, true); !st) return st;
                    break;
                }
                case '"': {
                    ++i_;
                    std::string tmp;
                    if (Status st = parse_str(tmp, true); !st) return st;
                    break;
                }
                case '[':
                case '{':
                    // Opening a container moves the current innermost one onto the stack, and
                    // frame records the new bracket for the separator scan below.
                    if (enclosing) stack.push_back(*enclosing);
                    enclosing.reset();
                    ++i_;
                    frame = *c;
                    break;
                default:
                    if (*c >= '0' && *c <= '9') {
                        Number n;
                        if (Status st = parse_integer(true, n, true); !st) return st;
                        break;
                    }
                    return peek_error(kExpectedValue);
            }
            bool accept_comma;
            char cur;
            // A container just opened allows no comma yet. After a scalar inside a container, a
            // comma or that container's closer may follow. With no container at all, a lone scalar
            // is the whole value.
            if (frame) {
                accept_comma = false;
                cur = *frame;
            } else if (enclosing) {
                accept_comma = true;
                cur = *enclosing;
                enclosing.reset();
            } else if (!stack.empty()) {
                accept_comma = true;
                cur = stack.back();
                stack.pop_back();
            } else {
                return {};
            }
            // Scans separators. A comma moves on to the next element, and a matching closer pops
            // outward and may be followed by more closers. In a fresh container any other
            // character is taken as its first element. Example: "[[1],2]" opens '[' twice, skips
            // 1, closes the inner, takes the comma, skips 2, closes the outer and returns. "[1,]"
            // takes the comma and then fails on ']' with expected value.
            for (;;) {
                auto p = ws();
                if (p == ',' && accept_comma) {
                    ++i_;
                    break;
                }
                if ((p == ']' && cur == '[') || (p == '}' && cur == '{')) {
                    ++i_;
                    if (stack.empty()) return {};
                    cur = stack.back();
                    stack.pop_back();
                    accept_comma = true;
                    continue;
                }
                if (p) {
                    // After an element, anything but a comma or the matching closer fails, so
                    // "[1}" reports expected `,` or `]`.
                    if (accept_comma)
                        return peek_error(cur == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
                    break;
                }
                return peek_error(cur == '[' ? kEofList : kEofObject);
            }
            // In an object each element is preceded by a key string and a colon, which are read
            // here before the next pass skips the value.
            if (cur == '{') {
                auto p = ws();
                if (p == '"') {
                    ++i_;
                } else if (p) {
                    return peek_error(kKeyMustBeString);
                } else {
                    return peek_error(kEofObject);
                }
                std::string tmp;
                if (Status st = parse_str(tmp, true); !st) return st;
                p = ws();
                if (p == ':') {
                    ++i_;
                } else if (p) {
                    return peek_error(kExpectedColon);
                } else {
                    return peek_error(kEofObject);
                }
            }
            // The container just scanned becomes the one whose element the next pass reads.
            enclosing = cur;
        }
    }

private:
    // null is absent; anything else is read by `read`.
    template <class T>
    Status optional(std::optional<T>& out, Status (TextReader::*read)(T&)) {
        // Only a value starting with 'n' is taken as null. "nul" or "nope" fails with expected
        // ident rather than being passed to read.
        if (ws() == 'n') {
            ++i_;
            if (Status st = ident("ull"); !st) return st;
            out.reset();
            return {};
        }
        T v;
        if (Status st = (this->*read)(v); !st) return st;
        out = std::move(v);
        return {};
    }

    // Lines are counted by '\n' only, and the column is the byte distance from the line start.
    // With peek_error's index+1 this is the 1-based column of the character ahead; with error's
    // index it is the 1-based column of the last character consumed.
    std::string position(std::size_t index) const {
        index = std::min(index, s_.size());
        std::size_t line = 1, line_start = 0;
        for (std::size_t k = 0; k < index; ++k) {
            if (s_[k] == '\n') {
                ++line;
                line_start = k + 1;
            }
        }
        return " at line " + std::to_string(line) + " column " + std::to_string(index - line_start);
    }

    Status positioned(std::string text, std::size_t index) {
        text += position(index);
        // Remembered so that with_position can tell this text already carries a position.
        last_positioned_ = text;
        return fail(std::move(text));
    }
    Status error(const char* code) { return positioned(code, i_); }
    Status peek_error(const char* code) { return positioned(code, std::min(i_ + 1, s_.size())); }

    // Gives an error raised without a position the reader's current one.
    Status with_position(Status st) {
        // Matches by text. A failure equal to the last positioned one passes through unchanged;
        // any other failure, such as a record's missing field, gets " at line L column C" for
        // where the reader now stands.
        if (st || st.error() == last_positioned_) return st;
        return positioned(st.error(), i_);
    }

    std::optional<char> peek() const {
        if (i_ < s_.size()) return s_[i_];
        return std::nullopt;
    }
    char peek_or_null() const { return i_ < s_.size() ? s_[i_] : '\0'; }

    // Skips only the four JSON whitespace bytes. The character returned is not consumed.
    std::optional<char> ws() {
        while (i_ < s_.size()) {
            char c = s_[i_];
            if (c == ' ' || c == '\n' || c == '\t' || c == '\r')
                ++i_;
            else
                return c;
        }
        return std::nullopt;
    }

    Status enter() {
        // The decrement comes first, so the limit is reached when the counter hits zero.
        if (--depth_ == 0) return peek_error(kRecursionLimit);
        return {};
    }
    void leave() { ++depth_; }

    Status ident(std::string_view rest) {
        for (char expected : rest) {
            // Positioned after the mismatched byte, so "trux" read as true fails with expected
            // ident at column 4.
            if (i_ >= s_.size()) return error(kEofValue);
            char c = s_[i_++];
            if (c != expected) return error(kExpectedIdent);
        }
        return {};
    }

    // first lets the opening element go without a comma; every later element needs one. "[1 2]"
    // fails with expected `,` or `]` on the 2, and "[1,]" fails with trailing comma on the ']'.
    // When more is set, the reader stands on the element, which is not yet consumed.
    Status has_next_element(bool& first, bool& more) {
        auto c = ws();
        if (!c) return peek_error(kEofList);
        if (*c == ']') {
            more = false;
        } else if (first) {
            first = false;
            more = true;
        } else if (*c == ',') {
            ++i_;
            auto d = ws();
            if (d == ']') return peek_error(kTrailingComma);
            if (!d) return peek_error(kEofValue);
            more = true;
        } else {
            return peek_error(kExpectedListCommaOrEnd);
        }
        return {};
    }

    // On `more`, the reader stands on the key's opening quote.
    Status has_next_key(bool& first, bool& more) {
        auto c = ws();
        if (!c) return peek_error(kEofObject);
        if (*c == '}') {
            more = false;
        } else if (first) {
            first = false;
            // The first key must open with a quote, so "{1:2}" fails with key must be a string.
            if (*c != '"') return peek_error(kKeyMustBeString);
            more = true;
        } else if (*c == ',') {
            ++i_;
            auto d = ws();
            if (d == '"') {
                more = true;
            } else if (d == '}') {
                return peek_error(kTrailingComma);
            } else if (d) {
                return peek_error(kKeyMustBeString);
            } else {
                return peek_error(kEofValue);
            }
        } else {
            return peek_error(kExpectedObjectCommaOrEnd);
        }
        return {};
    }

    Status object_colon() {
        auto c = ws();
        if (c == ':') {
            ++i_;
            return {};
        }
        if (c) return peek_error(kExpectedColon);
        return peek_error(kEofObject);
    }

    // The closing bracket is read even after an error, which moves the position
    // that a not yet positioned error then takes; the earlier error wins.
    Status close(Status st, Status (TextReader::*read_close)()) {
        // Reading the closer may record its own error text. Restoring the saved text keeps an
        // already positioned st recognisable to with_position and leaves an unpositioned st to be
        // positioned after the closer. When st succeeded, the closer's own result is returned.
        std::string kept = last_positioned_;
        Status end_st = (this->*read_close)();
        if (st) return end_st;
        last_positioned_ = std::move(kept);
        return st;
    }

    Status end_seq() {
        auto c = ws();
        if (c == ']') {
            ++i_;
            return {};
        }
        if (c == ',') {
            ++i_;
            // A comma here follows a record's last field, so "[1,2,]" reports trailing comma and
            // "[1,2,3]" reports trailing characters.
            if (ws() == ']') return peek_error(kTrailingComma);
            return peek_error(kTrailingCharacters);
        }
        if (c) return peek_error(kTrailingCharacters);
        return peek_error(kEofList);
    }

    Status end_map() {
        auto c = ws();
        if (c == '}') {
            ++i_;
            return {};
        }
        if (c == ',') return peek_error(kTrailingComma);
        if (c) return peek_error(kTrailingCharacters);
        return peek_error(kEofObject);
    }

    // The reader stands just after the opening quote.
    Status parse_str(std::string& out, bool lenient = false) {
        // Copies each run of ordinary bytes with one append. Non-ASCII bytes need no check here
        // because read_text validated the UTF-8 beforehand. A raw byte below 0x20 fails with the
        // control-character error, positioned after it.
        out.clear();
        for (;;) {
            std::size_t start = i_;
            while (i_ < s_.size()) {
                unsigned char c = static_cast<unsigned char>(s_[i_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++i_;
            }
            out.append(s_.substr(start, i_ - start));
            if (i_ == s_.size()) return error(kEofString);
            char c = s_[i_++];
            if (c == '"') return {};
            if (c != '\\') return error(kControlChar);
            if (Status st = parse_escape(out, lenient); !st) return st;
        }
    }

    Status hex4(std::uint32_t& n) {
        // With fewer than four characters left, the index jumps to the end, so the EOF error is
        // positioned at the last character.
        if (s_.size() < i_ + 4) {
            i_ = s_.size();
            return error(kEofString);
        }
        n = 0;
        for (int k = 0; k < 4; ++k) {
            char c = s_[i_++];
            int v;
            if (c >= '0' && c <= '9')
                v = c - '0';
            else if (c >= 'a' && c <= 'f')
                v = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                v = c - 'A' + 10;
            else
                return error(kInvalidEscape);
            // Digits accumulate most significant first, so "00E9" gives 0xE9.
            n = (n << 4) | static_cast<std::uint32_t>(v);
        }
        return {};
    }

    Status parse_escape(std::string& out, bool lenient) {
        if (i_ >= s_.size()) return error(kEofString);
        char c = s_[i_++];
        switch (c) {
            case '"': out += '"'; return {};
            case '\\': out += '\\'; return {};
            case '/': out += '/'; return {};
            case 'b': out += '\b'; return {};
            case 'f': out += '\f'; return {};
            case 'n': out += '\n'; return {};
            case 'r': out += '\r'; return {};
            case 't': out += '\t'; return {};
            case 'u': break;
            default: return error(kInvalidEscape);
        }
        std::uint32_t n1 = 0;
        if (Status st = hex4(n1); !st) return st;
        if (lenient) return {};  // skipped values keep no text
        if (n1 >= 0xDC00 && n1 <= 0xDFFF) return error(kLoneSurrogate);
        if (n1 < 0xD800 || n1 > 0xDBFF) {
            append_utf8(out, n1);
            return {};
        }
        if (i_ >= s_.size()) return error(kEofString);
        if (s_[i_] != '\\') return error(kUnexpectedEndOfHex);
        ++i_;
        if (i_ >= s_.size()) return error(kEofString);
        if (s_[i_] != 'u') return error(kUnexpectedEndOfHex);
        ++i_;
        std::uint32_t n2 = 0;
        if (Status st = hex4(n2); !st) return st;
        if (n2 < 0xDC00 || n2 > 0xDFFF) return error(kLoneSurrogate);
        char32_t cp = (((n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000;
        if (cp > 0x10FFFF) return error(kInvalidCodePoint);
        append_utf8(out, cp);
        return {};
    }

    static bool digit(char c) { return c >= '0' && c <= '9'; }

    // The reader stands after a leading '-' (when negative) on the first digit.
    // With `lenient`, a value too large for a double is not an error (skipping).
    Status parse_integer(bool positive, Number& n, bool lenient = false) {
        // start includes the '-' the caller already consumed, so text is the whole literal and
        // digits is the literal without its sign.
        std::size_t start = positive ? i_ : i_ - 1;
        if (i_ >= s_.size()) return error(kEofValue);
        char c = s_[i_++];
        bool is_float = false;
        if (c == '0') {
            // A leading zero may not be followed by a digit, so "01" fails with invalid number on
            // the 1.
            if (digit(peek_or_null())) return peek_error(kInvalidNumber);
        } else if (c >= '1' && c <= '9') {
            while (digit(peek_or_null())) ++i_;
        } else {
            return error(kInvalidNumber);
        }
        if (peek_or_null() == '.') {
            is_float = true;
            ++i_;
            std::size_t frac = i_;
            while (digit(peek_or_null())) ++i_;
            // "1." needs a fraction digit. Any other character there gives invalid number, and the
            // end of the text gives EOF.
            if (i_ == frac) {
                if (peek()) return peek_error(kInvalidNumber);
                return peek_error(kEofValue);
            }
        }
        if (peek_or_null() == 'e' || peek_or_null() == 'E') {
            is_float = true;
            ++i_;
            if (peek_or_null() == '+' || peek_or_null() == '-') ++i_;
            if (i_ >= s_.size()) return error(kEofValue);
            if (!digit(s_[i_++])) return error(kInvalidNumber);
            while (digit(peek_or_null())) ++i_;
        }
        std::string_view text = s_.substr(start, i_ - start);
        std::string_view digits = positive ? text : text.substr(1);
        if (!is_float) {
            // Integers try uint64 first, and positive ones that fit become U64. Negative
            // magnitudes from 1 to 2^63 become I64, with 2^63 mapped to INT64_MIN because its
            // negation does not fit. "-0" and integers that overflow uint64 fall through to the
            // double path.
            std::uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            if (r.ec == std::errc()) {
                if (positive) {
                    n.kind = Number::U64;
                    n.u = u;
                    return {};
                }
                if (u != 0 && u <= (std::uint64_t{1} << 63)) {
                    n.kind = Number::I64;
                    n.i = u == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                        : -static_cast<std::int64_t>(u);
                    return {};
                }
            }
        }
        n.kind = Number::F64;
        auto r = std::from_chars(text.data(), text.data() + text.size(), n.f);
        // from_chars reports both overflow and underflow as out of range. An overflow such as
        // 1e400 is an error unless skipping. An underflow such as -1e-400 becomes a zero with the
        // literal's sign.
        if (r.ec == std::errc::result_out_of_range) {
            if (magnitude_above_one(digits)) {
                if (lenient) return {};
                return error(kNumberOutOfRange);
            }
            n.f = positive ? 0.0 : -0.0;
        } else if (std::isinf(n.f) && !lenient) {
            return error(kNumberOutOfRange);
        }
        return {};
    }

    // Whether an out-of-range decimal text overflowed (rather than underflowed).
    static bool magnitude_above_one(std::string_view digits) {
        // The value is about 0.d × 10^(scale + exp). scale counts integer digits from the first
        // non-zero one, or else goes down by one for each zero after the point before the first
        // non-zero digit. "123e400" gives 3 + 400 > 0, an overflow; "0.0012e-400" gives -2 - 400,
        // an underflow.
        std::size_t k = 0;
        long long scale = 0;
        bool seen_nonzero = false;
        for (; k < digits.size() && digit(digits[k]); ++k) {
            if (digits[k] != '0') seen_nonzero = true;
            if (seen_nonzero) ++scale;
        }
        if (k < digits.size() && digits[k] == '.') {
            for (++k; k < digits.size() && digit(digits[k]); ++k) {
                if (seen_nonzero) continue;
                if (digits[k] != '0') seen_nonzero = true;
                else --scale;
            }
        }
        long long exp = 0;
        if (k < digits.size() && (digits[k] == 'e' || digits[k] == 'E')) {
            ++k;
            bool neg = false;
            if (k < digits.size() && (digits[k] == '+' || digits[k] == '-')) neg = digits[k++] == '-';
            for (; k < digits.size(); ++k) {
                // The exponent stops growing past a billion, which keeps exp from overflowing
                // while still deciding the sign of the sum.
                if (exp < 1'000'000'000) exp = exp * 10 + (digits[k] - '0');
            }
            if (neg) exp = -exp;
        }
        return scale + exp > 0;
    }

    Status parse_value(nlohmann::json& out) {
        auto c = ws();
        if (!c) return peek_error(kEofValue);
        switch (*c) {
            // out is set before the rest of the word is checked, so the returned Status decides
            // whether it counts.
            case 'n': ++i_; out = nullptr; return ident("ull");
            case 't': ++i_; out = true; return ident("rue");
            case 'f': ++i_; out = false; return ident("alse");
            case '"': {
                ++i_;
                std::string str;
                if (Status st = parse_str(str); !st) return st;
                out = std::move(str);
                return {};
            }
            case '[': {
                if (Status st = enter(); !st) return st;
                ++i_;
                out = nlohmann::json::array();
                Status st;
                bool first = true;
                for (;;) {
                    bool more = false;
                    if (!(st = has_next_element(first, more)) || !more) break;
                    nlohmann::json v;
                    if (!(st = parse_value(v))) break;
                    out.push_back(std::move(v));
                }
                leave();
                return close(st, &TextReader::end_seq);
            }
            case '{': {
                if (Status st = enter(); !st) return st;
                ++i_;
                out = nlohmann::json::object();
                Status st;
                bool first = true;
                for (;;) {
                    bool more = false;
                    if (!(st = has_next_key(first, more)) || !more) break;
                    std::string key;
                    ++i_;
                    if (!(st = parse_str(key))) break;
                    if (!(st = object_colon())) break;
                    nlohmann::json v;
                    if (!(st = parse_value(v))) break;
                    // A repeated key overwrites its earlier value.
                    out[std::move(key)] = std::move(v);
                }
                leave();
                return close(st, &TextReader::end_map);
            }
            default: break;
        }
        if (*c == '-' || digit(*c)) {
            bool positive = *c != '-';
            if (!positive) ++i_;
            Number n;
            if (Status st = parse_integer(positive, n); !st) return st;
            // The kinds map onto nlohmann's unsigned, signed and float numbers, so describe_kind
            // later words them the same way as this reader.
            if (n.kind == Number::U64)
                out = n.u;
            else if (n.kind == Number::I64)
                out = n.i;
            else
                out = n.f;
            return {};
        }
        return peek_error(kExpectedValue);
    }

    // The type error for the value ahead; scalars are consumed first.
    Status peek_invalid_type(std::string_view expected) {
        char c = peek_or_null();
        std::string found;
        switch (c) {
            case 'n': ++i_; if (Status st = ident("ull"); !st) return st; found = "unit value"; break;
            case 't': ++i_; if (Status st = ident("rue"); !st) return st; found = "boolean `true`"; break;
            case 'f': ++i_; if (Status st = ident("alse"); !st) return st; found = "boolean `false`"; break;
            case '"': {
                ++i_;
                std::string str;
                if (Status st = parse_str(str); !st) return st;
                found = "string " + debug_quote(str);
                break;
            }
            case '[': found = "sequence"; break;
            case '{': found = "map"; break;
            default:
                if (c == '-' || digit(c)) {
                    bool positive = c != '-';
                    if (!positive) ++i_;
                    Number n;
                    if (Status st = parse_integer(positive, n); !st) return st;
                    if (n.kind == Number::U64)
                        found = "integer `" + std::to_string(n.u) + "`";
                    else if (n.kind == Number::I64)
                        found = "integer `" + std::to_string(n.i) + "`";
                    else
                        found = "floating point `" + float_text(n.f) + "`";
                    break;
                }
                return peek_error(kExpectedValue);
        }
        return fail(invalid_type(found, expected));
    }

    std::string_view s_;
    // Index of the next unread byte, from which errors are positioned.
    std::size_t i_ = 0;
    // Container levels still allowed, decremented by enter and restored by leave.
    int depth_ = kDepthLimit;
    // Text of the last error given a position. with_position compares against it and close
    // restores it.
    std::string last_positioned_;
};
}  // namespace

Status read_text(std::string_view text, const ElementFn& read) {
    // On invalid UTF-8, the first sequence that decodes to U+FFFD without being spelled as U+FFFD
    // itself is located and reported with a 1-based byte column.
    if (!is_valid_utf8(text)) {
        std::size_t pos = 0, bad = 0;
        while (pos < text.size()) {
            std::size_t before = pos;
            char32_t cp = next_code_point(text, pos);
            std::string_view piece = text.substr(before, pos - before);
            if (cp == 0xFFFD && piece != "\xEF\xBF\xBD") {
                bad = before;
                break;
            }
        }
        std::size_t line = 1, start = 0;
        for (std::size_t k = 0; k < bad; ++k)
            if (text[k] == '\n') line = line + 1, start = k + 1;
        return fail(std::string(kInvalidCodePoint) + " at line " + std::to_string(line) + " column " +
                    std::to_string(bad - start + 1));
    }
    // The callback reads one value, and end then requires nothing but whitespace after it.
    TextReader reader(text);
    if (Status st = read(reader); !st) return st;
    return reader.end();
}

// Reads one whole value of any kind, with arrays and objects nested up to the depth limit.
Result<nlohmann::json> parse(std::string_view text) {
    nlohmann::json out;
    if (Status st = read_text(text, [&](Reader& r) { return r.value(out); }); !st) return st.failure();
    return out;
}

}  // namespace tavrin::json
