/*
 * Runs a callable on a new pthread with a chosen stack size and thread name, then joins it, so the
 * call returns only after the callable has finished.
 */
#include "platform/thread.h"

#include <pthread.h>

namespace platform {

namespace {
struct Start {
    const std::function<void()>* fn;
    const char* name;
};

void* trampoline(void* p) {
    auto* s = static_cast<Start*>(p);
    pthread_setname_np(pthread_self(), s->name);
    (*s->fn)();
    return nullptr;
}
}  // namespace

bool run_on_sized_thread(std::size_t stack_bytes, const char* name, const std::function<void()>& fn) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return false;
    bool ok = pthread_attr_setstacksize(&attr, stack_bytes) == 0;
    pthread_t thread{};
    Start start{&fn, name};
    // The local start record outlives the thread because the join below waits for it to end.
    ok = ok && pthread_create(&thread, &attr, trampoline, &start) == 0;
    pthread_attr_destroy(&attr);
    if (!ok) return false;
    return pthread_join(thread, nullptr) == 0;
}

}  // namespace platform
