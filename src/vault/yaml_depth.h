// A look at a YAML text's nesting before it is parsed. libfyaml scans a whole
// flow collection ahead for every one still open (any might be a key), so
// deeply nested flow collections cost it seconds on a large file before the
// first event; libyaml's scanner reaches the same depth at once.
#pragma once

#include <cstddef>
#include <string_view>

namespace tavrin {

// True when libyaml's events open more than `limit` collections at once before
// the text ends or stops parsing there. Where libyaml stops early (YAML 1.2 it
// does not read), this says false and leaves the text to the parser proper.
bool nesting_exceeds(std::string_view text, int limit);

}  // namespace tavrin
