#include "state/value_fields.h"

#include <algorithm>
#include <utility>

namespace kestrin::state {

// text_ is declared before defaultText_ and so copies the argument before it is moved from.
TextField::TextField(ControlRegistry& registry, std::string name, ControlKind kind, std::string text)
    : Control(registry, std::move(name), kind), text_(text), defaultText_(std::move(text)) {}

std::string TextField::Text() const {
    std::lock_guard lock(mutex_);
    return text_.substr(head_);
}

void TextField::SetText(std::string text) {
    Change([&] {
        if (text_.compare(head_, std::string::npos, text) == 0) return false;
        text_ = std::move(text);
        head_ = 0;
        dropped_ = 0;
        ++version_;
        if (maxLines_ > 0) {
            lines_ = static_cast<std::size_t>(std::count(text_.begin(), text_.end(), '\n'));
            DropOldLines();
        }
        return true;
    });
}

void TextField::Append(const std::string& text) {
    Change([&] {
        text_ += text;
        if (maxLines_ > 0) {
            lines_ += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            DropOldLines();
        }
        return !text.empty();
    });
}

void TextField::KeepLastLines(std::size_t lines) {
    Change([&] {
        maxLines_ = lines;
        // Counted afresh because SetText and Append leave lines_ alone while maxLines_ is 0.
        lines_ = static_cast<std::size_t>(std::count(text_.begin() + static_cast<std::ptrdiff_t>(head_), text_.end(), '\n'));
        if (maxLines_ > 0) DropOldLines();
        return false;
    });
}

// Relies on lines_ matching the line ends from head_ on, so find always succeeds. With a limit of
// 2, "a\nb\nc\n" moves head_ and dropped_ to 2; appending "d\n" takes both to 4, half of the 8
// bytes, so the front is erased and head_ returns to 0.
void TextField::DropOldLines() {
    while (lines_ > maxLines_) {
        const std::size_t end = text_.find('\n', head_);
        dropped_ += end + 1 - head_;
        head_ = end + 1;
        --lines_;
    }
    // Moved out once they are half the string: each byte moves once at most
    // as often as it was appended, so appending stays constant per line.
    if (head_ > 0 && head_ >= text_.size() / 2) {
        text_.erase(0, head_);
        head_ = 0;
    }
}

TextField::Since TextField::TextSince(Mark shown) const {
    std::lock_guard lock(mutex_);
    Since since;
    since.mark = {version_, dropped_ + (text_.size() - head_)};
    // Marks count from the last SetText, dropped bytes included. With 4 bytes dropped and "c\nd\n"
    // left, the new mark ends at 8: a view at 6 gets "d\n", while one at 2 has missed dropped
    // bytes and gets the whole text.
    if (shown.version == version_ && shown.end >= dropped_ && shown.end <= since.mark.end) {
        since.text = text_.substr(head_ + static_cast<std::size_t>(shown.end - dropped_));
    } else {
        since.text = text_.substr(head_);
        since.whole = true;
    }
    return since;
}

CheckField::CheckField(ControlRegistry& registry, std::string name, ControlKind kind, bool checked)
    : Control(registry, std::move(name), kind), checked_(checked) {}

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
