#pragma once
// What the SFTP tests share: a real sshd, a private HOME for each test (its
// known_hosts is the one the connect reads and appends to), and calls that
// answer parsed JSON.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "sshd_fixture.h"
#include "test_support.h"

namespace sftp_testing {

using lib::Json;
namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void spit(const fs::path& p, std::string_view content) {
    std::ofstream(p, std::ios::binary) << content;
}

// Runs a command; a rejection comes back as {"rejected": "<text>"}.
inline Json run(std::string_view name, const Json& args) {
    auto& core = testing_support::lasting_core();
    auto a = testing_support::call(lib::program_commands(), core.app, name, args);
    if (!a.ok) return Json{{"rejected", testing_support::error_text(a)}};
    bool ok = false;
    return lib::parse_or_discard(a.json, ok);
}

inline Json rejected(const std::string& text) { return Json{{"rejected", text}}; }
inline Json failure(const std::string& text) { return Json{{"success", false}, {"error", text}}; }
inline const Json kOk = Json{{"success", true}, {"error", nullptr}};

// A fresh key pair made with ssh-keygen: {private text, public line}.
inline std::pair<std::string, std::string> make_key(const fs::path& dir, const std::string& type,
                                                    const std::string& passphrase) {
    auto path = dir / ("key_" + type + (passphrase.empty() ? "" : "_p"));
    std::string cmd = "ssh-keygen -q -t " + type + " -N '" + passphrase + "' -C test -f " + path.string() +
                      " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return {};
    return {slurp(path), slurp(path.string() + ".pub")};
}

// Each suite gets one server, started before its first test; without one
// (no sshd here) the suite's tests are skipped with the reason.
class SftpTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = testing_support::SshServer::start(skip_, testing_support::SshServer::Options{}).release();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!server_) GTEST_SKIP() << skip_;
        home_ = std::make_unique<testing_support::TempDir>();
        home_env_ = std::make_unique<testing_support::ScopedEnv>("HOME", home_->path().string());
        work_ = std::make_unique<testing_support::TempDir>();
    }
    void TearDown() override {
        for (auto& id : opened_) run("sftp_disconnect", Json{{"connectionId", id}});
    }
    Json host_for(const testing_support::SshServer& s) const {
        return Json{{"hostname", "127.0.0.1"}, {"port", s.port()}, {"username", s.user()},
                    {"privateKey", s.private_key()}};
    }
    Json connect(const std::string& id, const Json& host) {
        opened_.push_back(id);
        return run("sftp_connect", Json{{"connectionId", id}, {"host", host}});
    }
    fs::path home() const { return home_->path(); }
    fs::path work() const { return work_->path(); }
    fs::path known_hosts() const { return home() / ".ssh" / "known_hosts"; }

    static inline testing_support::SshServer* server_ = nullptr;
    static inline std::string skip_;

private:
    std::unique_ptr<testing_support::TempDir> home_;
    std::unique_ptr<testing_support::ScopedEnv> home_env_;
    std::unique_ptr<testing_support::TempDir> work_;
    std::vector<std::string> opened_;
};

}  // namespace sftp_testing
