#pragma once
// The tool catalogue: every tool's published record and its route into the
// ToolServer. Built afresh for each request; the names and texts are
// constants and the schemas shared, so building it costs little.

#include <map>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "mcp/tool_handler.hpp"

namespace quorvex::server {

class ToolServer;

// Reads the arguments (an empty object when the call has none) and starts the
// body, or answers the reader's failure at once.
using ToolRoute = boost::asio::awaitable<mcp::ToolResult> (*)(std::shared_ptr<const ToolServer> server,
                                                              nlohmann::json arguments, mcp::CallContext context);

struct ToolEntry {
    mcp::ToolRecord record;
    ToolRoute route;
};

// Keyed by name; a std::map orders the names by bytes, as tools/list answers them.
using ToolCatalogue = std::map<std::string, ToolEntry>;

ToolCatalogue tool_router();

}  // namespace quorvex::server
