#pragma once
// A small compact-JSON writer for the view records: keys are written in the
// order given, strings with the standard escapes, ill-formed UTF-8 as U+FFFD.
// Building a generic JSON tree first costs several times more for the same bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace quorvex::telegram {

class JsonText {
public:
    JsonText& begin_object();
    JsonText& end_object();
    JsonText& begin_array();
    JsonText& end_array();
    // The next member's key (inside an object).
    JsonText& key(std::string_view name);
    JsonText& value(std::string_view text);
    // Without it a string literal would pick the bool overload.
    JsonText& value(const char* text) { return value(std::string_view(text)); }
    JsonText& value(std::int64_t number);
    JsonText& value(std::uint64_t number);
    JsonText& value(bool flag);
    // Text that is already JSON.
    JsonText& raw(std::string_view json);

    std::string take() && { return std::move(out_); }

private:
    void separate();

    std::string out_;
    bool first_ = true;  // no member or element yet at this level
};

}  // namespace quorvex::telegram
