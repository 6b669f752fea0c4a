#pragma once
// The main thread's loop over GTK's main loop. post() keeps its own queue so
// handed-over work runs in exactly the order it was posted.
#include <deque>
#include <mutex>
#include <thread>

#include "lib/event_loop.h"

namespace platform {

class GtkLoop final : public lib::EventLoop {
public:
    void post(Task task) override;
    int run() override;
    void quit(int exit_code) override;
    bool on_main_thread() const override { return std::this_thread::get_id() == main_; }

private:
    static int drain(void* self);

    std::mutex mu_;
    std::deque<Task> queue_;
    bool scheduled_ = false;
    bool quitting_ = false;
    int exit_code_ = 0;
    std::thread::id main_ = std::this_thread::get_id();
};

}  // namespace platform
