#include "state/value_fields.h"

#include <utility>

namespace kestrin::state {

TextField::TextField(ControlRegistry& registry, std::string name, ControlKind kind, std::string text)
    : Control(registry, std::move(name), kind), text_(text), defaultText_(std::move(text)) {}

std::string TextField::Text() const {
    std::lock_guard lock(mutex_);
    return text_;
}

void TextField::SetText(std::string text) {
    Change([&] {
        if (text_ == text) return false;
        text_ = std::move(text);
        return true;
    });
}

void TextField::Append(const std::string& text) {
    Change([&] {
        text_ += text;
        return !text.empty();
    });
}

CheckField::CheckField(ControlRegistry& registry, std::string name, ControlKind kind, bool checked)
    : Control(registry, std::move(name), kind), checked_(checked), defaultChecked_(checked) {}

bool CheckField::Checked() const {
    std::lock_guard lock(mutex_);
    return checked_;
}

void CheckField::SetChecked(bool checked) {
    Change([&] { return std::exchange(checked_, checked) != checked; });
}

TimerField::TimerField(ControlRegistry& registry, std::string name, int periodMs)
    : Control(registry, std::move(name), ControlKind::Timer), periodMs_(periodMs) {}

int TimerField::PeriodMs() const {
    std::lock_guard lock(mutex_);
    return periodMs_;
}

void TimerField::SetPeriodMs(int periodMs) {
    Change([&] { return std::exchange(periodMs_, periodMs) != periodMs; });
}

PictureField::PictureField(ControlRegistry& registry, std::string name)
    : Control(registry, std::move(name), ControlKind::Picture) {}

std::string PictureField::Bytes() const {
    std::lock_guard lock(mutex_);
    return bytes_;
}

void PictureField::SetBytes(std::string bytes) {
    Change([&] {
        if (bytes_ == bytes) return false;
        bytes_ = std::move(bytes);
        return true;
    });
}

BrowserField::BrowserField(ControlRegistry& registry, std::string name)
    : Control(registry, std::move(name), ControlKind::Browser) {}

std::string BrowserField::RequestedUrl() const {
    std::lock_guard lock(mutex_);
    return requestedUrl_;
}

// Navigating again to the same address reloads it, so it always notifies.
void BrowserField::Navigate(std::string url) {
    Change([&] {
        requestedUrl_ = std::move(url);
        ++navigations_;
        return true;
    });
}

std::uint64_t BrowserField::NavigationCount() const {
    std::lock_guard lock(mutex_);
    return navigations_;
}

std::string BrowserField::CurrentUrl() const {
    std::lock_guard lock(mutex_);
    return currentUrl_;
}

void BrowserField::SetCurrentUrl(std::string url) {
    Change([&] {
        if (currentUrl_ == url) return false;
        currentUrl_ = std::move(url);
        return true;
    });
}

}  // namespace kestrin::state
