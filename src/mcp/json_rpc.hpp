#pragma once
// JSON-RPC 2.0 messages as MCP carries them: reading a payload (one message
// or a batch) within the bounds of json_limits.hpp, classifying messages, and
// building answers. No I/O here; every MCP text the program reads is read here.

#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "errors/result.hpp"
#include "json_limits.hpp"
#include "mcp/rpc_error.hpp"

namespace quorvex::mcp {

using Json = nlohmann::json;

enum class MessageKind { request, notification, response, error_response };

// One JSON-RPC message, checked for shape when it was read.
struct Message {
    Json body;

    MessageKind kind() const;
    bool is_request() const { return kind() == MessageKind::request; }
    // The method of a request or notification; empty otherwise.
    std::string method() const;
    // The id of a request or response (null for a notification).
    const Json& id() const;
    // The params member, or null.
    const Json& params() const;
    std::string text() const;
};

// A payload as one line or one HTTP body carries it.
struct Payload {
    bool batch = false;
    std::vector<Message> messages;
    // Members of a batch that were not messages: each answered with -32600.
    std::vector<Json> invalid_answers;
};

// Why a payload could not be read at all, with the answer it gets.
struct PayloadFailure {
    Json answer;  // an error response (id null unless the message's id was readable)
};

// A payload read once, before anything is built for the members of a batch, so
// that whether it is taken at all can be settled from this outline first.
struct PayloadOutline {
    bool batch = false;
    std::size_t size = 0;            // a batch's members, every one counted; 1 otherwise
    std::vector<Json> members;       // a batch's first members (as many as were kept), not checked yet
    std::optional<Message> message;  // the message, when it is not a batch

    // A single initialize request: the one thing taken without a session.
    bool is_initialize_request() const;
};

// Parses text (UTF-8 JSON) once. A text that is not JSON, nests too deeply or
// builds more than MAX_JSON_VALUES values fails with -32700, the moment the
// reader passes the bound; an empty batch, or a single value that is not a message,
// -32600. Of a batch only the first `keep` members are kept; the rest are
// counted and dropped as they are read.
Result<PayloadOutline, PayloadFailure> read_payload(std::string_view text,
                                                    std::size_t keep = std::numeric_limits<std::size_t>::max());

// What becomes of the kept members of a batch that are not messages.
enum class InvalidMembers {
    answered,  // each gets its -32600 answer, for a peer that is owed one
    dropped,   // a peer that breaks the protocol is owed nothing
};

// The outline's messages, and the answers its invalid members get.
Payload check_members(PayloadOutline outline, InvalidMembers invalid = InvalidMembers::answered);

// read_payload with every member kept, then check_members.
Result<Payload, PayloadFailure> parse_payload(std::string_view text, InvalidMembers invalid = InvalidMembers::answered);

// Any JSON text within the same bounds, for what is not a payload; none when
// it is not JSON or passes a bound.
std::optional<Json> read_json(std::string_view text);

// Checks one JSON value for the shape of a message; on failure, the -32600 answer.
Result<Message, Json> to_message(Json value);

// Answers.
Json error_response(const Json& id, const RpcError& error);
Json result_response(const Json& id, Json result);

// Writes JSON compactly; invalid UTF-8 in strings is replaced rather than fatal.
std::string dump(const Json& value);

}  // namespace quorvex::mcp
