// Placeholder filling and step inputs.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "engine/run_model.h"

namespace tavrin {

// Thrown where filling a text would make it longer than its limit (values that
// hold placeholders are filled again, and so can double at every level); the
// step fails with the message.
class FillTooLarge : public std::length_error {
public:
    explicit FillTooLarge(std::size_t limit);
};

// "filling placeholders stopped: the text would pass the run's limit of 256 MiB"
std::string fill_limit_message(std::size_t limit);

// A placeholder is "{", a key that holds neither "{" nor "}", and "}". The
// first one at or after `from`; a scan that goes on from past each one it gets
// reads the text once.
struct PlaceholderAt {
    std::size_t pos = 0, length = 0;
    std::string_view key;
};
std::optional<PlaceholderAt> next_placeholder(std::string_view text, std::size_t from);

// A text that is one placeholder, blanks around it aside.
std::optional<PlaceholderAt> whole_placeholder(std::string_view text);

// Filling in the order interpolate follows: "{input}", then step outputs, then
// variables, each pass over the text the passes before left. A placeholder
// names an entry as seen from where its text stands: a step's own text sees
// all; text inserted for "{input}" sees step outputs and variables; text
// inserted for "{step:k}" sees later step outputs (in key order) and variables;
// text inserted for "{name}" sees later variables.
class PlaceholderFill {
public:
    enum class Kind { Input, Step, Variable };
    struct Entry {
        Kind kind;
        std::string_view key;  // the step's key or the variable's name
    };
    // Where a text stands in that order.
    struct Scope {
        int pass = 0;  // 0: a step's text; 1: after "{input}"; 2: after a step output; 3: after a variable
        std::string_view after;
    };

    PlaceholderFill(const RuntimeState& state, std::size_t limit) : state_(state), limit_(limit) {}

    std::optional<Entry> find(std::string_view key, Scope scope) const;
    // The entry's own text, and where text inserted for it stands.
    const std::string& raw(const Entry& e) const;
    static Scope inside(const Entry& e);
    // What filling inserts for it: its own text, filled from inside it. Throws FillTooLarge.
    const std::string& value(const Entry& e);
    // Throws FillTooLarge rather than pass the limit.
    std::string fill(std::string_view text, Scope scope);

private:
    const RuntimeState& state_;
    std::size_t limit_;
    std::map<std::pair<int, std::string>, std::string> values_;
    std::string empty_;
};

// Fills "{input}", "{step:<key>}" and "{<variable>}" (in that order); secure
// variables are never filled in. Throws FillTooLarge rather than let the text
// pass `limit` bytes.
std::string interpolate(std::string_view text, const RuntimeState& state, std::size_t limit = kRunOutputBudget);

// A blank text or "Shortcut Input" stands for the current output.
std::string resolve_input(std::string_view text, const RuntimeState& state);

// A named parameter filled in; nothing when missing or blank after filling.
// Throws FillTooLarge as interpolate does.
std::optional<std::string> step_param(const ShortcutStep& step, const RuntimeState& state, std::string_view key,
                                      std::size_t limit = kRunOutputBudget);

}  // namespace tavrin
