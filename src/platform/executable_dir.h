#pragma once
#include <filesystem>

namespace kestrin::platform {

// The folder of the running executable (never the working directory); empty
// when it cannot be found out.
std::filesystem::path ExecutableDir();

}  // namespace kestrin::platform
