/*
 * Holds one answer callback and calls it at most once.
 */
#include "lib/reply.h"

namespace lib {

Reply& Reply::operator=(Reply&& other) noexcept {
    if (this != &other) {
        // An unanswered reply that is being overwritten rejects first.
        if (fn_) reject("the call was dropped without an answer");
        fn_ = std::move(other.fn_);
    }
    return *this;
}

Reply::~Reply() {
    if (fn_) reject("the call ended without an answer");
}

void Reply::send(Answer a) {
    if (!fn_) return;
    Fn fn = std::move(fn_);
    // A moved-from function's state is unspecified; clearing it makes pending() false and turns
    // later sends into no-ops.
    fn_ = nullptr;
    fn(std::move(a));
}

void Reply::resolve(const Json& value) { send({true, to_text(value)}); }
void Reply::resolve_json_text(std::string json) { send({true, std::move(json)}); }
void Reply::reject(std::string_view text) { send({false, to_text(Json(std::string(text)))}); }

}  // namespace lib
