// kestrinctl bot: the chat bot's session without a window.
#include "cli/bot_commands.h"
#include "cli/command_groups.h"

namespace kestrin::cli {

void AddBotCommands(CLI::App& root, ChosenCommand& chosen) {
    CLI::App& bot = AddGroup(root, "bot", "The chat bot: its WeChat session without a window, or one made-up message");
    AddBotRunCommand(bot, chosen);
    AddBotTryCommand(bot, chosen);
}

}  // namespace kestrin::cli
