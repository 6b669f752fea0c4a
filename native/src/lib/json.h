#pragma once
// One JSON type for the whole core. ordered_json keeps members in the order
// they were written, so records go out in their declared order
// ({"success":…,"error":…}), which the page and peers rely on.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace lib {

using Json = nlohmann::ordered_json;

// Compact text. Invalid UTF-8 in strings (an error text built from a foreign
// file name, say) is replaced, never thrown about.
std::string to_text(const Json& value);

// The same, escaped to pure ASCII (\uXXXX) for embedding in script text.
std::string to_ascii_text(const Json& value);

// Parses text; nullopt-like failure is reported through `ok`.
Json parse_or_discard(std::string_view text, bool& ok);

// How a JSON value is named in argument errors: `string "x"`, `integer 5`…
std::string describe_value(const Json& value);
std::string invalid_type(const Json& value, std::string_view expected);
std::string invalid_value(const Json& value, std::string_view expected);

// A list answered as an array, each item through the `to_json` that sits next
// to its type.
template <class T>
Json json_array(const std::vector<T>& items) {
    Json out = Json::array();
    for (const auto& item : items) out.push_back(to_json(item));
    return out;
}

}  // namespace lib
