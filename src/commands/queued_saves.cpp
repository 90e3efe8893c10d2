#include "commands/queued_saves.h"

#include <algorithm>
#include <exception>
#include <string>

#include "commands/args.h"
#include "commands/commands.h"
#include "vault/app_state.h"
#include "vault/store.h"

namespace tavrin {

namespace {

// Whether saving a newer text of `id` in its place writes where every save
// before it would have: its one file already lies in `folder`. A file in the
// vault folder itself also loads as a starter shortcut, but the first save
// moves it into the starter folder under a new name.
bool settled_in(const std::vector<Shortcut>& list, const std::string& id, const std::string& folder,
                const std::string& vault) {
    const Shortcut* found = nullptr;
    for (const auto& s : list) {
        if (s.id != id) continue;
        if (found) return false;
        found = &s;
    }
    if (!found || found->category != folder) return false;
    return folder != kStarterCategory || list_tv_files(vault).empty();
}

void answer(QueuedSave& save, const Reply& reply) {
    try {
        if (save.respond) save.respond(reply);
    } catch (...) {
        // A responder that throws must not keep the others from their answer.
    }
}

}  // namespace

std::optional<Shortcut> save_call_record(std::string_view name, const nlohmann::json& args) {
    if (name != "save_shortcut") return std::nullopt;
    Shortcut record;
    try {
        const Args a(name, args);
        if (!a.read("shortcut", [&](json::Reader& r) { return read_shortcut(r, record); })) return std::nullopt;
    } catch (...) {
        return std::nullopt;
    }
    return record;
}

bool saves_fold(const Shortcut& earlier, const Shortcut& later) {
    return earlier.id == later.id && shortcut_folder(earlier) == shortcut_folder(later);
}

void run_queued_saves(AppState& state, std::vector<QueuedSave>& saves) {
    std::size_t next = 0;
    try {
        while (next < saves.size()) {
            const Shortcut& first = saves[next].shortcut;
            const std::string folder = shortcut_folder(first);
            std::size_t carrier = next;  // the save whose text is written now
            const Status st = state.edit_shortcuts([&](std::vector<Shortcut>& list) {
                if (saves.size() - next > 1 && settled_in(list, first.id, folder, state.vault_dir()))
                    carrier = saves.size() - 1;
                put_shortcut(list, saves[carrier].shortcut);
                return true;
            });
            const Reply reply = st ? reply_null() : reply_error(st.error());
            for (; next <= carrier; ++next) answer(saves[next], reply);
        }
    } catch (const std::exception& e) {
        for (; next < saves.size(); ++next)
            answer(saves[next], reply_error(std::string("internal error: ") + e.what()));
    } catch (...) {
        for (; next < saves.size(); ++next) answer(saves[next], reply_error("internal error"));
    }
}

}  // namespace tavrin
