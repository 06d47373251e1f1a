#pragma once
// Passing over JSON that the record readers refuse (nested too deep, or not
// well-formed): only strings and brackets are followed, never what the values
// mean, so the end of an update and the update_ids in a text can still be
// found. A poller uses them to move past what it cannot read instead of
// fetching it again for ever.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvex::telegram::json {

struct UpdateIdScan {
    // One past the value scanned; npos when the text ends inside it.
    std::size_t end = std::string_view::npos;
    // "update_id" keys met at the depth asked for, and the highest of their
    // values that are ids (JSON integers in the signed 64-bit range).
    int keys = 0;
    std::optional<std::int64_t> highest;
};

// Scans the one value that starts at `start` (no white space before it).
// `key_depth` is the nesting depth whose keys count: 1 for the value's own
// keys, 3 for the updates in a getUpdates answer ({"result":[{...}]}).
UpdateIdScan scan_update_ids(std::string_view text, std::size_t start, std::size_t key_depth);

}  // namespace quorvex::telegram::json
