#include "posting/posting_ports.h"

#include <condition_variable>
#include <mutex>

namespace kestrin::posting {

bool SteadyPause::Wait(std::chrono::milliseconds duration, std::stop_token stop) {
    if (duration.count() <= 0) return !stop.stop_requested();
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // Nothing else notifies: the wait ends at the deadline or on stop.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}

}  // namespace kestrin::posting
