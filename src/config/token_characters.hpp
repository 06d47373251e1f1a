#pragma once
// The characters a bot token may hold. A token goes into the path of every Bot API request,
// so a blank or line feed pasted with it, or a character that ends or re-encodes that path,
// would make every call fail in a way that never names the token.

#include <string_view>

#include "config/agent_id.hpp"
#include "errors/result.hpp"

namespace quorvex::config {

// Refuses a token holding white space, a control character, '/', '?', '#' or '%', naming
// `agent` and showing the token masked. Any other text, the empty one included, passes.
Result<void> check_token_characters(const AgentId& agent, std::string_view token);

}  // namespace quorvex::config
