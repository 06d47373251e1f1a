#pragma once
// The shared conversation state of one process. It holds small types, each in
// a file of its name: the message log, the chat directory with its cache, the
// agent profiles, the participants with their bot streaks and the listening
// marks; and the wake-up notification. The Hub only owns them and hands each
// out; the steps on them are the tables' own, or free functions beside their
// purpose: recording a message, the one step that reaches several
// (recording.hpp), reading the log (queries.hpp) and waiting (wait.hpp).
//
// Every table has a mutex of its own; each operation takes one at a time for
// one short step and hands out copies. Start-up builds one Hub behind a
// std::shared_ptr and shares it with every session and tool call.
//
// Waiting for new messages without missing one:
//
//     const auto seen = hub->new_message().generation();   // before the read
//     auto fresh = query(*hub, chat, after, false);
//     if (fresh.empty()) co_await hub->new_message().wait_past(seen);

#include <memory>

#include "async/wakeup.hpp"
#include "telegram/hub/agent_profiles.hpp"
#include "telegram/hub/chat_directory.hpp"
#include "telegram/hub/guarded.hpp"
#include "telegram/hub/listening.hpp"
#include "telegram/hub/message_log.hpp"
#include "telegram/hub/participants.hpp"

namespace quorvex::telegram {

class Hub {
public:
    // An empty hub: empty log (next seq 1), no chats, no cache path.
    Hub() = default;
    Hub(const Hub&) = delete;
    Hub& operator=(const Hub&) = delete;

    // The log; every step on it runs under its mutex and copies what it returns.
    Guarded<MessageLog>& log() { return log_; }
    const Guarded<MessageLog>& log() const { return log_; }
    // Signalled once per appended message, after its bookkeeping, with no lock held.
    Wakeup& new_message() { return new_message_; }

    ChatDirectory& chats() { return chats_; }
    const ChatDirectory& chats() const { return chats_; }
    AgentProfiles& profiles() { return profiles_; }
    const AgentProfiles& profiles() const { return profiles_; }
    Participants& participants() { return participants_; }
    const Participants& participants() const { return participants_; }
    // Shared with every ListeningGuard, which may outlive a step that holds the Hub.
    const std::shared_ptr<ListeningTable>& listening() const { return listening_; }

private:
    Guarded<MessageLog> log_;
    Wakeup new_message_;
    ChatDirectory chats_;
    AgentProfiles profiles_;
    Participants participants_;
    std::shared_ptr<ListeningTable> listening_ = std::make_shared<ListeningTable>();
};

}  // namespace quorvex::telegram
