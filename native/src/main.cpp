#include <cstdio>
#include <cstdlib>

#include "lib/headless_shell.h"
#include "lib/run_app.h"

int main() {
    lib::HeadlessShell shell;
    int code = lib::run_app(shell);
    std::fflush(stdout);
    // Threads of the runtime and sessions may still run; the process ends
    // here without waiting for them.
    std::_Exit(code);
}
