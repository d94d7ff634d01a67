#pragma once
#include <string>

namespace kestrin::bot {

// The bot switches of wxconfig.pz.
struct BotConfig {
    bool autoAcceptFriends = false;
    bool greetNewFriends = false;
    std::string newFriendGreeting;
};

}  // namespace kestrin::bot
