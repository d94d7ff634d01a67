// kestrin-sim's command line: help, version and usage errors, which end the
// program before it listens anywhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/temp_dir.h"

namespace kestrin::sim::testing {
namespace {

using kestrin::testing::ProgramResult;
using kestrin::testing::RunProgram;

#ifdef KESTRIN_SIM_BINARY
// Runs the real program once per row and waits for it to exit, so a row whose arguments were
// accepted would start a server instead of ending. The test exists only when the build supplies
// the path of the binary.
TEST(SimCommandLine, HelpVersionAndUsageErrors) {
    kestrin::testing::TempDir dir;
    // Only the path is made here. The directory itself must not exist, or the last check would
    // fail.
    const std::string state = (dir / "state").string();
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string inOut, inErr;  // "" when nothing is looked for
    };
    // The rows with port 0 are otherwise complete, so the error comes from the argument under
    // test. Port 70000 is refused because ports end at 65535.
    const std::vector<Case> cases = {
            {{"--version"}, 0, "kestrin-sim " KESTRIN_VERSION "\n", ""},
            {{"--help"}, 0, "--fault-seed", ""},
            {{"--listen", "127.0.0.1:0"}, 2, "", "--state-dir is required"},
            {{"--state-dir", state}, 2, "", "--listen is required"},
            {{"--listen", "127.0.0.1", "--state-dir", state}, 2, "", "--listen wants ADDRESS:PORT"},
            {{"--listen", "127.0.0.1:70000", "--state-dir", state}, 2, "", "--listen wants ADDRESS:PORT"},
            {{"--listen", "127.0.0.1:0", "--state-dir", state, "--threads", "0"}, 2, "", "positive number"},
            {{"--listen", "127.0.0.1:0", "--state-dir", state, "--auto-login"}, 2, "", "--auto-login"},
            {{"--listen", "127.0.0.1:0", "--state-dir", state, "--bogus"}, 2, "", "--bogus"},
            {{"--listen", "127.0.0.1:0", "--state-dir", state, "extra"}, 2, "", "extra"},
    };
    for (const Case& c : cases) {
        const std::string label = ::testing::PrintToString(c.args);
        const ProgramResult r = RunProgram(KESTRIN_SIM_BINARY, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << label << r.err;
        if (c.exitCode == 0) {
            EXPECT_NE(r.out.find(c.inOut), std::string::npos) << label << r.out;
            // The version output must match in full; the help text only has to contain the
            // fragment.
            if (c.args.front() == "--version") {
                EXPECT_EQ(r.out, c.inOut);
            }
        } else {
            // Errors belong on stderr, together with the usage line.
            EXPECT_EQ(r.out, "") << label << ": nothing listened";
            EXPECT_NE(r.err.find(c.inErr), std::string::npos) << label << r.err;
            EXPECT_NE(r.err.find("usage: kestrin-sim"), std::string::npos) << label << r.err;
        }
    }
    // Checked after all rows, so one run that created the directory is enough to fail.
    EXPECT_FALSE(std::filesystem::exists(dir / "state")) << "no state was written";
}
#endif

}  // namespace
}  // namespace kestrin::sim::testing
