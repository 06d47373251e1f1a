// Fuzz target: the flexible id readers, given the input both as the JSON value
// of an argument (read inside a message, so under the reader's nesting limit)
// and as the text of a string argument.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "flexible_id/flexible_id.hpp"
#include "mcp/json_rpc.hpp"

namespace {

using namespace quorvex::flexible_id;

void read_all(const nlohmann::json& value) {
    const auto signed_id = deserialize_flexible_i64(value);
    const auto optional_id = deserialize_opt_flexible_i64(value);
    (void)deserialize_opt_flexible_u64(value);
    // Null aside, the optional reader reads exactly as the required one.
    if (!value.is_null()) {
        if (signed_id.has_value() != optional_id.has_value()) std::abort();
        if (signed_id && **optional_id != *signed_id) std::abort();
        if (!signed_id && signed_id.error().text() != optional_id.error().text()) std::abort();
    }
    // An integer reads the same when a client sends it as a string.
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        const auto as_text = deserialize_flexible_i64(nlohmann::json(std::to_string(v)));
        if (!as_text || *as_text != v) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string message = R"({"jsonrpc":"2.0","method":"tools/call","params":{"v":)";
    message.append(input);
    message.append("}}");
    if (const auto payload = quorvex::mcp::parse_payload(message)) {
        for (const auto& m : payload->messages) {
            const auto& params = m.params();
            if (const auto v = params.find("v"); params.is_object() && v != params.end()) read_all(*v);
        }
    }
    read_all(nlohmann::json(std::string(input)));
    return 0;
}
