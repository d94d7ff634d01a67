#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin::state {

// A list of words read on one thread while another may replace it: a reader
// holds a whole old list or a whole new one, never a half-built one.
class WordList {
public:
    using Words = std::vector<std::string>;

    WordList() : words_(std::make_shared<const Words>()) {}
    std::shared_ptr<const Words> Get() const {
        std::lock_guard lock(mutex_);
        return words_;
    }
    void Replace(Words words) {
        auto fresh = std::make_shared<const Words>(std::move(words));
        std::lock_guard lock(mutex_);
        words_ = std::move(fresh);
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<const Words> words_;
};

// Splits an edit box's text into words at each CRLF: an empty piece after a
// final CRLF is dropped, empty inner lines stay, nothing is trimmed.
std::vector<std::string> SplitWords(const std::string& text);

}  // namespace kestrin::state
