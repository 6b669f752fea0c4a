#pragma once
// Reads a JSON object into a record the way the page's peers expect: members
// are taken in the order the object lists them, so the first bad value is the
// one reported; a missing required member is reported only after every
// present one has read cleanly, in the record's declared order.
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/json.h"
#include "lib/json_read.h"

namespace catalogue {

class FieldReader {
public:
    using ReadFn = std::function<std::optional<std::string>(const lib::Json&)>;
    struct Field {
        std::string_view key;
        bool required;
        ReadFn read;  // an error message, or none when the value was taken
    };

    // `record_name` names the record in the error for a non-object ("struct Host").
    FieldReader(std::string_view record_name, std::vector<Field> fields)
        : record_name_(record_name), fields_(std::move(fields)) {}

    std::optional<std::string> read(const lib::Json& v) const;

private:
    std::string_view record_name_;
    std::vector<Field> fields_;
};

// Field readers for the common member kinds.
template <class T, class F>
FieldReader::ReadFn into(T& out, F reader) {
    return [&out, reader](const lib::Json& v) -> std::optional<std::string> {
        auto r = reader(v);
        if (!r) return r.error();
        out = std::move(*r);
        return std::nullopt;
    };
}

// null reads as none.
template <class T, class F>
FieldReader::ReadFn into_optional(std::optional<T>& out, F reader) {
    return [&out, reader](const lib::Json& v) -> std::optional<std::string> {
        auto r = lib::read_optional<T>(v, reader);
        if (!r) return r.error();
        out = std::move(*r);
        return std::nullopt;
    };
}

}  // namespace catalogue
