// The program as a whole, started as a child process without a window:
// start-up, answers, events of the loop, exit codes and the log file.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "lib/json.h"
#include "test_support.h"

namespace {

struct Run {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// Runs the program with `input` on standard input and the data folders
// redirected into `home`.
Run run_app(const std::string& input, const std::filesystem::path& home) {
    auto in = home / "stdin.txt";
    std::ofstream(in) << input;
    auto out = home / "stdout.txt", err = home / "stderr.txt";
    std::string cmd = "env -u XDG_RUNTIME_DIR HOME=" + home.string() + " XDG_STATE_HOME=" + (home / "state").string() +
                      " XDG_DATA_HOME=" + (home / "data").string() + " " + QUORVEL_APP_BINARY + " --headless <" +
                      in.string() + " >" + out.string() + " 2>" + err.string();
    int status = std::system(cmd.c_str());
    Run r;
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream o(out), e(err);
    r.out.assign(std::istreambuf_iterator<char>(o), {});
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    return r;
}

}  // namespace

TEST(App, AnswersCommandsAndEndsWithZeroAtEndOfInput) {
    testing_support::TempDir home;
    auto r = run_app(
        "{\"id\":1,\"cmd\":\"generate_uuid\"}\n"
        "{\"id\":2,\"cmd\":\"get_hosts\"}\n"
        "{\"id\":3,\"cmd\":\"ssh_writ\",\"args\":{}}\n",
        home.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find(R"({"id":1,"ok":true,"value":")"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"id":2,"ok":true,"value":[]})"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(R"({"id":3,"ok":false,"error":"command ssh_writ not found"})"), std::string::npos);

    auto log = home.path() / "state/com.vdx.quorvelterm/logs/QuorvelDoda.log";
    std::ifstream l(log);
    std::string text((std::istreambuf_iterator<char>(l)), {});
    EXPECT_NE(text.find("][INFO][app_lib] QuorvelDoda 1.0.57 started\n"), std::string::npos) << text;
    // The same records go to standard output.
    EXPECT_NE(r.out.find("][INFO][app_lib] QuorvelDoda 1.0.57 started\n"), std::string::npos);
}

TEST(App, ExitRequestCarriesItsCode) {
    testing_support::TempDir home;
    auto r = run_app("{\"exit\":7}\n", home.path());
    EXPECT_EQ(r.exit_code, 7);
}

TEST(App, UnusableLogFolderIsFatal) {
    testing_support::TempDir home;
    // A file where the state folder should be: the log cannot be set up.
    std::ofstream(home.path() / "state") << "not a folder";
    auto r = run_app("", home.path());
    EXPECT_NE(r.exit_code, 0);
    EXPECT_NE(r.err.find("fatal: log set-up failed"), std::string::npos) << r.err;
}
