#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "state/user_interface.h"

namespace kestrin::testing {

// The windows' requests recorded instead of shown; a message returns at once.
class RecordingUserInterface : public state::UserInterface {
public:
    struct Message {
        std::string text;
        std::string caption;
        std::string link;  // ShowLinkMessage only
    };

    void ShowMessage(const std::string& text, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({text, caption, {}});
    }
    void ShowLinkMessage(const std::string& text, const std::string& link, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({text, caption, link});
    }
    void OpenUrl(const std::string& url) override {
        std::lock_guard lock(mutex_);
        openedUrls_.push_back(url);
    }
    void OpenAuthWindow() override {
        std::lock_guard lock(mutex_);
        ++authWindowOpens_;
    }
    void CloseAuthWindow() override {
        std::lock_guard lock(mutex_);
        ++authWindowCloses_;
    }

    std::vector<Message> Messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<std::string> OpenedUrls() const {
        std::lock_guard lock(mutex_);
        return openedUrls_;
    }
    int AuthWindowOpens() const {
        std::lock_guard lock(mutex_);
        return authWindowOpens_;
    }
    int AuthWindowCloses() const {
        std::lock_guard lock(mutex_);
        return authWindowCloses_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Message> messages_;
    std::vector<std::string> openedUrls_;
    int authWindowOpens_ = 0;
    int authWindowCloses_ = 0;
};

}  // namespace kestrin::testing
