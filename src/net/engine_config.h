#pragma once
#include <filesystem>
#include <string_view>

#include "net/http_engine.h"
#include "platform/config.h"

namespace kestrin::net {

// The cookie store of the page requests, in the data directory.
inline constexpr std::string_view kCookieStoreFileName = "cookies.txt";

// The engine options that config.ini holds (ExtraCaFile, Proxy); a relative
// CA path is taken from the data directory. With a seal the cookie file is
// kept sealed.
HttpEngineOptions EngineOptionsFromConfig(const platform::Config& config, const std::filesystem::path& dataDir,
                                          platform::SecretSeal* seal = nullptr);

}  // namespace kestrin::net
