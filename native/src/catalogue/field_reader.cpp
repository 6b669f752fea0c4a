/*
 * Walks the object's members in their own order against the declared fields and stops at the first
 * failing read, then checks the required fields in declared order.
 */
#include "catalogue/field_reader.h"

namespace catalogue {

std::optional<std::string> FieldReader::read(const lib::Json& v) const {
    if (!v.is_object()) return lib::invalid_type(v, record_name_);
    std::vector<bool> seen(fields_.size(), false);
    for (auto it = v.begin(); it != v.end(); ++it) {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            // A key that matches no field is skipped.
            if (fields_[i].key != it.key()) continue;
            if (auto err = fields_[i].read(it.value())) return err;
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < fields_.size(); ++i)
        if (fields_[i].required && !seen[i]) return "missing field `" + std::string(fields_[i].key) + "`";
    return std::nullopt;
}

}  // namespace catalogue
