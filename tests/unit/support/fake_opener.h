// An opener in the services' place that records every target it is handed and
// answers as an `xdg-open` exiting with `status` would, or, with `missing`, as
// one that cannot be found (recording nothing then).
#pragma once

#include <cerrno>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/sys_error.h"
#include "engine/step_services.h"

namespace tavrin::testing {

class FakeOpener {
public:
    explicit FakeOpener(StepServices& services) {
        services.open = [calls = calls_](const std::string& target) -> Result<bool> {
            std::lock_guard lock(calls->mu);
            if (calls->missing) return fail(sys_error_text(ENOENT), ENOENT);
            calls->targets.push_back(target);
            return calls->status == 0;
        };
    }

    void set_status(int status) {
        std::lock_guard lock(calls_->mu);
        calls_->status = status;
    }
    void set_missing(bool missing) {
        std::lock_guard lock(calls_->mu);
        calls_->missing = missing;
    }

    // Targets of every call since the last look, in order.
    std::vector<std::string> opened() const {
        std::lock_guard lock(calls_->mu);
        return std::exchange(calls_->targets, {});
    }

private:
    struct Calls {
        std::mutex mu;
        int status = 0;
        bool missing = false;
        std::vector<std::string> targets;
    };
    std::shared_ptr<Calls> calls_ = std::make_shared<Calls>();
};

}  // namespace tavrin::testing
