#pragma once
// The Bot API reply envelope and its one-pass reader.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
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

// getUpdates' result, read element by element. When the answer as a whole
// could not be read, `entries` is empty and `unreadable` holds why, with the
// highest update_id a tolerant scan of the body found: the poller moves past
// that rather than fetch the same answer again and again.
struct UpdateBatch {
    struct Unreadable {
        Error why;
        std::int64_t highest_update_id = 0;
    };
    std::vector<UpdateEntry> entries;
    std::optional<Unreadable> unreadable;
};

// Reads a whole answer body (only white space may follow the envelope).
// Instantiated for R = RawUser, std::vector<RawUpdate>, RawMessage, RawChat,
// bool and UpdateBatch. With UpdateBatch an element that is not a readable
// update (of the wrong shape, or nested too deep) becomes an entry holding its
// error instead of failing the whole answer; JSON text broken before any such
// fault (a bad escape, a missing bracket) still fails it.
template <class R>
Result<ApiResponse<R>> read_api_response(std::string_view json);

// A getUpdates answer that failed to read (`why`) as a batch that moves past
// every update_id in it; none when the body holds none to move past.
std::optional<UpdateBatch> salvage_update_batch(std::string_view body, Error why);

}  // namespace quorvex::telegram
