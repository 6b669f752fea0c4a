/*
 * Turns OpResult values into JSON answers.
 */
#include "lib/result.h"

namespace lib {

Json to_json(const OpResult& r) {
    Json j = Json::object();
    // Assigned before error, and ordered_json keeps that order.
    j["success"] = r.success;
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    return j;
}

Json op_json(const std::expected<void, std::string>& done) {
    return to_json(done ? OpResult::ok() : OpResult::fail(done.error()));
}

std::string op_result(const OpResult& r) { return to_text(to_json(r)); }

void respond_op_result(Reply& reply, const std::expected<OpResult, std::string>& outcome) {
    // Only a failed outcome rejects; an OpResult that carries a failure still resolves.
    if (!outcome) return reply.reject(outcome.error());
    reply.resolve_json_text(op_result(*outcome));
}

}  // namespace lib
