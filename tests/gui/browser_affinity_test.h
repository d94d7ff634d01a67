#pragma once

namespace kestrin::gui::testing {

// Set in the environment of the child process the affinity test starts.
inline constexpr const char* kBrowserAffinityChildVariable = "KESTRIN_TEST_BROWSER_AFFINITY_CHILD";

// The child: keeps the processors for the browser's helpers as kestrin's main
// does, holds itself to one processor as the app does, opens the
// authorization window, prints "ready" and runs until its input closes.
int RunBrowserAffinityChild(int argc, char** argv);
// The browser's helper processes keep the processors the app started with.
int RunBrowserAffinityTests(int argc, char** argv);

}  // namespace kestrin::gui::testing
