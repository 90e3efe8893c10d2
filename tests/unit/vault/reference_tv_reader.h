// The document-based ".tv" reader, the oracle of the differential test.
#pragma once

#include <string_view>

#include "core/result.h"
#include "vault/tv_format.h"

namespace tavrin::testing {

Result<TvShortcut> reference_read_tv_text(std::string_view text);

}  // namespace tavrin::testing
