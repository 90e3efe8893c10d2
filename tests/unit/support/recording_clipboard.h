// A clipboard that keeps every text copied and answers with a set failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/clipboard.h"

namespace tavrin::testing {

class RecordingClipboard : public Clipboard {
public:
    std::optional<std::string> set_text(const std::string& text) override {
        copied.push_back(text);
        return fail;
    }
    std::vector<std::string> copied;
    std::optional<std::string> fail;
};

}  // namespace tavrin::testing
