#pragma once
// The answer channel of one call. Answered exactly once: a reply dropped
// without an answer rejects, so a page promise never hangs on a lost call.
#include <functional>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace lib {

struct Answer {
    bool ok = false;
    // Success: the value as compact JSON text. Failure: the error text as a
    // JSON string.
    std::string json;
};

class Reply {
public:
    using Fn = std::move_only_function<void(Answer)>;

    Reply() = default;
    explicit Reply(Fn fn) : fn_(std::move(fn)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&& other) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(const Json& value);
    void resolve_json_text(std::string json);
    void reject(std::string_view text);
    bool pending() const { return static_cast<bool>(fn_); }

private:
    void send(Answer a);
    Fn fn_;
};

}  // namespace lib
