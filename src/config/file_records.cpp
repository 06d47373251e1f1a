/*
 * Parses configuration text with toml++ into FileConfig records: an optional server table and an
 * agents array of tables. Each record is read through a constant list of RecordField entries, so
 * read_record checks every present key's type in list order and only then reports a missing
 * required field. Errors carry the line and column of the offending node and describe what was
 * found in the unexpected:: wordings; string values, the source line and the characters toml++ saw
 * are never shown. Keys the lists do not name are ignored.
 */
#include "config/file_records.hpp"

#include <variant>

#include "third_party/toml.hpp"
#include <fmt/format.h>

#include "text/unexpected.hpp"

namespace quorvex::config {

namespace {

Error located(const toml::source_region& where, std::string_view problem) {
    return Error{
        fmt::format("TOML parse error at line {}, column {}: {}", where.begin.line, where.begin.column, problem)};
}

std::string float_text(double d) {
    std::string s = fmt::format("{}", d);
    // fmt prints 3.0 as "3", so ".0" is appended to keep it a float; "1e+20", "nan" and "inf"
    // already contain e or n and stay as they are.
    if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
    return s;
}

// What was found, in the words of the problem texts. String values are not shown.
std::string unexpected_node(const toml::node& node) {
    switch (node.type()) {
        // A string's content may be a bot token, so only its kind is named.
        case toml::node_type::string: return std::string(unexpected::UNSHOWN_STRING);
        case toml::node_type::integer: return unexpected::integer(std::to_string(node.as_integer()->get()));
        case toml::node_type::floating_point: return unexpected::floating(float_text(node.as_floating_point()->get()));
        case toml::node_type::boolean: return unexpected::boolean(node.as_boolean()->get());
        case toml::node_type::table: return std::string(unexpected::MAP);
        case toml::node_type::array: return std::string(unexpected::SEQUENCE);
        // Every kind not listed above is named datetime.
        default: return "datetime";
    }
}

Error invalid_type(const toml::node& node, std::string_view expected) {
    return located(node.source(), unexpected::invalid_type(unexpected_node(node), expected));
}

Result<std::optional<std::string>> optional_string(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    // An absent key is a success holding an empty optional, not an error.
    if (!node) return std::optional<std::string>{};
    if (!node->is_string()) return invalid_type(*node, "a string");
    return std::optional<std::string>{node->as_string()->get()};
}

Result<std::optional<std::uint64_t>> optional_u64(const toml::table& table, std::string_view key) {
    const toml::node* node = table.get(key);
    if (!node) return std::optional<std::uint64_t>{};
    if (!node->is_integer()) return invalid_type(*node, "u64");
    const std::int64_t v = node->as_integer()->get();
    // A negative integer is refused with its number shown; any other integer fits u64 unchanged.
    if (v < 0) return located(node->source(), unexpected::invalid_value(unexpected::integer(std::to_string(v)), "u64"));
    return std::optional<std::uint64_t>{static_cast<std::uint64_t>(v)};
}

// Checks the value's type and puts it in place; an absent key leaves `out` as it is.
Result<void> store(const toml::table& table, std::string_view key, std::optional<std::string>& out) {
    auto value = optional_string(table, key);
    if (!value) return std::move(value).error();
    out = std::move(*value);
    return ok();
}

Result<void> store(const toml::table& table, std::string_view key, std::string& out) {
    auto value = optional_string(table, key);
    if (!value) return std::move(value).error();
    // An absent required string keeps its default here; read_record reports the absence in its
    // second pass.
    if (*value) out = std::move(**value);
    return ok();
}

Result<void> store(const toml::table& table, std::string_view key, std::optional<std::uint64_t>& out) {
    auto value = optional_u64(table, key);
    if (!value) return std::move(value).error();
    // An absent key writes none into out, as the optional string overload does.
    out = *value;
    return ok();
}

// One named field of record R: its key, whether the table must hold it, and its member.
template <class R>
struct RecordField {
    std::string_view key;
    bool required;
    std::variant<std::string R::*, std::optional<std::string> R::*, std::optional<std::uint64_t> R::*> member;
};

// Types first, in the table's order, then whatever is missing.
template <class R, std::size_t N>
Result<R> read_record(const toml::node& node, std::string_view expecting, const RecordField<R> (&fields)[N]) {
    const toml::table* table = node.as_table();
    if (!table) return invalid_type(node, expecting);
    // The record starts value-initialised, so absent optional fields stay empty.
    R record{};
    for (const RecordField<R>& field : fields) {
        // The visit picks the store overload matching the member pointer's type.
        auto stored = std::visit([&](auto member) { return store(*table, field.key, record.*member); }, field.member);
        if (!stored) return std::move(stored).error();
    }
    // A separate pass, so a wrongly typed field is reported before a missing one even when it
    // comes later in the list.
    for (const RecordField<R>& field : fields)
        if (field.required && !table->get(field.key))
            return located(table->source(), fmt::format("missing field `{}`", field.key));
    return record;
}

constexpr RecordField<FileServer> server_fields[] = {
    {"http_addr", false, &FileServer::http_addr},
    {"primary", false, &FileServer::primary},
    {"idle_shutdown_secs", false, &FileServer::idle_shutdown_secs},
};

constexpr RecordField<FileAgent> agent_fields[] = {
    {"name", true, &FileAgent::name},
    {"token", true, &FileAgent::token},
    {"model", false, &FileAgent::model},
    {"description", false, &FileAgent::description},
};

Result<toml::table> parse_toml(std::string_view text) {
    try {
        return toml::parse(text);
    } catch (const toml::parse_error& e) {
        // The source line is never quoted, and the characters toml++ saw are left out too:
        // they may be the start of a bot token written without quotes.
        std::string_view problem = e.description();
        // Everything from ", saw '" onward is cut, leaving only toml++'s description of the
        // problem.
        if (const auto saw = problem.find(", saw '"); saw != std::string_view::npos) problem = problem.substr(0, saw);
        return located(e.source(), problem);
    }
}

}  // namespace

Result<FileConfig> read_file_config(std::string_view text) {
    auto document = parse_toml(text);
    if (!document) return std::move(document).error();
    FileConfig config;
    // A server key that is not a table is a type error expecting struct FileServer.
    if (const toml::node* server = document->get("server")) {
        auto read = read_record(*server, "struct FileServer", server_fields);
        if (!read) return std::move(read).error();
        config.server = std::move(*read);
    }
    if (const toml::node* agents = document->get("agents")) {
        const toml::array* list = agents->as_array();
        // agents written as anything but an array is refused here, and each element must itself be
        // a table.
        if (!list) return invalid_type(*agents, "a sequence");
        for (const toml::node& entry : *list) {
            auto agent = read_record(entry, "struct FileAgent", agent_fields);
            if (!agent) return std::move(agent).error();
            config.agents.push_back(std::move(*agent));
        }
    }
    return config;
}

}  // namespace quorvex::config
