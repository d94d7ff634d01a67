/*
 * Runs delayed actions on one thread that drives an io_context. The work guard keeps run() from
 * returning while no timer is pending; Stop releases it, halts the loop and joins the thread, so
 * Stop must not be called from an action.
 */
#include "timers.h"

#include <utility>

#include <boost/asio/post.hpp>

namespace kestrin::sim {

// Only posts the cancellation, so an action that is already due may still run.
void Timers::Handle::Cancel() {
    if (!timer_) return;
    auto timer = timer_;
    // A timer must be touched only on its executor's thread.
    boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

Timers::Timers()
    : work_(std::make_unique<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>(
              ioc_.get_executor())),
      thread_([this] { ioc_.run(); }) {}

Timers::~Timers() { Stop(); }

// The waiting handler holds its own pointer to the timer, which keeps it alive when the caller
// drops the handle. Cancelling completes the wait with an error code, and the action is skipped.
Timers::Handle Timers::After(std::chrono::milliseconds delay, std::function<void()> action) {
    Handle handle;
    handle.timer_ = std::make_shared<boost::asio::steady_timer>(ioc_, delay);
    handle.timer_->async_wait([timer = handle.timer_, action = std::move(action)](boost::system::error_code ec) {
        if (!ec) action();
    });
    return handle;
}

void Timers::Stop() {
    if (!thread_.joinable()) return;
    work_.reset();
    ioc_.stop();
    thread_.join();
}

}  // namespace kestrin::sim
