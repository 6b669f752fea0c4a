/*
 * Helpers for the tests that call the core in-process and watch its side effects. TempDir makes a
 * unique folder with mkdtemp and removes it recursively when destroyed, and ScopedEnv saves an
 * environment variable, overrides it and puts it back. call turns the callback-based lib::Reply
 * into a blocking wait on a promise, so a test gets the answer on its own thread. EventLog
 * installs a sink on the app's events that appends parsed events to shared state under a mutex and
 * wakes the waiters. Its wait helpers then block on a condition variable until a predicate over
 * the events holds or the deadline passes.
 */
#include "test_support.h"

#include <stdlib.h>

#include <future>
#include <netinet/in.h>

#include "platform/net.h"

namespace testing_support {

TempDir::TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, so the template must live in a
    // writable buffer; the string's own data() is used for that.
    std::string tmpl = (std::filesystem::temp_directory_path() / "quorvel-test-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
}

TempDir::~TempDir() {
    // The error_code overload keeps the destructor from throwing, for example when a test has
    // already removed the folder.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    // The old value is copied out before setenv or unsetenv runs, because those calls may
    // overwrite the storage getenv pointed into.
    if (const char* v = std::getenv(name)) old_ = v;
    // nullopt unsets the variable, while an empty string sets it to empty; code reading it may
    // treat the two differently.
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
    // Nested ScopedEnv objects for the same name restore correctly only when they are destroyed in
    // reverse order of creation, as block scope does.
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
}

lib::Answer call(const lib::CommandTable& table, lib::App& app, std::string_view name, const lib::Json& args,
                 bool* handled) {
    // The promise sits behind a shared_ptr so the callback's copy keeps it alive even if the
    // handler answers on another thread after invoke_handler has returned.
    auto promise = std::make_shared<std::promise<lib::Answer>>();
    auto future = promise->get_future();
    lib::Reply reply([promise](lib::Answer a) { promise->set_value(std::move(a)); });
    bool known = lib::invoke_handler(table, app, name, args, reply);
    if (handled) *handled = known;
    // An unknown name still gets a rejection, so future.get() below returns instead of waiting for
    // an answer that would never come.
    if (!known) reply.reject(lib::unknown_command_text(name));
    // Blocks until the handler resolves or rejects; a handler that does neither hangs the calling
    // test.
    return future.get();
}

lib::Answer call_text(const lib::CommandTable& table, lib::App& app, std::string_view name,
                      std::string_view args_json) {
    return call(table, app, name, lib::Json::parse(args_json));
}

std::string error_text(const lib::Answer& a) {
    // A rejection's payload is a JSON-encoded string, so it is decoded; any other JSON is returned
    // as its raw text.
    auto j = lib::Json::parse(a.json);
    return j.is_string() ? j.get<std::string>() : a.json;
}

EventLog::EventLog(lib::App& app) {
    app.events().set_sink([s = s_](std::string name, std::string payload) {
        {
            std::lock_guard lk(s->mu);
            s->events.emplace_back(std::move(name), lib::Json::parse(payload));
        }
        // The lock is released before notify_all so woken waiters can take the mutex at once.
        s->cv.notify_all();
    });
}

bool EventLog::wait(const std::function<bool(const std::vector<Event>&)>& done, std::chrono::milliseconds timeout) {
    std::unique_lock lk(s_->mu);
    // The predicate is checked first and again on each wake-up under the lock, so events that
    // arrived before the call count; at the deadline the result is the predicate's last value.
    return s_->cv.wait_for(lk, timeout, [&] { return done(s_->events); });
}

bool EventLog::wait_for_name(const std::string& name, std::chrono::milliseconds timeout) {
    return wait([&](const std::vector<Event>& evs) {
        for (auto& e : evs) if (e.first == name) return true;
        return false;
    }, timeout);
}

namespace {
std::string joined(const std::vector<EventLog::Event>& evs, const std::string& name) {
    std::string out;
    // Only string payloads are joined, in arrival order, so events "ab" then "cd" give "abcd" and
    // a needle split across two events is still found.
    for (auto& e : evs) if (e.first == name && e.second.is_string()) out += e.second.get<std::string>();
    return out;
}
}  // namespace

bool EventLog::wait_text(const std::string& name, const std::string& needle, std::chrono::milliseconds timeout) {
    return wait([&](const std::vector<Event>& evs) { return joined(evs, name).find(needle) != std::string::npos; },
                timeout);
}

std::vector<EventLog::Event> EventLog::snapshot() {
    std::lock_guard lk(s_->mu);
    // Returns a copy taken under the lock, so callers can iterate without holding the mutex while
    // the sink keeps appending.
    return s_->events;
}

Core& lasting_core() {
    // Allocated with new and never deleted, so no static destructor tears it down at exit while
    // other threads may still use it.
    static Core* core = new Core();
    return *core;
}

std::vector<std::string> EventLog::names() {
    std::vector<std::string> out;
    for (auto& e : snapshot()) out.push_back(e.first);
    return out;
}

std::string EventLog::text_of(const std::string& name) { return joined(snapshot(), name); }

int free_port() {
    // Port 0 lets the system pick any free loopback port; the listener exists only inside this
    // function, so the port is not held for the caller.
    auto addr = platform::parse_socket_address("127.0.0.1:0");
    auto sock = platform::bind_listen(*addr, 1);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(sock->get(), reinterpret_cast<sockaddr*>(&ss), &len);
    // sin_port is in network byte order, hence ntohs; the sockaddr_in cast holds because the
    // address bound is IPv4.
    return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

}  // namespace testing_support
