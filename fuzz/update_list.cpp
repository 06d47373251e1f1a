// Fuzz target: a getUpdates answer as the Bot API sends it, read the way the
// poller reads it (element by element), each message then turned into the
// hub's stored form and its profile line read.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "telegram/model/api_response.hpp"
#include "telegram/model/profile_payload.hpp"
#include "telegram/model/stored_message.hpp"

namespace {

using namespace quorvex::telegram;

void store(const OptionalBox<RawMessage>& message) {
    if (!message) return;
    const StoredMessage stored = StoredMessage::from_raw(*message);
    if (const auto payload = stored.profile_payload()) (void)ProfilePayload::deserialize(*payload);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto entries = read_api_response<UpdateBatch>(text);
    const auto strict = read_api_response<std::vector<RawUpdate>>(text);
    // A list the strict reader accepts is one the lenient reader accepts whole.
    if (strict && strict->result) {
        if (!entries || !entries->result || entries->result->entries.size() != strict->result->size()) std::abort();
        for (const auto& entry : entries->result->entries)
            if (!entry.update) std::abort();
    }
    // An answer that cannot be read is scanned for the update_ids to move past.
    if (!entries) (void)salvage_update_batch(text, entries.error());
    if (!entries || !entries->result) return 0;
    for (const auto& entry : entries->result->entries) {
        if (!entry.update) continue;
        store(entry.update->message);
        store(entry.update->edited_message);
        store(entry.update->channel_post);
    }
    return 0;
}
