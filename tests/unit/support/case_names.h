#pragma once

#include <cctype>
#include <cstddef>
#include <string>
#include <string_view>

namespace tavrin::testing {

// A parameterised case's name from a text that tells it: the text's letters and digits, each word
// capitalised and run together, then the case's place in its list, so that cases telling the same
// text stay apart ("EOF while parsing a value at line 1" -> "EofWhileParsingAValueAtLine1_3").
inline std::string case_name(std::string_view text, std::size_t index) {
    std::string name;
    bool word_start = true;
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!std::isalnum(c)) {
            word_start = true;
            continue;
        }
        name += static_cast<char>(word_start ? std::toupper(c) : std::tolower(c));
        word_start = false;
    }
    return name + "_" + std::to_string(index);
}

}  // namespace tavrin::testing
