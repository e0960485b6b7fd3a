// A route source that tests change while a receiver or scanner runs.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include "netlan/socket.h"

namespace ambrix::netlan {

// Serves the routes it was last given. While closed, a call blocks until it
// is opened, which holds the receiver or scanner inside its route lookup.
class FakeRoutes {
public:
    void set(RoutesResult result) {
        std::lock_guard lock(mu_);
        result_ = std::move(result);
    }
    void close() {
        std::lock_guard lock(mu_);
        open_ = false;
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        changed_.notify_all();
    }
    int calls() const {
        std::lock_guard lock(mu_);
        return calls_;
    }
    RoutesResult get() {
        std::unique_lock lock(mu_);
        ++calls_;
        changed_.wait(lock, [&] { return open_; });
        return result_;
    }

    // A routeSource reading from `fake`, which it keeps alive.
    static std::function<RoutesResult()> source(const std::shared_ptr<FakeRoutes>& fake) {
        return [fake] { return fake->get(); };
    }

private:
    mutable std::mutex mu_;
    std::condition_variable changed_;
    RoutesResult result_;
    bool open_ = true;
    int calls_ = 0;
};

}  // namespace ambrix::netlan
