#include "mcp/json_rpc.hpp"

#include <utility>

namespace quorvex::mcp {
namespace {

const Json null_json = nullptr;

// Deepest nesting of arrays and objects in a JSON text, stopping once past the
// limit; strings are skipped so brackets inside them do not count.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            if (++depth > max_nesting) return false;
            break;
        case ']':
        case '}': --depth; break;
        default: break;
        }
    }
    return true;
}

bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

Json invalid(const Json& id, std::string message) {
    return error_response(id, RpcError{invalid_request, std::move(message)});
}

}  // namespace

MessageKind Message::kind() const {
    if (body.contains("method")) return body.contains("id") ? MessageKind::request : MessageKind::notification;
    return body.contains("error") ? MessageKind::error_response : MessageKind::response;
}

std::string Message::method() const {
    const auto it = body.find("method");
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

const Json& Message::id() const {
    const auto it = body.find("id");
    return it != body.end() ? *it : null_json;
}

const Json& Message::params() const {
    const auto it = body.find("params");
    return it != body.end() ? *it : null_json;
}

std::string Message::text() const { return dump(body); }

Result<Message, Json> to_message(Json value) {
    if (!value.is_object()) return invalid(nullptr, "Invalid Request: a message must be a JSON object");
    const auto id_it = value.find("id");
    const Json id = id_it != value.end() && valid_id(*id_it) ? *id_it : Json(nullptr);
    const auto version = value.find("jsonrpc");
    if (version == value.end() || *version != "2.0") return invalid(id, "Invalid Request: jsonrpc must be \"2.0\"");
    if (const auto method = value.find("method"); method != value.end()) {
        if (!method->is_string()) return invalid(id, "Invalid Request: method must be a string");
        if (id_it != value.end() && !valid_id(*id_it))
            return invalid(nullptr, "Invalid Request: id must be a string or an integer");
        if (const auto params = value.find("params"); params != value.end() && !params->is_object() && !params->is_array())
            return invalid(id, "Invalid Request: params must be an object");
        return Message{std::move(value)};
    }
    if (id_it == value.end() || !(valid_id(*id_it) || id_it->is_null()))
        return invalid(nullptr, "Invalid Request: a response needs an id");
    const bool has_result = value.contains("result");
    const auto error = value.find("error");
    if (has_result == (error != value.end()))
        return invalid(id, "Invalid Request: a response holds exactly one of result and error");
    if (error != value.end() && !(error->is_object() && error->contains("code") && (*error)["code"].is_number_integer()))
        return invalid(id, "Invalid Request: an error needs an integer code");
    return Message{std::move(value)};
}

Result<Payload, PayloadFailure> parse_payload(std::string_view text) {
    if (!nesting_within_limit(text))
        return PayloadFailure{error_response(nullptr, RpcError{parse_error, "Parse error: input nests too deeply"})};
    Json value = Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return PayloadFailure{error_response(nullptr, RpcError{parse_error, "Parse error: the input is not valid JSON"})};
    Payload payload;
    if (value.is_array()) {
        if (value.empty()) return PayloadFailure{invalid(nullptr, "Invalid Request: empty batch")};
        payload.batch = true;
        for (auto& member : value) {
            auto message = to_message(std::move(member));
            if (message) payload.messages.push_back(std::move(message).value());
            else payload.invalid_answers.push_back(std::move(message).error());
        }
        return payload;
    }
    auto message = to_message(std::move(value));
    if (!message) return PayloadFailure{std::move(message).error()};
    payload.messages.push_back(std::move(message).value());
    return payload;
}

Json error_response(const Json& id, const RpcError& error) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

Json result_response(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace quorvex::mcp
