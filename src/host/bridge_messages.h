// Takes the page's bridge messages: checks the sender on the main thread,
// reads each message on the intake thread in arrival order, hands command
// calls to the scheduler's lanes and runs the host's own commands (the
// version, events, the open dialog) on the main loop. Every message is
// answered once, through its PendingReply.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "host/bridge_protocol.h"

namespace tavrin {

class BridgeIntake;
class CallScheduler;
class FileDialogs;
class PageChannel;
class PendingReply;
struct HostConfig;

class BridgeMessages {
public:
    BridgeMessages(PageChannel& channel, BridgeIntake& intake, CallScheduler& scheduler, FileDialogs& dialogs)
        : channel_(channel), intake_(intake), scheduler_(scheduler), dialogs_(dialogs) {}
    BridgeMessages(const BridgeMessages&) = delete;
    BridgeMessages& operator=(const BridgeMessages&) = delete;

    // Set-up, before the first message: the configuration, the back end's
    // command call (empty without one) and how queued saves run together.
    void configure(const HostConfig& config, CommandCall call, RunSaves run_saves);

    // Main thread: one message from the view showing `page_uri`.
    void receive(JSCValue* value, WebKitScriptMessageReply* reply, const char* page_uri);
    // How many messages have arrived so far; read from any thread.
    std::size_t received() const { return received_.load(); }

private:
    void take(std::string_view text, const std::shared_ptr<PendingReply>& pending, unsigned load);
    void invoke(std::string cmd, nlohmann::json args, const std::shared_ptr<PendingReply>& pending);
    void plugin(const std::string& cmd, const nlohmann::json& args, const std::shared_ptr<PendingReply>& pending);

    PageChannel& channel_;
    BridgeIntake& intake_;
    CallScheduler& scheduler_;
    FileDialogs& dialogs_;
    const HostConfig* config_ = nullptr;
    CommandCall call_;
    RunSaves run_saves_;
    std::atomic<std::size_t> received_{0};
};

}  // namespace tavrin
