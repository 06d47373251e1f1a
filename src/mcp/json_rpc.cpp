/*
 * Reads MCP JSON-RPC text through a SAX handler that wraps nlohmann's DOM builder and refuses
 * input that nests too deeply or holds too many values. In a batch, members past a chosen count
 * are counted but never built. read_bounded drives that handler. read_payload turns its result
 * into an outline (a single checked message, or a batch's kept members with the full member
 * count). check_members then checks each batch member with to_message, and parse_payload chains
 * the two steps. It also builds error and result answers and writes JSON compactly.
 */
#include "mcp/json_rpc.hpp"

#include <utility>

#include <fmt/format.h>

#include <nlohmann/detail/input/json_sax.hpp>

namespace quorvex::mcp {
namespace {

// A static null lets id() and params() return a reference even when the member is absent.
const Json NULL_JSON = nullptr;

// Only strings and integers count as ids; null, floats, objects and arrays do not.
bool valid_id(const Json& id) { return id.is_string() || id.is_number_integer() || id.is_number_unsigned(); }

Json invalid(const Json& id, std::string message) {
    return error_response(id, RpcError{INVALID_REQUEST, std::move(message)});
}

// Why a text was not read to its end.
enum class Refusal { none, malformed, too_deep, too_many_values };

// Builds the text's JSON as the plain parser does, within the bounds of
// json_limits.hpp: it stops at the first value past either, so a hostile text
// costs no more than those bounds allow. Of a batch only the first `keep`
// members are built: the rest are counted as they go by (and kept to the nesting
// bound), so a batch of millions costs no more than its count.
class BoundedReader {
public:
    // The false passed to the DOM builder turns exceptions off, so a parse error makes parse_error
    // return false instead of throwing.
    BoundedReader(Json& root, std::size_t keep) : dom_(root, false), keep_(keep) {}

    bool null() {
        return value([&] { return dom_.null(); });
    }
    bool boolean(bool v) {
        return value([&] { return dom_.boolean(v); });
    }
    bool number_integer(Json::number_integer_t v) {
        return value([&] { return dom_.number_integer(v); });
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        return value([&] { return dom_.number_unsigned(v); });
    }
    bool number_float(Json::number_float_t v, const Json::string_t& s) {
        return value([&] { return dom_.number_float(v, s); });
    }
    bool string(Json::string_t& v) {
        return value([&] { return dom_.string(v); });
    }
    bool binary(Json::binary_t& v) {
        return value([&] { return dom_.binary(v); });
    }
    // Keys inside a skipped member are dropped, and keys never count toward the value bound.
    bool key(Json::string_t& k) { return skipping_ || dom_.key(k); }
    bool start_object(std::size_t n) {
        return open(false, [&] { return dom_.start_object(n); });
    }
    bool start_array(std::size_t n) {
        return open(true, [&] { return dom_.start_array(n); });
    }
    bool end_object() {
        return close([&] { return dom_.end_object(); });
    }
    bool end_array() {
        return close([&] { return dom_.end_array(); });
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& e) {
        refusal_ = Refusal::malformed;
        return dom_.parse_error(position, token, e);
    }

    std::size_t members() const { return members_; }
    Refusal refusal() const { return refusal_; }

private:
    // A value that begins a member of the batch: counted, and built only while members are kept.
    bool skips_member() { return batch_ && depth_ == 1 && ++members_ > keep_; }

    // One more value built; false once that passes the bound.
    bool counted() {
        if (++built_ <= MAX_JSON_VALUES) return true;
        refusal_ = Refusal::too_many_values;
        return false;
    }

    template <class Build>
    bool value(Build build) {
        // A value at depth 1 of a batch is a member. With keep 2, the third member takes members_
        // to 3, which is more than 2, so it is counted but not built.
        if (skipping_ || skips_member()) return true;
        return counted() && build();
    }
    template <class Build>
    bool open(bool array, Build build) {
        // Only the outermost container decides whether the text is a batch; arrays nested inside
        // do not change batch_.
        if (depth_ == 0) batch_ = array;
        // This test comes before depth_ is raised, because skips_member recognises a member only
        // at depth 1.
        const bool built = !skipping_ && !skips_member();
        // The nesting bound also applies inside skipped members, so a dropped member cannot nest
        // past it either.
        if (++depth_ > static_cast<std::size_t>(MAX_JSON_NESTING)) {
            refusal_ = Refusal::too_deep;
            return false;
        }
        // Everything inside a skipped container is passed over without being built or counted
        // toward MAX_JSON_VALUES.
        if (!built) {
            skipping_ = true;
            return true;
        }
        return counted() && build();
    }
    template <class Build>
    bool close(Build build) {
        --depth_;
        if (!skipping_) return build();
        if (depth_ == 1) skipping_ = false;  // the skipped member has ended
        return true;
    }

    nlohmann::detail::json_sax_dom_parser<Json> dom_;
    std::size_t keep_;
    std::size_t depth_ = 0;  // arrays and objects open
    std::size_t members_ = 0;
    std::size_t built_ = 0;  // values built so far
    bool batch_ = false;     // the text is an array
    bool skipping_ = false;  // inside a member that is not kept
    Refusal refusal_ = Refusal::none;
};

// The text's JSON within the bounds, or why it was refused.
Result<Json, Refusal> read_bounded(std::string_view text, std::size_t keep, std::size_t& members) {
    Json value;
    BoundedReader reader{value, keep};
    // sax_parse returns false when the handler refuses or when the text is malformed.
    const bool read = Json::sax_parse(text.begin(), text.end(), &reader);
    members = reader.members();
    // A stop that recorded no refusal is reported as malformed.
    if (!read) return reader.refusal() == Refusal::none ? Refusal::malformed : reader.refusal();
    return value;
}

// Every refusal is answered with a null id, because no message could be read to find one.
Json refusal_answer(Refusal refusal) {
    switch (refusal) {
        case Refusal::too_deep:
            return error_response(nullptr, RpcError{PARSE_ERROR, "Parse error: input nests too deeply"});
        case Refusal::too_many_values:
            return error_response(nullptr, RpcError{PARSE_ERROR, fmt::format("Parse error: the message holds more than "
                                                                             "{} values",
                                                                             MAX_JSON_VALUES)});
        default: return error_response(nullptr, RpcError{PARSE_ERROR, "Parse error: the input is not valid JSON"});
    }
}

}  // namespace

MessageKind Message::kind() const {
    // Only the presence of members decides the kind; their shape was already checked by
    // to_message.
    if (body.contains("method")) return body.contains("id") ? MessageKind::request : MessageKind::notification;
    return body.contains("error") ? MessageKind::error_response : MessageKind::response;
}

std::string Message::method() const {
    const auto it = body.find("method");
    return it != body.end() && it->is_string() ? it->get<std::string>() : std::string{};
}

const Json& Message::id() const {
    const auto it = body.find("id");
    return it != body.end() ? *it : NULL_JSON;
}

const Json& Message::params() const {
    const auto it = body.find("params");
    return it != body.end() ? *it : NULL_JSON;
}

std::string Message::text() const { return dump(body); }

Result<Message, Json> to_message(Json value) {
    if (!value.is_object()) return invalid(nullptr, "Invalid Request: a message must be a JSON object");
    const auto id_it = value.find("id");
    // A malformed id is never echoed. For {"id":1.5,...} the answer carries id null.
    const Json id = id_it != value.end() && valid_id(*id_it) ? *id_it : Json(nullptr);
    const auto version = value.find("jsonrpc");
    // The version is checked before anything else, yet the answer still carries the id whenever
    // that id is valid.
    if (version == value.end() || *version != "2.0") return invalid(id, "Invalid Request: jsonrpc must be \"2.0\"");
    if (const auto method = value.find("method"); method != value.end()) {
        if (!method->is_string()) return invalid(id, "Invalid Request: method must be a string");
        // This also rejects "id": null on a request or notification, since null is not a valid id.
        if (id_it != value.end() && !valid_id(*id_it))
            return invalid(nullptr, "Invalid Request: id must be a string or an integer");
        // Params may be an object or an array, or may be absent.
        if (const auto params = value.find("params");
            params != value.end() && !params->is_object() && !params->is_array())
            return invalid(id, "Invalid Request: params must be an object");
        return Message{std::move(value)};
    }
    // Unlike a request, a response may carry a null id, as in answers to text that could not be
    // read.
    if (id_it == value.end() || !(valid_id(*id_it) || id_it->is_null()))
        return invalid(nullptr, "Invalid Request: a response needs an id");
    const bool has_result = value.contains("result");
    const auto error = value.find("error");
    // The equality catches both cases: a response with both result and error, and one with
    // neither.
    if (has_result == (error != value.end()))
        return invalid(id, "Invalid Request: a response holds exactly one of result and error");
    if (error != value.end() &&
        !(error->is_object() && error->contains("code") && (*error)["code"].is_number_integer()))
        return invalid(id, "Invalid Request: an error needs an integer code");
    return Message{std::move(value)};
}

bool PayloadOutline::is_initialize_request() const {
    // A batch holding a single initialize request does not count as one.
    return !batch && message && message->is_request() && message->method() == "initialize";
}

std::optional<Json> read_json(std::string_view text) {
    std::size_t members = 0;
    // Every member is kept, and any refusal, whatever its kind, yields none.
    auto value = read_bounded(text, std::numeric_limits<std::size_t>::max(), members);
    if (!value) return std::nullopt;
    return std::move(value).value();
}

Result<PayloadOutline, PayloadFailure> read_payload(std::string_view text, std::size_t keep) {
    std::size_t members = 0;
    auto read = read_bounded(text, keep, members);
    if (!read) return PayloadFailure{refusal_answer(read.error())};
    Json value = std::move(read).value();
    PayloadOutline outline;
    if (value.is_array()) {
        // members counts every member, not only the kept ones, so only the text "[]" is an empty
        // batch.
        if (members == 0) return PayloadFailure{invalid(nullptr, "Invalid Request: empty batch")};
        outline.batch = true;
        // With keep 10 and a batch of 1000, size is 1000 while members holds only the first 10.
        outline.size = members;
        // The array is moved out of the Json value rather than copied.
        outline.members = std::move(value.get_ref<Json::array_t&>());
        return outline;
    }
    auto message = to_message(std::move(value));
    if (!message) return PayloadFailure{std::move(message).error()};
    outline.size = 1;
    outline.message = std::move(message).value();
    return outline;
}

Payload check_members(PayloadOutline outline, InvalidMembers invalid) {
    Payload payload;
    payload.batch = outline.batch;
    if (!outline.batch) {
        // A single message was already checked by read_payload, so it is taken as it stands.
        payload.messages.push_back(std::move(*outline.message));
        return payload;
    }
    // Valid members keep their order. Invalid ones go to a separate list, so their place among the
    // valid messages is not kept.
    for (auto& member : outline.members) {
        auto message = to_message(std::move(member));
        if (message)
            payload.messages.push_back(std::move(message).value());
        else if (invalid == InvalidMembers::answered)
            payload.invalid_answers.push_back(std::move(message).error());
    }
    return payload;
}

Result<Payload, PayloadFailure> parse_payload(std::string_view text, InvalidMembers invalid) {
    // The default keep means every member of a batch is built.
    auto outline = read_payload(text);
    if (!outline) return std::move(outline).error();
    return check_members(std::move(outline).value(), invalid);
}

Json error_response(const Json& id, const RpcError& error) {
    // The id member is always present, and it is null when the caller passes null.
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", error.code}, {"message", error.message}}}};
}

Json result_response(const Json& id, Json result) {
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}};
}

// An indent of -1 means no whitespace at all, and ensure_ascii false leaves non-ASCII characters
// as UTF-8 instead of escaping them.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace quorvex::mcp
