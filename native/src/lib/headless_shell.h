#pragma once
// A shell without a window: command messages arrive as JSON lines on standard
// input and answers and events leave as JSON lines on standard output. Used
// for scripted runs and tests of the core. Standard input is reachable only
// by the process that started us, so it carries no invoke key.
//
//   in:  {"id":1,"cmd":"generate_uuid","args":{}}      {"exit":3}
//   out: {"id":1,"ok":true,"value":"…"}  {"id":1,"ok":false,"error":"…"}
//        {"event":"name","payload":…}
// End of input ends the loop with exit code 0.
#include "lib/run_app.h"

namespace lib {

class HeadlessShell final : public Shell {
public:
    EventLoop& loop() override { return loop_; }
    std::expected<void, std::string> build(App& app, const CommandTable& commands,
                                           const std::string& invoke_key) override;

private:
    void handle_line(const std::string& line);

    QueueLoop loop_;
    App* app_ = nullptr;
    const CommandTable* commands_ = nullptr;
};

}  // namespace lib
