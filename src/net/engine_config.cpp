/*
 * Builds the engine options from trimmed settings and the data directory.
 */
#include "net/engine_config.h"

#include "data/text.h"

namespace kestrin::net {

HttpEngineOptions EngineOptionsFromConfig(const platform::Config& config, const std::filesystem::path& dataDir,
                                          platform::SecretSeal* seal) {
    HttpEngineOptions options;
    const std::string ca = Trim(config.Get("ExtraCaFile"));
    // A blank setting leaves extraCaFile at its default; "ca.pem" becomes that name inside
    // dataDir, an absolute path stays as written.
    if (!ca.empty()) {
        const std::filesystem::path path(ca);
        options.extraCaFile = path.is_absolute() ? path : dataDir / path;
    }
    options.proxy = Trim(config.Get("Proxy"));
    options.cookieStoreFile = dataDir / kCookieStoreFileName;
    options.cookieSeal = seal;
    return options;
}

}  // namespace kestrin::net
