// Fuzz target: the tool request readers, reached as a client reaches them: a
// JSON-RPC payload whose tools/call requests carry arguments. Every reader
// reads every arguments object, whatever tool the call names.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp/json_rpc.hpp"
#include "server/requests.hpp"

namespace {

using namespace quorvex::server;

void read_all(const nlohmann::json& arguments) {
    (void)SendMessageRequest::deserialize(arguments);
    (void)GetConversationRequest::deserialize(arguments);
    (void)SearchMessagesRequest::deserialize(arguments);
    (void)GetChatRequest::deserialize(arguments);
    (void)WaitForReplyRequest::deserialize(arguments);
    (void)AnnounceRequest::deserialize(arguments);
    (void)MentionRequest::deserialize(arguments);
    (void)ReactRequest::deserialize(arguments);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto payload = quorvex::mcp::parse_payload(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!payload) return 0;
    for (const auto& message : payload->messages) {
        const auto& params = message.params();
        if (!params.is_object()) continue;
        const auto arguments = params.find("arguments");
        // The layer refuses arguments that are not an object; a call without any reads as {}.
        if (arguments == params.end() || arguments->is_null())
            read_all(nlohmann::json::object());
        else if (arguments->is_object())
            read_all(*arguments);
    }
    return 0;
}
