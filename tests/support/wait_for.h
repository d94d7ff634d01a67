#pragma once
// Waiting in a test for what another thread or process brings about.
#include <chrono>
#include <functional>
#include <thread>

namespace kestrin::testing {

// Asks done() every `every` until it holds (true) or `limit` has passed (false).
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30),
                    std::chrono::milliseconds every = std::chrono::milliseconds(20)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(every);
    }
    return true;
}

}  // namespace kestrin::testing
