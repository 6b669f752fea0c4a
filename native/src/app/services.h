#pragma once
// The shell's services as the page reaches them: "plugin:<service>|<command>"
// keys mapped to handlers. The capability table decides first whether a key
// may run at all; this table says what runs.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "lib/json.h"
#include "lib/reply.h"

namespace app {

class ServiceTable {
public:
    using Handler = std::function<void(const lib::Json& args, lib::Reply& reply)>;

    void add(std::string key, Handler handler);
    // Runs the handler of `key`; a granted key without one answers
    // "<key> is not supported".
    void dispatch(std::string_view key, const lib::Json& args, lib::Reply& reply) const;

private:
    std::map<std::string, Handler, std::less<>> handlers_;
};

// The text for a granted command this shell does not implement.
std::string not_supported_text(std::string_view key);

}  // namespace app
