#pragma once
// Writing values as TOML basic strings, for the block that add_agent appends.

#include <optional>
#include <string>
#include <string_view>

namespace quorvex::config {

// "text" with \\ \" \b \t \n \f \r and \uXXXX for the other control characters;
// everything else, non-ASCII included, unchanged. Reads back exactly as given.
std::string toml_basic_string(std::string_view text);

// "\n[[agents]]\nname = ...\ntoken = ...\n", then model and description lines when given.
std::string agent_block(std::string_view name, std::string_view token, const std::optional<std::string>& model,
                        const std::optional<std::string>& description);

}  // namespace quorvex::config
