#pragma once
// OpResult: the answer of the commands that report their work's failure as a
// value ({"success":false,"error":"…"}) rather than a rejected call.
#include <expected>
#include <optional>
#include <string>

#include "lib/json.h"
#include "lib/reply.h"

namespace lib {

struct OpResult {
    bool success = true;
    std::optional<std::string> error;

    static OpResult ok() { return {}; }
    static OpResult fail(std::string text) { return {false, std::move(text)}; }
};

Json to_json(const OpResult& r);
// Work that either succeeded or failed with a text, answered as an OpResult.
Json op_json(const std::expected<void, std::string>& done);
// Compact JSON: {"success":true,"error":null} on success.
std::string op_result(const OpResult& r);

// A failure text rejects the call; an OpResult is its success value.
void respond_op_result(Reply& reply, const std::expected<OpResult, std::string>& outcome);

}  // namespace lib
