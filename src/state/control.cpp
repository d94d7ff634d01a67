/*
 * Looks controls up by name and keeps the visible and enabled flags and the observers they share.
 * Setters go through Change, which compares under mutex_ and calls Notify once that lock is free,
 * so an observer can read the control back.
 */
#include "state/control.h"

#include <algorithm>
#include <utility>

namespace kestrin::state {

// With duplicate names the one registered first wins.
Control* ControlRegistry::Find(const std::string& name) const {
    for (Control* c : controls_)
        if (c->Name() == name) return c;
    return nullptr;
}

Control::Control(ControlRegistry& registry, std::string name, ControlKind kind)
    : name_(std::move(name)), kind_(kind) {
    registry.Add(this);
}

bool Control::Visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}

void Control::SetVisible(bool visible) {
    // The exchange yields the old value, so setting the same one again notifies nobody.
    Change([&] { return std::exchange(visible_, visible) != visible; });
}

bool Control::Enabled() const {
    std::lock_guard lock(mutex_);
    return enabled_;
}

void Control::SetEnabled(bool enabled) {
    Change([&] { return std::exchange(enabled_, enabled) != enabled; });
}

int Control::Subscribe(Observer observer) {
    std::lock_guard lock(observersMutex_);
    int handle = nextHandle_++;
    observers_.emplace_back(handle, std::move(observer));
    return handle;
}

void Control::Unsubscribe(int handle) {
    std::lock_guard lock(observersMutex_);
    std::erase_if(observers_, [&](const auto& entry) { return entry.first == handle; });
}

void Control::Notify() {
    // Held while calling, so Unsubscribe on another thread waits for us; a
    // recursive lock lets an observer cause a further change on this thread.
    std::lock_guard lock(observersMutex_);
    // An observer may subscribe or unsubscribe while it runs, which would upset a loop over
    // observers_ itself. One removed midway is still called in this round.
    std::vector<Observer> copy;
    for (const auto& entry : observers_) copy.push_back(entry.second);
    for (const Observer& observer : copy) observer();
}

}  // namespace kestrin::state
