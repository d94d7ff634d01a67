#pragma once

namespace kestrin::gui::testing {

// The start-up, shutdown and worker tests of the desktop app; 0 when all pass.
int RunStartupTests(int argc, char** argv);
// The real app in a process of its own; skipped without an X display.
int RunShutdownTests(int argc, char** argv);
// The real app's authorization window in kestrin-auth; skipped without an X display.
int RunRealAppAuthTests(int argc, char** argv);

}  // namespace kestrin::gui::testing
