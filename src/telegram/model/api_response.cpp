/*
 * Reads Bot API reply envelopes with the table-driven record reader. Each member of ApiResponse<R>
 * is listed with its key, its presence rule and the member it fills, and read_api_response parses
 * a whole document through that table. The template is compiled only for the result types
 * instantiated below. salvage_update_batch turns a getUpdates body that failed to read into an
 * empty batch that still carries the highest update_id a tolerant scan finds.
 */
#include "telegram/model/api_response.hpp"

#include "telegram/model/raw_readers.hpp"
#include "telegram/model/record_reader.hpp"
#include "telegram/model/update_id_scan.hpp"

namespace quorvex::telegram {

namespace json {

// Not in the anonymous namespace: the envelope's field reader finds it by the
// argument's namespace.
static bool read_value(Reader& r, int depth, ResponseParameters& out) {
    // retry_after is optional; when it is missing, the member stays empty.
    static constexpr RecordField<ResponseParameters> fields[] = {
        {"retry_after", Presence::optional, read_member<&ResponseParameters::retry_after>},
    };
    static constexpr RecordShape<ResponseParameters> shape{"struct ResponseParameters", fields};
    return read_record<shape>(r, depth, out);
}

namespace {

template <class R>
bool read_envelope(Reader& r, int depth, ApiResponse<R>& out) {
    using Envelope = ApiResponse<R>;
    // Only `ok` must be present; a reply missing any of the other four still reads.
    static constexpr RecordField<Envelope> fields[] = {
        {"ok", Presence::required, read_member<&Envelope::ok>},
        {"result", Presence::optional, read_member<&Envelope::result>},
        {"error_code", Presence::optional, read_member<&Envelope::error_code>},
        {"description", Presence::optional, read_member<&Envelope::description>},
        {"parameters", Presence::optional, read_member<&Envelope::parameters>},
    };
    static constexpr RecordShape<Envelope> shape{"struct ApiResponse", fields};
    return read_record<shape>(r, depth, out);
}

}  // namespace
}  // namespace json

// The lambda adapts read_envelope to the callback shape that read_document takes for the
// document's single top-level value.
template <class R>
Result<ApiResponse<R>> read_api_response(std::string_view text) {
    return json::read_document<ApiResponse<R>>(text, [](json::Reader& r, int depth, ApiResponse<R>& v) {
        return json::read_envelope(r, depth, v);
    });
}

// The template is defined only in this file, so these explicit instantiations are the only result
// types callers can link against.
template Result<ApiResponse<RawUser>> read_api_response<RawUser>(std::string_view);
template Result<ApiResponse<RawChat>> read_api_response<RawChat>(std::string_view);
template Result<ApiResponse<RawMessage>> read_api_response<RawMessage>(std::string_view);
template Result<ApiResponse<bool>> read_api_response<bool>(std::string_view);
template Result<ApiResponse<std::vector<RawUpdate>>> read_api_response<std::vector<RawUpdate>>(std::string_view);
template Result<ApiResponse<UpdateBatch>> read_api_response<UpdateBatch>(std::string_view);

std::optional<UpdateBatch> salvage_update_batch(std::string_view body, Error why) {
    json::Reader r(body);
    // The position reached after peek() is where the tolerant scan begins.
    r.peek();
    constexpr std::size_t UPDATE_DEPTH = 3;  // {"result":[{"update_id":...}]}
    const json::UpdateIdScan scan = json::scan_update_ids(body, r.pos(), UPDATE_DEPTH);
    // A body with no readable update_id gives none, so the caller keeps only the original failure.
    if (!scan.highest) return std::nullopt;
    return UpdateBatch{.entries = {}, .unreadable = UpdateBatch::Unreadable{std::move(why), *scan.highest}};
}

}  // namespace quorvex::telegram
