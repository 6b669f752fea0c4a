#pragma once
// The asynchronous runtime: a fixed pool of worker threads for command tasks
// and a growing pool for blocking work (starting processes, network, files).
// A task or job that throws is caught here; it never takes the process down.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lib {

class Runtime {
public:
    using Job = std::move_only_function<void()>;

    Runtime(std::size_t workers, std::size_t max_blocking_threads);
    ~Runtime();  // stops taking work and joins every thread
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    void spawn(Job task);
    void spawn_blocking(Job job);

private:
    struct Pool {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<Job> queue;
        std::vector<std::thread> threads;
        std::size_t idle = 0;
        std::size_t max_threads = 0;
        bool stopping = false;
    };
    static void push(Pool& pool, Job job);
    static void work(Pool& pool);
    static void stop(Pool& pool);

    Pool workers_;
    Pool blocking_;
};

}  // namespace lib
