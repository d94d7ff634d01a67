#pragma once
#include <filesystem>
#include <mutex>
#include <string>

#include "platform/file_stamp.h"

namespace kestrin::bot {

// The chat bot's switches that live outside the window, in wxconfig.pz.
struct BotConfig {
    bool autoAcceptFriends = false;  // [自动同意好友] 是否
    bool greetNewFriends = false;    // [同意好友发信息] 是否
    std::string newFriendGreeting;   // [同意好友发信息] 回复, "/hhf" read as CRLF

    friend bool operator==(const BotConfig&, const BotConfig&) = default;
};

// Reads the file as it is now. A switch is on only for exactly "1"; a missing
// file, section or key reads as off or empty.
BotConfig ReadBotConfig(const std::filesystem::path& wxconfigPz);

// The process-wide record: re-read at the start of monitoring and of every
// incoming message, read by whoever handles that message.
class BotConfigStore {
public:
    explicit BotConfigStore(std::filesystem::path wxconfigPz) : file_(std::move(wxconfigPz)) {}

    // Replaces every field with the file's current values. The file is read
    // again only when its stamp changed or had not settled at the last read.
    void LoadBotConfig();
    BotConfig Current() const;
    const std::filesystem::path& File() const { return file_; }

private:
    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    BotConfig config_;
    platform::FileStamp stamp_;
    bool stampTrusted_ = false;
};

}  // namespace kestrin::bot
