// Which texts a ".tv" file may hold as plain scalars: the rule the writer
// follows for every value and key, and the part of it the reader's scanner of
// the writer's layout relies on.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

// The plain nulls of the ".tv" reader: for an optional text, absent.
inline bool is_null_word(std::string_view s) { return s == "~" || s == "null" || s == "Null" || s == "NULL"; }

// Plain lines longer than this fail in some readers (a Perl pattern limit).
inline constexpr std::size_t kLongestPlainText = 65534;

// A code point that may stand raw inside a scalar the writer makes.
bool yaml_raw_printable(char32_t cp);

// True when the plain scalar `s`, as a value or key in block context, reads
// back as exactly `s` in a YAML parser: nothing of it is taken for syntax.
bool plain_reads_as_itself(std::string_view s);

// True when some YAML reader, strict or loose, takes the plain scalar `s` for
// a null, a boolean, a number, a date, a merge key or the value key.
bool plain_is_retyped(std::string_view s);

// The writer's rule: plain only where every reader reads the text as itself.
inline bool plain_allowed(std::string_view s) {
    return s.size() <= kLongestPlainText && !plain_is_retyped(s) && plain_reads_as_itself(s);
}

}  // namespace tavrin
