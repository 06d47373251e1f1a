#pragma once
// The configuration file's records, read from TOML text with record-level messages
// ("missing field `token`", "invalid type: ..., expected ...").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"

namespace quorvex::config {

struct FileServer {
    std::optional<std::string> http_addr;
    std::optional<std::string> primary;
    std::optional<std::uint64_t> idle_shutdown_secs;
};

struct FileAgent {
    std::string name;
    std::string token;
    std::optional<std::string> model;
    std::optional<std::string> description;
};

struct FileConfig {
    FileServer server;
    std::vector<FileAgent> agents;
};

// The error names line and column and the problem; it never quotes the text of the
// file or a string value from it, since those may hold a bot token.
Result<FileConfig> read_file_config(std::string_view text);

}  // namespace quorvex::config
