// SFTP connections against a real sshd: logins, the known_hosts rules and
// the texts of failed connects.
#include <sys/stat.h>

#include "test_sftp_support.h"

using namespace sftp_testing;

namespace {

class SftpConnect : public SftpTest {
protected:
    const testing_support::SshServer& server() const { return *server_; }
    Json host() const { return host_for(*server_); }
    // known_hosts writes a host on a non-default port as [host]:port.
    std::string entry() const { return "[127.0.0.1]:" + std::to_string(server_->port()); }
    // "[127.0.0.1]:port ssh-ed25519 AAAA…" for the server's key.
    std::string recorded_line(const std::string& type = "ed25519") const {
        // host_key_line is read as "type base64 comment". The cut keeps everything before the
        // second blank, so the comment is dropped. For example, "ssh-ed25519 AAAA u@h" becomes
        // "ssh-ed25519 AAAA".
        auto line = server_->host_key_line(type);
        auto second_blank = line.find(' ', line.find(' ') + 1);
        return entry() + " " + line.substr(0, second_blank) + "\n";
    }
};

// Unlike lstat, stat follows links, so a linked .ssh would report its target's mode.
mode_t mode_of(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

TEST_F(SftpConnect, FirstUseRecordsTheHostOnceAndPrivately) {
    // On first use the host is recorded as exactly one line, with .ssh at 0700 and known_hosts at
    // 0600.
    ASSERT_EQ(connect("c1", host()), kOk);
    EXPECT_EQ(slurp(known_hosts()), recorded_line());
    EXPECT_EQ(mode_of(home() / ".ssh"), 0700u);
    EXPECT_EQ(mode_of(known_hosts()), 0600u);
    // A second connect (which also replaces the first under the same id)
    // finds the match and adds nothing.
    ASSERT_EQ(connect("c1", host()), kOk);
    EXPECT_EQ(slurp(known_hosts()), recorded_line());
    // The replacing connection works. Listing the still-empty work folder gives an empty array.
    EXPECT_EQ(run("sftp_list", Json{{"connectionId", "c1"}, {"path", work().string()}}), Json::array());
}

TEST_F(SftpConnect, LinesTheLibraryCannotReadSurviveByteForByte) {
    fs::create_directories(home() / ".ssh");
    // A CRLF comment, marker lines, a key type the library does not parse, a blank line, and no
    // final line feed. All of it must stay byte for byte.
    const std::string foreign =
        "# my hosts\r\n"
        "@cert-authority *.example.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHo6xOXs6tE6bS5b1N4hV2x8oXNvHw2X6Ka1J0RPgGvv\n"
        "@revoked old.example.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHo6xOXs6tE6bS5b1N4hV2x8oXNvHw2X6Ka1J0RPgGvv\n"
        "odd.example.com sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29t\n"
        "\n"
        "last.example.com ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHo6xOXs6tE6bS5b1N4hV2x8oXNvHw2X6Ka1J0RPgGvv";
    spit(known_hosts(), foreign);
    ASSERT_EQ(connect("c1", host()), kOk);
    // The file had no final line feed: the new entry starts on a line of its own.
    EXPECT_EQ(slurp(known_hosts()), foreign + "\n" + recorded_line());
}

TEST_F(SftpConnect, AChangedKeyIsRefusedAndTheFileLeftAlone) {
    auto other = make_key(work(), "ed25519", "");
    ASSERT_FALSE(other.second.empty());
    fs::create_directories(home() / ".ssh");
    // Records a freshly made key, with its comment cut off at the last blank, under this server's
    // entry. The server offers a different key.
    std::string line = entry() + " " + other.second.substr(0, other.second.rfind(' ')) + "\n";
    spit(known_hosts(), line);
    auto answer = connect("c1", host());
    EXPECT_EQ(answer["success"], false);
    std::string error = answer["error"];
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;
    EXPECT_NE(error.find(entry()), std::string::npos) << error;
    // The mismatch is refused without touching known_hosts, and no connection is kept under c1.
    EXPECT_EQ(slurp(known_hosts()), line);
    EXPECT_EQ(run("sftp_list", Json{{"connectionId", "c1"}, {"path", "/"}}),
              rejected("SFTP connection not found"));
}

TEST_F(SftpConnect, KeyWithPassphrase) {
    auto key = make_key(work(), "ed25519", "correct horse");
    ASSERT_FALSE(key.first.empty());
    server().authorize(key.second);
    Json h = host();
    h["privateKey"] = key.first;
    h["passphrase"] = "correct horse";
    EXPECT_EQ(connect("c1", h), kOk);
    h["passphrase"] = "wrong";
    auto answer = connect("c2", h);
    EXPECT_EQ(answer["success"], false);
    // A wrong passphrase fails as key authentication with the library's session code in brackets.
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Key auth failed: [Session(")) << answer;
}

TEST_F(SftpConnect, KeyWithCrlfLineEnds) {
    std::string key = server().private_key(), crlf;
    // Rewrites every LF as CR LF. The key must still be accepted.
    for (char c : key) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    Json h = host();
    h["privateKey"] = crlf;
    EXPECT_EQ(connect("c1", h), kOk);
}

TEST_F(SftpConnect, PasswordLogins) {
    auto user = server().password_user();
    // The password user exists only when the tests run as root.
    if (!user) GTEST_SKIP() << "the password user exists only when the tests run as root";
    Json h{{"hostname", "127.0.0.1"}, {"port", server().port()}, {"username", user->first}, {"password", user->second}};
    EXPECT_EQ(connect("c1", h), kOk);
    // An empty key counts as none: the password is used.
    h["privateKey"] = "";
    // An empty privateKey counts as no key, so the password is used.
    EXPECT_EQ(connect("c2", h), kOk);
    h.erase("privateKey");
    h["password"] = "not-the-password";
    auto answer = connect("c3", h);
    EXPECT_EQ(answer["success"], false);
    // A wrong password gives a "Password auth failed: " text carrying the library's session code.
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Password auth failed: [Session(-18)] ")) << answer;
}

TEST_F(SftpConnect, AKeyThatFailsNeverFallsBackToThePassword) {
    auto user = server().password_user();
    if (!user) GTEST_SKIP() << "the password user exists only when the tests run as root";
    auto stranger = make_key(work(), "ed25519", "");  // not authorised
    Json h{{"hostname", "127.0.0.1"}, {"port", server().port()}, {"username", user->first},
           {"password", user->second}, {"privateKey", stranger.first}};
    // A password is present, but the key given is not authorised. The connect fails on the key and
    // the password is never tried.
    auto answer = connect("c1", h);
    EXPECT_EQ(answer["success"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Key auth failed: [Session(")) << answer;
}

TEST_F(SftpConnect, RsaKeyRefusalIsExplained) {
    auto rsa = make_key(work(), "rsa", "");
    ASSERT_FALSE(rsa.first.empty());
    server().authorize(rsa.second);
    Json h = host();
    h["privateKey"] = rsa.first;
    // The server has authorised the RSA key. Whether it gets in depends on the server accepting
    // ssh-rsa signatures.
    auto answer = connect("c1", h);
    // A server that still accepts ssh-rsa signatures lets it in; the default
    // OpenSSH here does not, and the text says what to do instead.
    if (answer == kOk) GTEST_SKIP() << "this sshd accepts ssh-rsa signatures";
    std::string error = answer["error"];
    EXPECT_TRUE(error.starts_with("Key auth failed: [Session(")) << error;
    // The refusal names ed25519 or ECDSA keys as what to use instead.
    EXPECT_NE(error.find("use an ed25519 or ECDSA key for file transfer"), std::string::npos) << error;
}

TEST_F(SftpConnect, FailureTexts) {
    Json none{{"hostname", "127.0.0.1"}, {"port", server().port()}, {"username", server().user()}};
    // With no password and no key, the connect fails before any authentication is tried.
    EXPECT_EQ(connect("c1", none), failure("No authentication method provided"));

    Json closed = host();
    closed["port"] = testing_support::free_port();
    // free_port gives a port where nothing listens, so the connect is refused.
    EXPECT_EQ(connect("c2", closed), failure("Connection refused"));

    Json unknown = host();
    unknown["hostname"] = "no-such-host.invalid";
    auto answer = connect("c3", unknown);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("DNS resolution failed for no-such-host.invalid: "))
        << answer;

    Json spaced = host();
    spaced["hostname"] = "127.0.0.1 evil.example";
    // A host name containing a space is refused as invalid, and the text quotes the whole name.
    EXPECT_EQ(connect("c5", spaced), failure("DNS resolution failed for 127.0.0.1 evil.example: invalid host name"));

    // Missing port and credentials are an argument error ("rejected"), not a failed connect
    // ("success": false).
    auto bad_args = run("sftp_connect", Json{{"connectionId", "c4"}, {"host", Json{{"hostname", "x"}}}});
    EXPECT_TRUE(bad_args.contains("rejected")) << bad_args;
}

TEST_F(SftpConnect, EveryResolvedAddressIsTried) {
    // The server listens on 127.0.0.1 only; "localhost" may resolve to ::1 first.
    Json h = host();
    h["hostname"] = "localhost";
    EXPECT_EQ(connect("c1", h), kOk);
    // The new entry is recorded under the name as typed, [localhost]:port, not under the address
    // that answered.
    EXPECT_EQ(slurp(known_hosts()).rfind("[localhost]:" + std::to_string(server().port()) + " ssh-ed25519 ", 0), 0u);
}

// A server with several host keys. libssh2 by itself would take the ECDSA
// key; a host recorded with another type must be checked against that type.
TEST(SftpHostKeyTypes, TheRecordedTypeIsPreferredAndNoOtherTrusted) {
    std::string why;
    testing_support::SshServer::Options options;
    options.host_key_types = {"ecdsa", "ed25519", "rsa"};
    // The server offers ECDSA, ed25519 and RSA host keys. If it cannot start, the reason in why is
    // printed with the skip.
    std::unique_ptr<testing_support::SshServer> server(testing_support::SshServer::start(why, options));
    if (!server) GTEST_SKIP() << why;
    testing_support::TempDir home;
    testing_support::ScopedEnv env("HOME", home.path().string());
    fs::create_directories(home.path() / ".ssh");
    auto recorded = [&](const std::string& type) {
        auto line = server->host_key_line(type);
        return "[127.0.0.1]:" + std::to_string(server->port()) + " " + line.substr(0, line.rfind(' ')) + "\n";
    };
    Json host{{"hostname", "127.0.0.1"}, {"port", server->port()}, {"username", server->user()},
              {"privateKey", server->private_key()}};
    spit(home.path() / ".ssh/known_hosts", recorded("ed25519"));
    // With ed25519 recorded, the connect checks that key, succeeds, and appends nothing.
    EXPECT_EQ(run("sftp_connect", Json{{"connectionId", "types"}, {"host", host}}), kOk);
    EXPECT_EQ(slurp(home.path() / ".ssh/known_hosts"), recorded("ed25519"));
    // Only an RSA key recorded: this server does not offer ssh-rsa signatures
    // (SHA-1), the only RSA ones the library checks, so the host cannot prove
    // the recorded key and no key of another type is taken instead.
    spit(home.path() / ".ssh/known_hosts", recorded("rsa"));
    auto answer = run("sftp_connect", Json{{"connectionId", "types"}, {"host", host}});
    EXPECT_EQ(answer["success"], false);
    EXPECT_NE(answer["error"].get<std::string>().find("records a key of another type"), std::string::npos) << answer;
    EXPECT_EQ(slurp(home.path() / ".ssh/known_hosts"), recorded("rsa"));
    // Drops the connection the first connect registered under "types".
    run("sftp_disconnect", Json{{"connectionId", "types"}});
}

TEST(SftpNoSubsystem, ConnectFailsWithTheOpenText) {
    std::string why;
    testing_support::SshServer::Options options;
    options.sftp = false;
    std::unique_ptr<testing_support::SshServer> server(testing_support::SshServer::start(why, options));
    if (!server) GTEST_SKIP() << why;
    testing_support::TempDir home;
    testing_support::ScopedEnv env("HOME", home.path().string());
    Json host{{"hostname", "127.0.0.1"}, {"port", server->port()}, {"username", server->user()},
              {"privateKey", server->private_key()}};
    // sshd has the SFTP subsystem turned off, so the session starts but opening SFTP fails.
    auto answer = run("sftp_connect", Json{{"connectionId", "nosftp"}, {"host", host}});
    EXPECT_EQ(answer["success"], false);
    EXPECT_TRUE(answer["error"].get<std::string>().starts_with("SFTP open failed: [Session(")) << answer;
    // The failed connect registers nothing under its id.
    EXPECT_EQ(run("sftp_list", Json{{"connectionId", "nosftp"}, {"path", "/"}}),
              rejected("SFTP connection not found"));
}

}  // namespace
