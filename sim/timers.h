#pragma once
// Delayed actions of the simulated services (long-poll ends, fault delays, the
// automatic login, chatty traffic), run on one thread of their own so that no
// request thread ever sleeps.
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/executor_work_guard.hpp>

namespace kestrin::sim {

class Timers {
public:
    // Cancelling a handle before it fires drops the action; dropping the handle does not.
    class Handle {
    public:
        Handle() = default;
        void Cancel();
        explicit operator bool() const { return static_cast<bool>(timer_); }

    private:
        friend class Timers;
        std::shared_ptr<boost::asio::steady_timer> timer_;
    };

    Timers();
    ~Timers();
    Timers(const Timers&) = delete;
    Timers& operator=(const Timers&) = delete;

    Handle After(std::chrono::milliseconds delay, std::function<void()> action);
    void Stop();

private:
    boost::asio::io_context ioc_;
    std::unique_ptr<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
    std::thread thread_;
};

}  // namespace kestrin::sim
