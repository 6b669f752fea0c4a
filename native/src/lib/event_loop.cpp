/*
 * QueueLoop runs posted tasks one by one on the thread that calls run, in the order they were
 * posted, until quit has been called and the queue is empty.
 */
#include "lib/event_loop.h"

namespace lib {

void QueueLoop::post(Task task) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(task));
    }
    cv_.notify_one();
}

void QueueLoop::quit(int exit_code) {
    {
        std::lock_guard lk(mu_);
        // Only the first quit's exit code counts; later calls just wake the loop.
        if (!exit_code_) exit_code_ = exit_code;
    }
    cv_.notify_one();
}

int QueueLoop::run() {
    main_ = std::this_thread::get_id();
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return exit_code_.has_value() || !queue_.empty(); });
        // Work already handed over is delivered before the loop ends.
        while (!queue_.empty()) {
            Task t = std::move(queue_.front());
            queue_.pop_front();
            // The lock is released while a task runs so that tasks can post more work; that work
            // is drained in the same pass, before the exit check.
            lk.unlock();
            t();
            // The task is destroyed before relocking, so destructors of what it captured run
            // without the mutex held.
            t = nullptr;
            lk.lock();
        }
        if (exit_code_) return *exit_code_;
    }
}

}  // namespace lib
