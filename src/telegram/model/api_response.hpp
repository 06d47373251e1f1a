#pragma once
// The Bot API reply envelope and its one-pass reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"
#include "telegram/model/raw_records.hpp"

namespace quorvex::telegram {

// The parameters of a failed call.
struct ResponseParameters {
    std::optional<std::uint64_t> retry_after;  // seconds
};

// The reply envelope, generic over the method's result record R.
template <class R>
struct ApiResponse {
    bool ok = false;
    std::optional<R> result;  // absent when missing or null
    std::optional<std::int64_t> error_code;
    std::optional<std::string> description;
    std::optional<ResponseParameters> parameters;
};

// One element of a getUpdates list read element by element: the update, or why
// it could not be read together with its update_id when that alone is readable,
// so that a poller can skip one bad update and still advance its offset.
struct UpdateEntry {
    Result<RawUpdate> update;
    std::optional<std::int64_t> update_id;
};

// Reads a whole answer body (only white space may follow the envelope).
// Instantiated for R = RawUser, std::vector<RawUpdate>, RawMessage, RawChat,
// bool and std::vector<UpdateEntry>. With std::vector<UpdateEntry> an element
// that is well-formed JSON but not a readable update becomes an entry holding
// its error instead of failing the whole answer; malformed JSON still fails it.
template <class R>
Result<ApiResponse<R>> read_api_response(std::string_view json);

}  // namespace quorvex::telegram
