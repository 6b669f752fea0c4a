#pragma once
// A value behind its own lock, shared by reference count so that threads that
// outlive a command (a session's reader) reach the same collection.
#include <memory>
#include <mutex>

namespace lib {

template <class T>
class Guarded {
public:
    class Access {
    public:
        Access(std::mutex& mu, T& value) : lock_(mu), value_(value) {}
        T& operator*() { return value_; }
        T* operator->() { return &value_; }

    private:
        std::unique_lock<std::mutex> lock_;
        T& value_;
    };

    Access lock() { return Access(mu_, value_); }

private:
    std::mutex mu_;
    T value_{};
};

template <class T>
using Shared = std::shared_ptr<Guarded<T>>;

template <class T>
Shared<T> make_shared_guarded() {
    return std::make_shared<Guarded<T>>();
}

}  // namespace lib
