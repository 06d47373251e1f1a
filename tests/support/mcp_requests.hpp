#pragma once
// The MCP requests several test folders send by hand.

#include <string>

#include <nlohmann/json.hpp>

namespace quorvex::testing {

// An initialize request (id 1) from a client that names itself `client_name`.
inline nlohmann::json initialize_request(const std::string& client_name) {
    return {{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2025-06-18"},
              {"capabilities", nlohmann::json::object()},
              {"clientInfo", {{"name", client_name}, {"version", "1"}}}}}};
}

}  // namespace quorvex::testing
