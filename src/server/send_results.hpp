#pragma once
// The texts the writing tools answer with and the tags mention puts in front.

#include <string>
#include <vector>

#include "telegram/model/stored_message.hpp"

namespace quorvex::server {

// "#42" per recorded message, in sending order.
std::vector<std::string> seq_labels(const std::vector<telegram::StoredMessage>& sent);

// "sent as #42", "sent as #42 #43 (2 parts, split for length)" or "sent (nothing recorded)".
std::string format_send_result(const std::vector<telegram::StoredMessage>& sent);

// "@name" per username: White_Space trimmed, every leading "@" removed; nothing else checked.
std::vector<std::string> mention_tags(const std::vector<std::string>& usernames);

}  // namespace quorvex::server
