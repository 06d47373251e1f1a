#include "telegram/model/api_response.hpp"

#include "telegram/model/raw_readers.hpp"
#include "telegram/model/record_reader.hpp"
#include "telegram/model/update_id_scan.hpp"

namespace quorvex::telegram {

namespace json {
namespace {

bool read_value(Reader& r, int, bool& out) { return r.read_bool(out); }

bool read_parameters(Reader& r, int depth, ResponseParameters& out) {
    static constexpr std::string_view keys[] = {"retry_after"};
    static constexpr RecordShape shape{"struct ResponseParameters", "struct ResponseParameters with 1 element",
                                       keys, 0, 1};
    return read_record(r, depth, shape, [&](std::size_t, int) {
        return read_optional(r, out.retry_after, [&](std::uint64_t& v) { return r.read_u64(v); });
    });
}

template <class R>
bool read_envelope(Reader& r, int depth, ApiResponse<R>& out) {
    static constexpr std::string_view keys[] = {"ok", "result", "error_code", "description", "parameters"};
    static constexpr RecordShape shape{"struct ApiResponse", "struct ApiResponse with 5 elements",
                                       keys, 0b00001, 5};
    return read_record(r, depth, shape, [&](std::size_t field, int d) {
        switch (field) {
            case 0: return r.read_bool(out.ok);
            case 1: return read_optional(r, out.result, [&](R& v) { return read_value(r, d, v); });
            case 2: return read_opt_i64(r, out.error_code);
            case 3: return read_opt_string(r, out.description);
            default:
                return read_optional(r, out.parameters, [&](ResponseParameters& p) { return read_parameters(r, d, p); });
        }
    });
}

}  // namespace
}  // namespace json

template <class R>
Result<ApiResponse<R>> read_api_response(std::string_view text) {
    return json::read_document<ApiResponse<R>>(
        text, [](json::Reader& r, int depth, ApiResponse<R>& v) { return json::read_envelope(r, depth, v); });
}

template Result<ApiResponse<RawUser>> read_api_response<RawUser>(std::string_view);
template Result<ApiResponse<RawChat>> read_api_response<RawChat>(std::string_view);
template Result<ApiResponse<RawMessage>> read_api_response<RawMessage>(std::string_view);
template Result<ApiResponse<bool>> read_api_response<bool>(std::string_view);
template Result<ApiResponse<std::vector<RawUpdate>>> read_api_response<std::vector<RawUpdate>>(std::string_view);
template Result<ApiResponse<UpdateBatch>> read_api_response<UpdateBatch>(std::string_view);

std::optional<UpdateBatch> salvage_update_batch(std::string_view body, Error why) {
    json::Reader r(body);
    r.peek();
    constexpr std::size_t update_depth = 3;  // {"result":[{"update_id":...}]}
    const json::UpdateIdScan scan = json::scan_update_ids(body, r.pos(), update_depth);
    if (!scan.highest) return std::nullopt;
    return UpdateBatch{.entries = {}, .unreadable = UpdateBatch::Unreadable{std::move(why), *scan.highest}};
}

}  // namespace quorvex::telegram
