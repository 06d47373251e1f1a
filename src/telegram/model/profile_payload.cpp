/*
 * Converts a ProfilePayload to compact JSON and back. serialize writes only the fields that are
 * set. deserialize hands one whole text to read_document, which reads the record by a static field
 * table and then accepts only white space after it.
 */
#include "telegram/model/profile_payload.hpp"

#include <nlohmann/json.hpp>

#include "telegram/model/record_reader.hpp"

namespace quorvex::telegram {

std::string ProfilePayload::serialize() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (name) object["name"] = *name;
    if (model) object["model"] = *model;
    if (description) object["description"] = *description;
    // The replace handler writes ill-formed UTF-8 in a field as U+FFFD instead of throwing, so
    // serialize does not fail on a bad string.
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ProfilePayload> ProfilePayload::deserialize(std::string_view text) {
    return json::read_document<ProfilePayload>(text, [](json::Reader& r, int depth, ProfilePayload& out) {
        using json::Presence;
        using json::read_member;
        // All three are optional, so both {} and [] read as a payload with nothing set.
        static constexpr json::RecordField<ProfilePayload> fields[] = {
            {"name", Presence::optional, read_member<&ProfilePayload::name>},
            {"model", Presence::optional, read_member<&ProfilePayload::model>},
            {"description", Presence::optional, read_member<&ProfilePayload::description>},
        };
        static constexpr json::RecordShape<ProfilePayload> shape{"struct ProfilePayload", fields};
        return json::read_record<shape>(r, depth, out);
    });
}

}  // namespace quorvex::telegram
