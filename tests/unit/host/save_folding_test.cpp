// The page's saves as the window host queues them: saves of one shortcut that
// wait side by side are written once, the vault ends as running the queue in
// order would, every call gets its answer, and a close runs what was accepted.
// A folder change or a vault switch sent behind queued saves waits for them;
// while a dialog is open, the other calls go on.
#include <algorithm>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "commands/fake_host.h"
#include "host/bridge_protocol.h"
#include "host/no_limit.h"
#include "host/save_folding.h"
#include "host/threads.h"
#include "support/files.h"

namespace tavrin {
namespace {

using namespace tavrin::testing;
using json = nlohmann::json;
using namespace std::chrono_literals;

struct Sent {
    std::string cmd;
    json args;
    bool dialog_left_open = false;  // its dialog answers only when the test says so
};

json text_shortcut(const std::string& id, const std::string& name, const std::string& category,
                   const std::string& value) {
    return shortcut(id, name, category, json::array({step("s1", "text", value)}));
}

Sent save(const std::string& id, const std::string& value, const std::string& category = "Work",
          const std::string& name = "") {
    return {"save_shortcut", {{"shortcut", text_shortcut(id, name.empty() ? "Name " + id : name, category, value)}}};
}

// A text whose shortcut file passes the 16 MiB a file may hold.
const std::string& too_big() {
    static const std::string text(std::size_t{16} << 20, 'x');
    return text;
}

// Every file below the vault, by relative path; settings.json names a
// folder that differs from run to run.
std::map<std::string, std::string> files_of(const std::string& dir) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename() != "settings.json")
            out[std::filesystem::relative(e.path(), dir).string()] = get(e.path().string());
    return out;
}

// The folder a vault switch chooses and the one an export writes into.
struct DialogFolders {
    TempDir chosen{"tavrin-chosen"};
    TempDir exports{"tavrin-export"};

    void answer_from(FakeHost& host) {
        host.folder_answers.push_back(chosen.path());
        host.save_answers.push_back(exports.path() + "/tavrin-shortcuts.json");
    }
    // An answer with these folders written as <chosen> and <exports>.
    std::string named(std::string answer) const {
        for (const auto& [path, name] : {std::pair{chosen.path(), "<chosen>"}, std::pair{exports.path(), "<exports>"}})
            for (std::size_t at; (at = answer.find(path)) != std::string::npos;) answer.replace(at, path.size(), name);
        return answer;
    }
};

// The fake host, its calls ordered by a scheduler as the window host's are.
// While `held` is set and not ready, a file dialog stays open.
class OrderingHost final : public FakeHost {
public:
    explicit OrderingHost(CallScheduler& s) : scheduler_(s) {}
    void take_turn() override { scheduler_.take_turn(); }
    std::optional<std::string> pick_folder(const FolderDialog& d) override {
        wait_while_held();
        return FakeHost::pick_folder(d);
    }
    std::optional<std::string> pick_save_file(const SaveDialog& d) override {
        wait_while_held();
        return FakeHost::pick_save_file(d);
    }

    std::shared_future<void> held;
    int opened = 0;  // file dialogs shown

private:
    void wait_while_held() {
        std::shared_future<void> gate;
        {
            std::lock_guard lock(mu);
            gate = held;
            ++opened;
        }
        if (gate.valid()) gate.wait();
    }

    CallScheduler& scheduler_;
};

// A vault, its state and the host's scheduler, with the serial lane held shut
// until release(): whatever is sent meanwhile waits in the queue. The dialogs
// answer the folders of `dialogs`.
class Queue {
public:
    explicit Queue(const std::vector<Sent>& seed = {}) {
        for (const auto& s : seed) EXPECT_TRUE(call(state, host, s.cmd, s.args).ok) << s.args.dump();
        dialogs.answer_from(host);
        EXPECT_TRUE(scheduler.submit(CallKind::serial, [gate = gate_.get_future().share()] { gate.wait(); }).ok());
        folding.run = [this](std::vector<QueuedSave>& saves) {
            {
                std::lock_guard lock(mu);
                batches.push_back(saves.size());
            }
            run_queued_saves(state, saves);
        };
        folding.submit = [this](std::shared_ptr<JoiningCall> c) {
            return scheduler.submit_joining(std::move(c));
        };
    }
    ~Queue() {
        release();
        answer_dialogs();
    }

    std::shared_future<std::string> send(const Sent& s) {
        auto answer = std::make_shared<std::promise<std::string>>();
        const std::size_t waiting = scheduler.waiting_calls();
        int opened = 0;
        {
            std::lock_guard lock(host.mu);
            opened = host.opened;
            if (s.dialog_left_open) host.held = held_;
        }
        CommandCall handler = [this](std::string_view c, const json& a, const Responder& r) {
            return invoke_handler(state, host, c, a, r);
        };
        dispatch_command_call(
            s.cmd, s.args, handler,
            [this](CallKind kind, std::function<void()> task) { return scheduler.submit(kind, std::move(task)); },
            [answer](std::string envelope) { answer->set_value(std::move(envelope)); }, &folding);
        auto answered = answer->get_future().share();
        // What is sent next is sent while the dialog is open, or once a folder
        // change or a vault switch waits for the calls before it.
        auto sent_on = [&] {
            if (answered.wait_for(0s) == std::future_status::ready) return true;
            if (s.dialog_left_open) {
                std::lock_guard lock(host.mu);
                return host.opened > opened;
            }
            return scheduler.waiting_calls() > waiting;
        };
        if (s.dialog_left_open || keeps_saves_apart(command_kind(s.cmd)))
            while (!sent_on()) std::this_thread::yield();
        return answered;
    }
    void release() {
        if (!released_) gate_.set_value();
        released_ = true;
    }
    void answer_dialogs() {
        if (!dialogs_answered_) dialogs_.set_value();
        dialogs_answered_ = true;
    }

    TempConfig cfg;
    DialogFolders dialogs;
    OrderingHost host{scheduler};  // used only once the scheduler runs calls
    AppState state{cfg.dir, action_title};
    std::mutex mu;
    std::vector<std::size_t> batches;  // the size of each run of queued saves
    SaveFolding folding;
    CallScheduler scheduler;  // last: its threads go before what they use

private:
    std::promise<void> gate_, dialogs_;
    std::shared_future<void> held_ = dialogs_.get_future().share();
    bool released_ = false, dialogs_answered_ = false;
};

// What running the calls one at a time in order gives: the answers, the
// vault's files and the files of the folder a switch chose.
struct InOrder {
    std::vector<std::string> answers;
    std::map<std::string, std::string> files, chosen_files;
};

InOrder in_order(const std::vector<Sent>& seed, const std::vector<Sent>& calls) {
    TempConfig cfg;
    DialogFolders dialogs;
    FakeHost host;
    dialogs.answer_from(host);
    AppState state{cfg.dir, action_title};
    for (const auto& s : seed) call(state, host, s.cmd, s.args);
    InOrder out;
    for (const auto& s : calls) out.answers.push_back(dialogs.named(reply_envelope(call(state, host, s.cmd, s.args))));
    out.files = files_of(cfg.dir);
    out.chosen_files = files_of(dialogs.chosen.path());
    return out;
}

// Every answer, the vault and the folder a choice picks end as `want`.
void expect_as(Queue& q, const std::vector<std::shared_future<std::string>>& answers, const InOrder& want) {
    ASSERT_EQ(answers.size(), want.answers.size());
    for (std::size_t i = 0; i < answers.size(); ++i) {
        ASSERT_EQ(answers[i].wait_for(0s), std::future_status::ready) << "call " << i;
        EXPECT_EQ(q.dialogs.named(answers[i].get()), want.answers[i]) << "call " << i;
    }
    EXPECT_EQ(files_of(q.cfg.dir), want.files);
    EXPECT_EQ(files_of(q.dialogs.chosen.path()), want.chosen_files);
}

// Sends `calls` while the serial lane is held, then lets them run: every
// answer, the vault and the folder a choice picks end as running them in
// order would. A dialog left open is answered while the calls sent after it
// still wait in the lane. `batches` gets how the saves were folded.
void expect_as_in_order(const std::vector<Sent>& seed, const std::vector<Sent>& calls,
                        std::vector<std::size_t>& batches) {
    Queue q(seed);
    std::vector<std::shared_future<std::string>> answers;
    for (const auto& s : calls) answers.push_back(q.send(s));
    const std::size_t waiting = q.scheduler.waiting_calls();
    q.answer_dialogs();
    if (std::any_of(calls.begin(), calls.end(), [](const Sent& s) { return s.dialog_left_open; }))
        while (q.scheduler.waiting_calls() <= waiting) std::this_thread::yield();  // the switch waits its turn
    q.release();
    ASSERT_EQ(q.scheduler.finish(kNoLimit), 0u);
    batches = q.batches;
    expect_as(q, answers, in_order(seed, calls));
}

TEST(QueuedSaves, FoldOnlyWhereTheOutcomeIsTheQueuesInOrder) {
    const std::vector<Sent> seed = {save("sc-a", "zero"), save("sc-b", "bee")};
    const Sent get{"get_shortcuts", json::object()};
    const Sent del{"delete_shortcut", {{"id", "sc-a"}}};
    const Sent refused{"save_shortcut", {{"shortcut", {{"id", "sc-a"}}}}};
    const Sent run_a{"run_shortcut_by_id", {{"id", "sc-a"}}};
    const std::string bad = "a/b";
    const struct {
        const char* what;
        std::vector<Sent> calls;
        std::vector<std::size_t> batches;
    } cases[] = {
        {"keystrokes", {save("sc-a", "o"), save("sc-a", "on"), save("sc-a", "one")}, {3}},
        {"a listing between", {save("sc-a", "one"), get, save("sc-a", "two"), save("sc-a", "three")}, {1, 2}},
        {"a delete between", {save("sc-a", "one"), del, save("sc-a", "two")}, {1, 1}},
        {"a run between", {save("sc-a", "one"), run_a, save("sc-a", "two")}, {1, 1}},
        {"another shortcut between", {save("sc-a", "one"), save("sc-b", "x"), save("sc-a", "two")}, {1, 1, 1}},
        {"a refused save between", {save("sc-a", "one"), refused, save("sc-a", "two")}, {1, 1}},
        {"a move to another folder",
         {save("sc-a", "one"), save("sc-a", "two", "Home", "Two Name"), save("sc-a", "three", "Home", "Three Name")},
         {1, 2}},
        {"a new shortcut keeps the name its first save gave its file",
         {save("sc-new", "1", "Work", "First Name"), save("sc-new", "2", "Work", "Second Name"),
          save("sc-new", "3", "Work", "Third Name")},
         {3}},
        {"the carrier's failure is every folded call's",
         {save("sc-a", "one"), save("sc-a", "two", bad), save("sc-a", "three", bad)},
         {1, 2}},
        {"categories that trim alike fold", {save("sc-a", "one", " Work "), save("sc-a", "two", "Work")}, {2}},
        {"a failing newest save leaves the saves before it saved",
         {save("sc-a", "one"), save("sc-a", "two"), save("sc-a", too_big())},
         {3}},
        {"a failure folded under a later success", {save("sc-a", too_big()), save("sc-a", "two")}, {2}},
        {"a failure folded between successes",
         {save("sc-a", "one"), save("sc-a", too_big()), save("sc-a", "three")},
         {3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> batches;
        expect_as_in_order(seed, c.calls, batches);
        EXPECT_EQ(batches, c.batches);
    }
}

// Saves held up in the serial lane, then a folder change or a vault switch:
// the vault, the chosen folder and every answer end as in order. A switch
// whose dialog is left open is answered while the calls sent after it still
// wait in the lane: they then wait for the switch.
TEST(QueuedCalls, FolderChangesAndVaultSwitchesWaitForTheQueuedSaves) {
    const std::vector<Sent> seed = {save("sc-a", "zero"), save("sc-b", "bee"), save("sc-c", "sea", "Home")};
    const Sent del{"delete_vault_folder", {{"name", "Work"}}};
    const Sent rename{"rename_vault_folder", {{"oldName", "Work"}, {"newName", "Office"}}};
    const Sent choose{"choose_vault_dir", json::object()};
    const Sent choosing{"choose_vault_dir", json::object(), true};
    const Sent get{"get_shortcuts", json::object()};
    const struct {
        const char* what;
        std::vector<Sent> calls;
    } cases[] = {
        {"a delete of the saves' folder", {save("sc-a", "one"), save("sc-a", "two"), del}},
        {"a rename of the saves' folder", {save("sc-a", "one"), save("sc-a", "two"), rename}},
        {"a rename, then a save of the old folder",
         {save("sc-a", "one"), rename, save("sc-a", "two"), save("sc-a", "three")}},
        {"a delete between saves of one shortcut", {save("sc-a", "one"), del, save("sc-a", "two")}},
        {"a delete behind a save that moves a shortcut in", {save("sc-c", "moved", "Work"), del, get}},
        {"a vault switch", {save("sc-a", "one"), save("sc-a", "two"), choose, save("sc-a", "three")}},
        {"a vault switch behind a delete", {save("sc-a", "one"), del, choose, save("sc-b", "new")}},
        {"a save sent while the switch's dialog is open",
         {save("sc-a", "one"), save("sc-a", "two"), choosing, save("sc-a", "three")}},
        {"a listing sent while the switch's dialog is open", {save("sc-a", "one"), choosing, get}},
        {"a rename sent while the switch's dialog is open", {save("sc-a", "one"), choosing, rename}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::size_t> batches;
        expect_as_in_order(seed, c.calls, batches);
    }
}

// A file dialog held open: the calls sent meanwhile, serial ones and a run
// step by step included, answer while it is open, in the vault as it is, and
// a switch answered afterwards comes after them. A save sent while the picker
// is open joins none sent before it.
TEST(QueuedCalls, OtherCallsAnswerWhileADialogIsOpen) {
    const Sent two_steps{
        "save_shortcut",
        {{"shortcut", shortcut("sc-r", "Steps", "Home",
                               json::array({step("s1", "text", "first"), step("s2", "text", "second")}))}}};
    const std::vector<Sent> seed = {save("sc-a", "zero"), two_steps};
    const Sent choosing{"choose_vault_dir", json::object(), true};
    const Sent exporting{"export_vault", json::object(), true};
    const Sent get{"get_shortcuts", json::object()};
    const Sent step_a{"run_shortcut_step_by_id", {{"id", "sc-a"}, {"stepId", "step-1"}}};
    const auto run_step = [](const char* id) {
        return Sent{"run_shortcut_step_with_state", {{"id", "sc-r"}, {"stepId", id}, {"runtimeState", json::object()}}};
    };
    const Sent rename{"rename_vault_folder", {{"oldName", "Work"}, {"newName", "Office"}}};
    const struct {
        const char* what;
        std::vector<Sent> before;     // sent first, while the serial lane is held
        std::vector<Sent> dialogs;    // then these, their dialogs left open
        std::vector<Sent> queued;     // then these, the lane still held
        std::vector<Sent> meanwhile;  // one by one, each answered before the next, the lane let go
        std::vector<Sent> after;      // once the dialogs are answered
        std::vector<std::size_t> batches;
    } cases[] = {
        {"a listing, a single step and saves while the picker is open",
         {save("sc-a", "one")},
         {choosing},
         {save("sc-a", "two")},
         {get, step_a, save("sc-a", "three"), get},
         {get, save("sc-a", "four")},
         {1, 1, 1, 1}},
        {"a run step by step while the picker is open",
         {},
         {choosing},
         {},
         {run_step("step-1"), run_step("step-2")},
         {run_step("step-1")},
         {}},
        {"a folder rename while the picker is open", {save("sc-a", "one")}, {choosing}, {}, {rename, get}, {get}, {1}},
        {"the picker and the export dialog open at once", {}, {choosing, exporting}, {}, {get, step_a}, {get}, {}},
        {"the export dialog, then the picker",
         {},
         {exporting, choosing},
         {},
         {step_a, save("sc-a", "two"), get},
         {get},
         {1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Queue q(seed);
        using Answers = std::vector<std::shared_future<std::string>>;
        Answers before, dialogs, queued, meanwhile, after;
        for (const auto& s : c.before) before.push_back(q.send(s));
        for (const auto& s : c.dialogs) dialogs.push_back(q.send(s));
        for (const auto& s : c.queued) queued.push_back(q.send(s));
        q.release();
        for (const auto& s : c.meanwhile) {
            meanwhile.push_back(q.send(s));
            meanwhile.back().wait();
        }
        for (const Answers* sent : {&before, &queued})
            for (const auto& a : *sent) a.wait();
        for (const auto& a : dialogs) ASSERT_NE(a.wait_for(0s), std::future_status::ready);
        q.answer_dialogs();
        for (const auto& a : dialogs) a.wait();
        for (const auto& s : c.after) after.push_back(q.send(s));
        ASSERT_EQ(q.scheduler.finish(kNoLimit), 0u);
        std::vector<Sent> calls;
        Answers answers;
        for (const auto& [sent, got] :
             {std::pair{&c.before, &before}, std::pair{&c.queued, &queued}, std::pair{&c.meanwhile, &meanwhile},
              std::pair{&c.dialogs, &dialogs}, std::pair{&c.after, &after}}) {
            calls.insert(calls.end(), sent->begin(), sent->end());
            answers.insert(answers.end(), got->begin(), got->end());
        }
        expect_as(q, answers, in_order(seed, calls));
        EXPECT_EQ(q.batches, c.batches);
    }
}

// A starter shortcut lying in the vault folder itself: its first save moves it
// into the starter folder under the name that save gives it.
TEST(QueuedSaves, AFileInTheVaultFolderIsMovedByTheFirstSave) {
    Queue q;
    put(q.cfg.dir + "/loose.tv", "id: sc-loose\nname: Loose\nicon: play\ncolor: blue\nsteps: []\n");
    auto first = q.send(save("sc-loose", "one", "", "Moved Name"));
    auto second = q.send(save("sc-loose", "two", "", "Later Name"));
    q.release();
    ASSERT_EQ(q.scheduler.finish(kNoLimit), 0u);
    EXPECT_EQ(q.batches, std::vector<std::size_t>{2});
    EXPECT_EQ(first.get(), R"({"ok":null})");
    EXPECT_EQ(second.get(), R"({"ok":null})");
    EXPECT_FALSE(exists(q.cfg.dir + "/loose.tv"));
    const std::string moved = get(q.cfg.dir + "/Starter Shortcuts/moved-name.tv");
    EXPECT_NE(moved.find("value: two"), std::string::npos) << moved;
    EXPECT_FALSE(exists(q.cfg.dir + "/Starter Shortcuts/later-name.tv"));
}

// Closing: what waits behind a long call still runs, then nothing more is taken.
TEST(QueuedSaves, ACloseRunsTheAcceptedSavesThenRefusesMore) {
    Queue q({save("sc-a", "zero")});
    std::vector<std::shared_future<std::string>> answers;
    for (const char* text : {"h", "he", "hel", "hell", "hello"}) answers.push_back(q.send(save("sc-a", text)));
    auto closed = std::async(std::launch::async, [&] { return q.scheduler.finish(kNoLimit); });
    // Once the close has begun, a call is refused with an answer of its own.
    std::shared_future<std::string> late;
    do {
        late = q.send(save("sc-b", "late"));
    } while (late.wait_for(0s) != std::future_status::ready);
    EXPECT_EQ(late.get(), R"({"err":"command save_shortcut failed: the app is closing"})");
    q.release();
    EXPECT_EQ(closed.get(), 0u);
    for (auto& a : answers) EXPECT_EQ(a.get(), R"({"ok":null})");
    const auto shortcuts = load_shortcuts(q.state);
    const Shortcut* a = find_shortcut_by_id(shortcuts, "sc-a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->steps.at(0).value, "hello");
}

}  // namespace
}  // namespace tavrin
