#include "host/save_folding.h"

#include <exception>
#include <string>
#include <utility>

#include "commands/args.h"
#include "commands/commands.h"
#include "core/fs.h"
#include "vault/app_state.h"
#include "vault/store.h"
#include "vault/vault_save.h"

namespace tavrin {

namespace {

// Whether saving a newer text of `id` in its place writes where every save
// before it would have: the reading holds one file of the id and it lies in
// `folder`. A file directly in the vault folder also loads as a starter
// shortcut, but the first save moves it into the starter folder under a new
// name.
bool settled_in(const VaultFiles& files, const std::string& id, const std::string& folder,
                const std::string& vault) {
    const auto found = files.by_id.find(id);
    if (found == files.by_id.end() || found->second.size() != 1) return false;
    const std::string& path = found->second.front().path;
    const std::size_t slash = path.rfind('/');
    return slash != std::string::npos && std::string_view(path).substr(0, slash) == join_path(vault, folder);
}

void answer(QueuedSave& save, const Reply& reply) {
    try {
        if (save.respond) save.respond(reply);
    } catch (...) {
        // A responder that throws must not keep the others from their answer.
    }
}

// Saves of one shortcut that joined while they waited; the first runs them all.
class FoldedSaves final : public JoiningCall {
public:
    using RunSaves = std::function<void(std::vector<QueuedSave>&)>;

    FoldedSaves(RunSaves run, QueuedSave first) : run_(std::move(run)) { saves_.push_back(std::move(first)); }

    void run() override {
        try {
            run_(saves_);
        } catch (...) {}
        // Only a first answer counts: this reaches the calls left unanswered.
        for (auto& save : saves_) answer(save, {false, "command save_shortcut gave no answer"});
    }

    bool join(JoiningCall& later) override {
        auto* other = dynamic_cast<FoldedSaves*>(&later);
        if (!other || other->saves_.size() != 1 || !saves_fold(saves_.back().shortcut, other->saves_.front().shortcut))
            return false;
        saves_.push_back(std::move(other->saves_.front()));
        other->saves_.clear();
        return true;
    }

private:
    RunSaves run_;
    std::vector<QueuedSave> saves_;
};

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
    bool one_by_one = false;
    try {
        while (next < saves.size()) {
            const Shortcut& first = saves[next].shortcut;
            const std::string folder = shortcut_folder(first);
            std::size_t carrier = next;  // the save whose text is written now
            const Status st = state.edit_shortcuts(
                [&](std::vector<Shortcut>& list, const VaultFiles& files, const std::string& vault) {
                    if (!one_by_one && saves.size() - next > 1 && settled_in(files, first.id, folder, vault))
                        carrier = saves.size() - 1;
                    put_shortcut(list, saves[carrier].shortcut);
                    return true;
                });
            // The saves it carried may each have succeeded on their own.
            if (!st && carrier > next) {
                one_by_one = true;
                continue;
            }
            const Reply reply = st ? reply_null() : reply_error(st.error());
            // A carried save whose own file could not be written answers that,
            // as it would have on its own; the carrier's text stands either way.
            for (; next < carrier; ++next) {
                const Status own = check_shortcut_file(saves[next].shortcut);
                answer(saves[next], own ? reply : reply_error(own.error()));
            }
            answer(saves[next++], reply);
        }
    } catch (const std::exception& e) {
        for (; next < saves.size(); ++next)
            answer(saves[next], reply_error(std::string("internal error: ") + e.what()));
    } catch (...) {
        for (; next < saves.size(); ++next) answer(saves[next], reply_error("internal error"));
    }
}

std::shared_ptr<JoiningCall> folding_save_call(std::function<void(std::vector<QueuedSave>&)> run, QueuedSave save) {
    return std::make_shared<FoldedSaves>(std::move(run), std::move(save));
}

}  // namespace tavrin
