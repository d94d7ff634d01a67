#include "net/engine_config.h"

#include <gtest/gtest.h>

namespace kestrin::net {
namespace {

TEST(EngineOptionsFromConfig, ReadsCaProxyAndPlacesTheCookieStore) {
    platform::Config config = platform::Config::Defaults();
    EXPECT_EQ(EngineOptionsFromConfig(config, "/data").extraCaFile, "");
    EXPECT_EQ(EngineOptionsFromConfig(config, "/data").proxy, "");

    config.Set("ExtraCaFile", "sim/ca.pem");
    config.Set("Proxy", " 127.0.0.1:3128 ");
    HttpEngineOptions options = EngineOptionsFromConfig(config, "/data");
    EXPECT_EQ(options.extraCaFile, "/data/sim/ca.pem");
    EXPECT_EQ(options.proxy, "127.0.0.1:3128");
    EXPECT_EQ(options.cookieStoreFile, "/data/cookies.txt");

    config.Set("ExtraCaFile", "/etc/kestrin/ca.pem");
    EXPECT_EQ(EngineOptionsFromConfig(config, "/data").extraCaFile, "/etc/kestrin/ca.pem");
}

}  // namespace
}  // namespace kestrin::net
