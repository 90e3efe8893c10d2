// UTF-8 helpers shared by every module: validation, code point walking,
// Unicode White_Space trimming and lossy decoding.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin {

bool is_valid_utf8(std::string_view text);

// Decodes the code point at text[pos] and advances pos past it. Invalid input
// yields U+FFFD and advances past one maximal invalid subpart.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Number of code points (each invalid subpart counts as one).
std::size_t code_point_count(std::string_view text);

void append_utf8(std::string& out, char32_t cp);

// The Unicode White_Space property (a fixed set of 25 code points).
bool is_white_space(char32_t cp);

std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

// Valid UTF-8 with one U+FFFD for every maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);

}  // namespace tavrin
