/*
 * Maps service command keys to handlers and runs the one a key names, rejecting keys with no
 * handler.
 */
#include "app/services.h"

namespace app {

// Adding one key again replaces its handler.
void ServiceTable::add(std::string key, Handler handler) { handlers_[std::move(key)] = std::move(handler); }

void ServiceTable::dispatch(std::string_view key, const lib::Json& args, lib::Reply& reply) const {
    auto it = handlers_.find(key);
    if (it == handlers_.end()) return reply.reject(not_supported_text(key));
    it->second(args, reply);
}

std::string not_supported_text(std::string_view key) { return std::string(key) + " is not supported"; }

}  // namespace app
