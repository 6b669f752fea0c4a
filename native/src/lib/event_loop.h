#pragma once
// The main thread's loop. Everything that must happen on the main thread
// (answers to the page, events, window work) is handed over through post(),
// the one thread-safe hand-off; the shell provides the real loop.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace lib {

class EventLoop {
public:
    using Task = std::move_only_function<void()>;
    virtual ~EventLoop() = default;
    virtual void post(Task task) = 0;       // any thread
    virtual int run() = 0;                  // main thread; returns the exit code
    virtual void quit(int exit_code) = 0;   // any thread
    virtual bool on_main_thread() const = 0;
};

// A plain queue loop for runs without a window.
class QueueLoop final : public EventLoop {
public:
    void post(Task task) override;
    int run() override;
    void quit(int exit_code) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Task> queue_;
    std::optional<int> exit_code_;
    std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace lib
