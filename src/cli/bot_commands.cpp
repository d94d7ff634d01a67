// kestrinctl bot: the chat bot's session without a window.
#include <iostream>
#include <string>

#include "cli/bot_commands.h"

namespace kestrin::cli {
namespace {

struct BotSubcommand {
    const char* name;
    const char* usage;
    int (*run)(CliContext&, const CommandArgs&);
};

// One line per subcommand.
constexpr BotSubcommand kSubcommands[] = {
    {"run", kBotRunUsage, BotRun},
    {"try", kBotTryUsage, BotTry},
};

std::string Usage() {
    std::string usage;
    for (const BotSubcommand& command : kSubcommands) usage += std::string(usage.empty() ? "" : " | ") + command.usage;
    return usage;
}

int RunBot(CliContext& context, const CommandArgs& args) {
    if (!args.empty())
        for (const BotSubcommand& command : kSubcommands)
            if (args[0] == command.name) return command.run(context, CommandArgs(args.begin() + 1, args.end()));
    std::cerr << "usage: kestrinctl [--data-dir DIR] [--config FILE] " << Usage() << '\n';
    return kExitUsage;
}

const CommandRegistration kRegistration("bot", Usage(), RunBot);

}  // namespace
}  // namespace kestrin::cli
