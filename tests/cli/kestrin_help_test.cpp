// The desktop program's --help and --version answer where no display is
// reachable: both are read before the GUI starts.
#include <gtest/gtest.h>

#include "support/child_process.h"

namespace kestrin::testing {
namespace {

#ifdef KESTRIN_BINARY
TEST(KestrinCommandLine, HelpAndVersionNeedNoDisplay) {
    // A display that does not exist, on the platform that needs one.
    const std::vector<std::string> noDisplay = {"DISPLAY=:9876", "QT_QPA_PLATFORM=xcb", "WAYLAND_DISPLAY="};
    for (const char* help : {"--help", "-h"}) {
        const ProgramResult r = RunProgram(KESTRIN_BINARY, {help}, noDisplay);
        EXPECT_EQ(r.exitCode, 0) << help << "\n" << r.err;
        for (const char* option : {"--data-dir", "--config", "--sandbox", "--version"})
            EXPECT_NE(r.out.find(option), std::string::npos) << help << " lists " << option << "\n" << r.out;
    }
    EXPECT_EQ(RunProgram(KESTRIN_BINARY, {"--version"}, noDisplay).out, "kestrin " KESTRIN_VERSION "\n");
}
#endif

}  // namespace
}  // namespace kestrin::testing
