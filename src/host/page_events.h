// Events for the page, held while no page is ready to hear them (start-up, a
// reload) and handed over in order once the page's bridge reports ready.
// Main thread only.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <vector>

namespace tavrin {

struct PageEvent {
    std::string name;
    std::string payload_json;
};

class PageEvents {
public:
    explicit PageEvents(std::size_t limit = 256) : limit_(limit) {}

    // True when the page is ready and the event is to be delivered now;
    // otherwise it is kept (or dropped when `limit` events are already kept).
    bool offer(PageEvent event) {
        if (ready_) return true;
        if (held_.size() < limit_) held_.push_back(std::move(event));
        else ++dropped_;
        return false;
    }
    // A new document is loading: hold events until it reports ready.
    void loading() { ready_ = false; }
    // The page listens now: the held events, oldest first.
    std::vector<PageEvent> ready() {
        ready_ = true;
        std::vector<PageEvent> out(std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
        held_.clear();
        return out;
    }
    std::size_t dropped() const { return dropped_; }

private:
    std::size_t limit_;
    bool ready_ = false;
    std::size_t dropped_ = 0;
    std::deque<PageEvent> held_;
};

}  // namespace tavrin
