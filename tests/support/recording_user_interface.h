#pragma once
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/user_interface.h"

namespace kestrin::testing {

// The windows' requests recorded instead of shown; a message returns at once,
// and a question (AskText, recorded among the messages) gets the next answer given.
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

    void OpenOwnerBindWindow() override {
        std::lock_guard lock(mutex_);
        ++ownerBindWindowOpens_;
    }
    // The answers AskText gives, in turn; none left: cancelled.
    void AnswerAskText(std::optional<std::string> answer) {
        std::lock_guard lock(mutex_);
        textAnswers_.push_back(std::move(answer));
    }
    std::optional<std::string> AskText(const std::string& text, const std::string& caption) override {
        std::lock_guard lock(mutex_);
        messages_.push_back({text, caption, {}});
        ++textsAsked_;
        if (textAnswers_.empty()) return std::nullopt;
        std::optional<std::string> answer = std::move(textAnswers_.front());
        textAnswers_.pop_front();
        return answer;
    }

    int OwnerBindWindowOpens() const {
        std::lock_guard lock(mutex_);
        return ownerBindWindowOpens_;
    }
    int TextsAsked() const {
        std::lock_guard lock(mutex_);
        return textsAsked_;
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
    int ownerBindWindowOpens_ = 0;
    int textsAsked_ = 0;
    std::deque<std::optional<std::string>> textAnswers_;
};

}  // namespace kestrin::testing
