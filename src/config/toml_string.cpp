/*
 * Escapes text as a TOML basic string and builds an [[agents]] block from such strings.
 * agent_block quotes every value it writes through toml_basic_string and emits model and
 * description lines only when they are present.
 */
#include "config/toml_string.hpp"

#include <fmt/format.h>

namespace quorvex::config {

std::string toml_basic_string(std::string_view text) {
    std::string out = "\"";
    for (char ch : text) {
        // Read as unsigned, bytes 0x80 and above fall through to the default branch unchanged, so
        // UTF-8 sequences are kept whole.
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out.push_back(ch);
        }
    }
    out.push_back('"');
    return out;
}

std::string agent_block(std::string_view name, std::string_view token, const std::optional<std::string>& model,
                        const std::optional<std::string>& description) {
    // The leading line feed keeps the table header on a line of its own after whatever text
    // precedes the block.
    std::string block =
        fmt::format("\n[[agents]]\nname = {}\ntoken = {}\n", toml_basic_string(name), toml_basic_string(token));
    if (model) block += fmt::format("model = {}\n", toml_basic_string(*model));
    if (description) block += fmt::format("description = {}\n", toml_basic_string(*description));
    return block;
}

}  // namespace quorvex::config
