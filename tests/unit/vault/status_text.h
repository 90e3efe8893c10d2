// A Status as the error text it carries, or nullopt when it succeeded, so that
// expectations can compare the text itself.
#pragma once

#include <optional>
#include <string>

#include "core/result.h"

namespace tavrin::testing {

inline std::optional<std::string> error_text(const Status& status) {
    if (status) return std::nullopt;
    return status.error();
}

}  // namespace tavrin::testing
