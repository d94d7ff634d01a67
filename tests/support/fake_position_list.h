#pragma once
#include <atomic>

#include "bot/promotion_positions.h"

namespace kestrin::testing {

// Stands in for the open platform's position list: counts the refreshes
// asked for and lists nothing.
class CountingPositionList final : public bot::PositionList {
public:
    void Refresh(std::stop_token) override { ++refreshes_; }
    bool StartRefresh() override {
        ++refreshes_;
        return true;
    }
    int Refreshes() const { return refreshes_; }
    void Reset() { refreshes_ = 0; }

private:
    std::atomic<int> refreshes_{0};
};

}  // namespace kestrin::testing
