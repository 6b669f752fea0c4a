// Test entry. Besides running the tests, the binary doubles as a "stale copy
// of the program" for port-recovery tests: started with
// QUORVEL_TEST_HOLD_PORT=<port> it listens on that loopback port until killed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "platform/askpass.h"
#include "platform/net.h"

int main(int argc, char** argv) {
    // ssh starts the running program as its askpass helper; in tests that is us.
    if (std::getenv(platform::kAskpassSocketEnv) && argc == 2 && std::string(argv[1]).rfind("--", 0) != 0)
        return platform::run_askpass_helper(argv[1]);
    if (const char* port = std::getenv("QUORVEL_TEST_HOLD_PORT")) {
        auto addr = platform::parse_socket_address(std::string("127.0.0.1:") + port);
        if (!addr) return 2;
        auto sock = platform::bind_listen(*addr, 4);
        if (!sock) return 3;
        // Tell the parent we are listening, then wait to be ended.
        ssize_t w = ::write(STDOUT_FILENO, "ready\n", 6);
        (void)w;
        for (;;) ::pause();
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
