#pragma once
// What fakes were asked to do, one line per call, in order, from any thread:
// a test compares what went out with one list.
#include <mutex>
#include <string>
#include <vector>

namespace kestrin::testing {

class CallLog {
public:
    void Add(std::string line) {
        std::lock_guard lock(mutex_);
        lines_.push_back(std::move(line));
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    std::vector<std::string> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrin::testing
