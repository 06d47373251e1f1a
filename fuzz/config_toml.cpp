// Fuzz target: the TOML configuration file, through the checks a file read
// from disk passes (valid UTF-8, then the records and the agent names). The
// records' errors must never show anything shaped like a bot token.

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "config/config_file.hpp"
#include "config/file_records.hpp"
#include "text/unicode.hpp"

namespace {

bool token_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// Whether `shown` holds a run of the input shaped like a bot token: digits, a
// colon, then at least ten token characters.
bool shows_token(std::string_view input, std::string_view shown) {
    for (std::size_t colon = input.find(':'); colon != std::string_view::npos; colon = input.find(':', colon + 1)) {
        std::size_t begin = colon;
        while (begin > 0 && std::isdigit(static_cast<unsigned char>(input[begin - 1]))) --begin;
        std::size_t end = colon + 1;
        while (end < input.size() && token_char(input[end])) ++end;
        if (begin == colon || end - colon - 1 < 10) continue;
        if (shown.find(input.substr(begin, end - begin)) != std::string_view::npos) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!quorvex::unicode::is_valid_utf8(text)) return 0;
    if (const auto records = quorvex::config::read_file_config(text); !records) {
        if (shows_token(text, records.error().joined())) std::abort();
    }
    const auto config = quorvex::config::parse_config_text(text, std::filesystem::path("agents.toml"));
    if (config) (void)config->agent_names();
    return 0;
}
