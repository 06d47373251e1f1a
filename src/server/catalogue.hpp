#pragma once
// The tool catalogue: every tool's published record and its route into the
// ToolServer. Built afresh for each request, and built of nothing that costs
// to copy: constant names and texts, shared schemas and plain function
// pointers, so building it allocates nothing.

#include <array>
#include <memory>
#include <string_view>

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
    std::string_view name;
    std::string_view description;
    const nlohmann::json* input_schema;  // one of the shared schemas, which live as long as the process
    ToolRoute route;

    // The record as tools/list publishes it.
    mcp::ToolRecord record() const;
};

// In the order of registration; tools/list sorts by name.
using ToolCatalogue = std::array<ToolEntry, 11>;

ToolCatalogue tool_router();

// The entry named exactly `name`, byte for byte; none otherwise.
const ToolEntry* find_entry(const ToolCatalogue& catalogue, std::string_view name);

}  // namespace quorvex::server
