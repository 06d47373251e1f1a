#pragma once
// The Bot API records' readers over a shared Reader, for the envelope reader.

#include <vector>

#include "telegram/model/api_response.hpp"
#include "telegram/model/json_reader.hpp"
#include "telegram/model/raw_records.hpp"

namespace quorvex::telegram::json {

bool read_value(Reader& r, int depth, RawUser& out);
bool read_value(Reader& r, int depth, RawChat& out);
bool read_value(Reader& r, int depth, RawMessage& out);
bool read_value(Reader& r, int depth, RawUpdate& out);
bool read_value(Reader& r, int depth, std::vector<RawUpdate>& out);
// Keeps going past elements that are no readable update (of the wrong shape, or
// too deep) as long as their end can be found; broken JSON text still fails.
bool read_value(Reader& r, int depth, UpdateBatch& out);

}  // namespace quorvex::telegram::json
