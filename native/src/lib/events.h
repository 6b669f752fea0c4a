#pragma once
// Events from the core to the page. Any thread may emit; the shell's sink
// takes care of getting them to the page in order.
#include <expected>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "lib/json.h"

namespace lib {

// Letters, digits, '-', '/', ':' and '_' only; anything else is not sent.
bool is_valid_event_name(std::string_view name);

class EventEmitter {
public:
    // Receives the name and the payload as ASCII JSON text; called on the
    // emitting thread.
    using Sink = std::function<void(std::string name, std::string payload_json)>;

    void set_sink(Sink sink);
    std::expected<void, std::string> emit(std::string_view name, const Json& payload);

private:
    std::mutex mu_;
    Sink sink_;
};

}  // namespace lib
