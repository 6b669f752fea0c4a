#include "platform/linux/gtk_loop.h"

#include <gtk/gtk.h>

namespace platform {

void GtkLoop::post(Task task) {
    bool schedule = false;
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(task));
        if (!scheduled_) scheduled_ = schedule = true;
    }
    // g_idle_add is safe from any thread and always defers, even on the main one.
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &GtkLoop::drain, this, nullptr);
}

int GtkLoop::drain(void* self_ptr) {
    auto* self = static_cast<GtkLoop*>(self_ptr);
    std::deque<Task> batch;
    {
        std::lock_guard lk(self->mu_);
        batch.swap(self->queue_);
        self->scheduled_ = false;
    }
    for (auto& task : batch) task();
    return G_SOURCE_REMOVE;
}

int GtkLoop::run() {
    main_ = std::this_thread::get_id();
    gtk_main();
    // Work handed over before the end is still done (answers, shutdown steps).
    while (true) {
        std::deque<Task> batch;
        {
            std::lock_guard lk(mu_);
            batch.swap(queue_);
        }
        if (batch.empty()) break;
        for (auto& task : batch) task();
    }
    return exit_code_;
}

void GtkLoop::quit(int exit_code) {
    post([this, exit_code] {
        if (quitting_) return;
        quitting_ = true;
        exit_code_ = exit_code;
        gtk_main_quit();
    });
}

}  // namespace platform
