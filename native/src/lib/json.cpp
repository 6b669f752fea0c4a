/*
 * Wraps nlohmann JSON for compact output, for parsing without exceptions and for the wording of
 * argument errors.
 */
#include "lib/json.h"

namespace lib {

std::string to_text(const Json& value) {
    // Indent -1 gives compact text, and the replace handler puts U+FFFD in place of invalid UTF-8.
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string to_ascii_text(const Json& value) {
    return value.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace);
}

Json parse_or_discard(std::string_view text, bool& ok) {
    // With exceptions off, bad text gives a discarded value rather than a throw.
    Json v = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
    ok = !v.is_discarded();
    return v;
}

std::string describe_value(const Json& v) {
    // Strings keep their JSON quotes, signed and unsigned numbers both read as integer, and kinds
    // such as binary fall to "value".
    switch (v.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer `" + to_text(v) + "`";
        case Json::value_t::number_float: return "floating point `" + to_text(v) + "`";
        case Json::value_t::string: return "string " + to_text(v);
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    // Example: Json(5) with "a string" gives "invalid type: integer `5`, expected a string".
    return "invalid type: " + describe_value(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Json& value, std::string_view expected) {
    return "invalid value: " + describe_value(value) + ", expected " + std::string(expected);
}

}  // namespace lib
