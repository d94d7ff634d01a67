#pragma once

namespace kestrin::platform {

// What the app hands kestrin-webengine-launcher through the environment: the
// processors its helpers may run on ("0-3,6") and the program it then runs.
inline constexpr const char* kHelperProcessorsVariable = "KESTRIN_HELPER_PROCESSORS";
inline constexpr const char* kHelperProgramVariable = "KESTRIN_HELPER_PROGRAM";
inline constexpr const char* kHelperLauncherName = "kestrin-webengine-launcher";

}  // namespace kestrin::platform
