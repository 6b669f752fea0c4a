/*
 * Starts the process in order: fatal handlers, the invoke key, the log, the generated context on
 * an 8 MiB-stack thread, then the runtime, App and shell. The loop runs on the calling thread;
 * when it returns, the shutdown hooks run and the loop's code is returned.
 */
#include "lib/run_app.h"

#include <signal.h>

#include <cstdio>
#include <thread>

#include "lib/fatal.h"
#include "lib/ids.h"
#include "lib/log.h"
#include "platform/folders.h"
#include "platform/thread.h"
#include "terminal/commands.h"

namespace lib {

namespace {
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr std::size_t kMaxBlockingThreads = 64;
}  // namespace

void setup_app(App& app) {
    terminal::start(app);
    qlog::info(qlog::kCore, std::string(app.context().product_name) + " " + app.context().version + " started");
}

int run_app(Shell& shell) {
    install_fatal_handlers();
    // A page or peer that goes away must not kill the process through a write.
    ::signal(SIGPIPE, SIG_IGN);

    const std::string invoke_key = make_invoke_key();

    // Nothing is logged before this point; a failure ends the process with its message on standard
    // error.
    if (auto ok = qlog::init(platform::log_dir(), std::string(app::kProductName) + ".log"); !ok)
        fatal("log set-up failed: " + ok.error());

    app::GeneratedContext context;
    bool built = false;
    std::string context_error;
    // The lambda fills built and context_error by reference, and both are read once the call
    // returns.
    if (!platform::run_on_sized_thread(kContextStack, "context-create",
                                       [&] { built = app::create_generated_context(context, context_error); }))
        fatal("unable to create thread with 8MiB stack");
    if (!built) {
        std::fprintf(stderr, "the generated application context failed during its creation: %s\n",
                     context_error.c_str());
        // Returns 101 rather than calling fatal, so the loop never starts.
        return kContextFailureExit;
    }

    // The runtime and the application live until the process ends; nothing
    // waits for their threads at exit.
    auto* runtime = new Runtime(std::max(2u, std::thread::hardware_concurrency()), kMaxBlockingThreads);
    auto* application = new App(shell.loop(), *runtime, std::move(context));

    if (auto ok = shell.build(*application, program_commands(), invoke_key); !ok)
        fatal("running the application failed: " + ok.error());

    // Runs on the loop's thread once run() starts taking work.
    shell.loop().post([application] { setup_app(*application); });
    int code = shell.loop().run();
    application->run_shutdown_hooks();
    return code;
}

}  // namespace lib
