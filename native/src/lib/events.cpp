/*
 * Checks event names and hands events to a replaceable sink. emit copies the sink under the lock
 * and calls it outside, so a slow sink holds up neither set_sink nor other emitting threads, and
 * each emit uses whichever sink was set when it started.
 */
#include "lib/events.h"

namespace lib {

bool is_valid_event_name(std::string_view name) {
    if (name.empty()) return false;
    // For example "term/data:1" passes, while "a b", "a.b" or any non-ASCII byte fails.
    for (unsigned char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

void EventEmitter::set_sink(Sink sink) {
    std::lock_guard lk(mu_);
    sink_ = std::move(sink);
}

std::expected<void, std::string> EventEmitter::emit(std::string_view name, const Json& payload) {
    if (!is_valid_event_name(name)) return std::unexpected("invalid event name: " + std::string(name));
    Sink sink;
    {
        std::lock_guard lk(mu_);
        sink = sink_;
    }
    // Until a sink is set, every emit fails with this text and the event is dropped.
    if (!sink) return std::unexpected(std::string("no page to receive events"));
    // ASCII-only text: it is embedded in script source, where invalid UTF-8
    // would be dropped silently.
    sink(std::string(name), to_ascii_text(payload));
    return {};
}

}  // namespace lib
