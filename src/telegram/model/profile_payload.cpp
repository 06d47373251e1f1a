#include "telegram/model/profile_payload.hpp"

#include <nlohmann/json.hpp>

#include "telegram/model/record_reader.hpp"

namespace quorvex::telegram {

std::string ProfilePayload::serialize() const {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    if (name) object["name"] = *name;
    if (model) object["model"] = *model;
    if (description) object["description"] = *description;
    return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<ProfilePayload> ProfilePayload::deserialize(std::string_view text) {
    return json::read_document<ProfilePayload>(text, [](json::Reader& r, int depth, ProfilePayload& out) {
        static constexpr std::string_view keys[] = {"name", "model", "description"};
        static constexpr json::RecordShape shape{"struct ProfilePayload", "struct ProfilePayload with 3 elements",
                                                 keys, 0, 3};
        return json::read_record(r, depth, shape, [&](std::size_t field, int) {
            switch (field) {
                case 0: return json::read_opt_string(r, out.name);
                case 1: return json::read_opt_string(r, out.model);
                default: return json::read_opt_string(r, out.description);
            }
        });
    });
}

}  // namespace quorvex::telegram
