// Which certificate chains another TLS client of the program may accept: only
// those of the configured extra CA, valid, and naming the host.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "core/certificates.h"
#include "net/http_engine.h"
#include "net/trust_store.h"
#include "support/temp_dir.h"

namespace kestrin::net {
namespace {

std::string Der(const std::filesystem::path& pem) {
    FILE* file = std::fopen(pem.c_str(), "rb");
    if (!file) return {};
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!cert) return {};
    unsigned char* bytes = nullptr;
    const int length = i2d_X509(cert, &bytes);
    std::string der(reinterpret_cast<char*>(bytes), length > 0 ? static_cast<std::size_t>(length) : 0);
    OPENSSL_free(bytes);
    X509_free(cert);
    return der;
}

TEST(ExtraCaChain, OnlyTheExtraCasChainForItsHost) {
    kestrin::testing::TempDir ours, theirs;
    std::string error;
    const auto mine = sim::CreateCertificates(ours.Path(), {"jinbao.kestrin.localhost"}, &error);
    ASSERT_TRUE(mine) << error;
    const auto other = sim::CreateCertificates(theirs.Path(), {"jinbao.kestrin.localhost"}, &error);
    ASSERT_TRUE(other) << error;

    HttpEngineOptions options;
    options.extraCaFile = mine->caCert;
    const HttpEngine engine(options);
    const std::string leaf = Der(mine->serverCert);
    ASSERT_FALSE(leaf.empty());

    EXPECT_TRUE(engine.Trust().ChainFromExtraCa({leaf}, "jinbao.kestrin.localhost"));
    EXPECT_TRUE(engine.Trust().ChainFromExtraCa({leaf, Der(mine->caCert)}, "jinbao.kestrin.localhost"));
    EXPECT_FALSE(engine.Trust().ChainFromExtraCa({leaf}, "jinbao.pinduoduo.com"));          // another host
    EXPECT_FALSE(engine.Trust().ChainFromExtraCa({Der(other->serverCert)}, "jinbao.kestrin.localhost"));  // another CA
    EXPECT_FALSE(engine.Trust().ChainFromExtraCa({"not a certificate"}, "jinbao.kestrin.localhost"));
    EXPECT_FALSE(engine.Trust().ChainFromExtraCa({}, "jinbao.kestrin.localhost"));
    EXPECT_FALSE(HttpEngine().Trust().ChainFromExtraCa({leaf}, "jinbao.kestrin.localhost"));  // no extra CA at all
}

}  // namespace
}  // namespace kestrin::net
