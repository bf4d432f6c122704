// Turns a hang into a failure: unless disarmed within the time, the watchdog names what hangs on
// stderr and ends the test program with status 1 (a deadlocked thread cannot be unwound).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace quorlane::test {

class Watchdog {
public:
    Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what))
    {
        thread_ = std::thread([this, limit] {
            std::unique_lock guard(lock_);
            if (!disarmed_.wait_for(guard, limit, [this] { return done_; })) {
                std::fprintf(stderr, "Hangs for more than %lld s: %s\n", static_cast<long long>(limit.count()),
                             what_.c_str());
                std::fflush(stderr);
                std::_Exit(1);
            }
        });
    }
    ~Watchdog() { Disarm(); }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    void Disarm()
    {
        {
            std::lock_guard guard(lock_);
            done_ = true;
        }
        disarmed_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    std::string what_;
    std::mutex lock_;
    std::condition_variable disarmed_;
    bool done_ = false;  // guarded by lock_
    std::thread thread_;
};

}  // namespace quorlane::test
