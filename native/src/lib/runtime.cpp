#include "lib/runtime.h"

#include <exception>
#include <string>

#include "lib/log.h"

namespace lib {

Runtime::Runtime(std::size_t workers, std::size_t max_blocking_threads) {
    workers_.max_threads = workers == 0 ? 1 : workers;
    blocking_.max_threads = max_blocking_threads == 0 ? 1 : max_blocking_threads;
}

Runtime::~Runtime() {
    stop(workers_);
    stop(blocking_);
}

void Runtime::spawn(Job task) { push(workers_, std::move(task)); }
void Runtime::spawn_blocking(Job job) { push(blocking_, std::move(job)); }

void Runtime::push(Pool& pool, Job job) {
    std::lock_guard lk(pool.mu);
    if (pool.stopping) return;  // shutting down: the job's reply rejects when dropped
    pool.queue.push_back(std::move(job));
    // Threads are made on demand and kept: a queued job never waits behind a
    // long one while the pool has room.
    if (pool.idle < pool.queue.size() && pool.threads.size() < pool.max_threads)
        pool.threads.emplace_back([&pool] { work(pool); });
    else
        pool.cv.notify_one();
}

void Runtime::work(Pool& pool) {
    std::unique_lock lk(pool.mu);
    for (;;) {
        ++pool.idle;
        pool.cv.wait(lk, [&] { return pool.stopping || !pool.queue.empty(); });
        --pool.idle;
        if (pool.queue.empty()) return;  // stopping and drained
        Job job = std::move(pool.queue.front());
        pool.queue.pop_front();
        lk.unlock();
        try {
            job();
        } catch (const std::exception& e) {
            qlog::error(qlog::kCore, std::string("task failed: ") + e.what());
        } catch (...) {
            qlog::error(qlog::kCore, "task failed");
        }
        job = nullptr;  // release captures (replies) outside the lock
        lk.lock();
    }
}

void Runtime::stop(Pool& pool) {
    std::vector<std::thread> threads;
    {
        std::lock_guard lk(pool.mu);
        pool.stopping = true;
        threads.swap(pool.threads);
    }
    pool.cv.notify_all();
    for (auto& t : threads) t.join();
}

}  // namespace lib
