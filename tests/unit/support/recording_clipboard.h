// A clipboard that keeps every text copied and answers with a set failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "engine/clipboard.h"

namespace tavrin::testing {

class RecordingClipboard : public Clipboard {
public:
    Status set_text(const std::string& text) override {
        copied.push_back(text);
        if (fail) return tavrin::fail(*fail);
        return {};
    }
    std::vector<std::string> copied;
    std::optional<std::string> fail;  // the error text to answer with
};

}  // namespace tavrin::testing
