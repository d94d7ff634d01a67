// kestrin-webengine-launcher: the browser engine starts each of its helper
// processes (zygote, GPU, utilities) through this program. The app runs on
// one processor and a mask survives fork and exec, so the helpers would be
// held to that processor too; this gives them back the processors the app
// had at start, then becomes the engine's own helper with the same arguments.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/version_option.h"
#include "platform/affinity.h"
#include "platform/helper_launch.h"

int main(int argc, char** argv) {
    using namespace kestrin::platform;
    const char* program = std::getenv(kHelperProgramVariable);
    // Run by hand rather than by the engine: it answers --version like every program.
    if ((!program || !*program) && kestrin::AsksForVersion(argc, argv)) {
        std::fputs(kestrin::VersionLine(kHelperLauncherName).c_str(), stdout);
        return 0;
    }
    if (!program || !*program) {
        std::fprintf(stderr, "%s: %s is not set\n", kHelperLauncherName, kHelperProgramVariable);
        return 127;
    }
    const std::string target = program;
    // Without a list the helper keeps the mask it was given: it still runs.
    if (const char* processors = std::getenv(kHelperProcessorsVariable); processors && *processors) {
        std::string error;
        if (!AllowProcessors(processors, &error)) std::fprintf(stderr, "%s: %s\n", kHelperLauncherName, error.c_str());
    }
    unsetenv(kHelperProgramVariable);
    unsetenv(kHelperProcessorsVariable);

    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    args[0] = const_cast<char*>(target.c_str());
    execv(target.c_str(), args.data());
    std::perror(target.c_str());
    return 127;
}
