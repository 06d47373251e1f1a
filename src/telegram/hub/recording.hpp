#pragma once
// Everything the hub learns of a message enters here, polled or sent: the
// append to the log, then what the other tables learn from it, then the wake-up.

#include <optional>

#include "telegram/hub/hub.hpp"
#include "telegram/model/raw_records.hpp"
#include "telegram/model/stored_message.hpp"

namespace quorvex::telegram {

// Records a polled message: its chat first, then appends it unless another
// bot already delivered it. Returns the appended message, or none for a duplicate.
std::optional<StoredMessage> ingest(Hub& hub, RawMessage message);
// Records a message one of the hub's bots has just sent (never de-duplicated away).
StoredMessage record_sent(Hub& hub, StoredMessage message);

}  // namespace quorvex::telegram
