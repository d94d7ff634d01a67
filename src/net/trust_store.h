#pragma once
// The certificates every TLS connection of one engine is checked against:
// the system's CAs (where libcurl was built to look) and an optional extra
// CA, read once and shared, since libcurl alone would read the CA files again
// for every new connection (milliseconds of CPU each time).

#include <curl/curl.h>
#include <openssl/x509.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::net {

class TrustStore {
public:
    // extraCa empty: the system's CAs only.
    explicit TrustStore(const std::filesystem::path& extraCa);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // "" when everything loaded; otherwise what went wrong (an unreadable
    // extra CA file: only the system's CAs are trusted then).
    const std::string& Problem() const { return problem_; }

    // Sets the transfer to verify its peer and host against this store
    // instead of reading the CA files itself. False when libcurl refused.
    bool Configure(CURL* easy) const;

    // True when the certificate chain (DER, leaf first) is signed by the
    // extra CA, is valid now and names the host: the one case in which
    // another TLS client of the program (the embedded browser) may accept a
    // certificate the system store does not know.
    bool ChainFromExtraCa(const std::vector<std::string>& derChain, std::string_view host) const;

private:
    struct FreeX509 {
        void operator()(X509* cert) const { X509_free(cert); }
    };
    struct FreeStore {
        void operator()(X509_STORE* store) const { X509_STORE_free(store); }
    };
    using Certificate = std::unique_ptr<X509, FreeX509>;

    void LoadExtraCa(const std::filesystem::path& file);
    void LoadSystemCas();
    void AddProblem(const std::string& problem);
    // libcurl's hook for each new TLS context: hands it the shared store.
    static CURLcode OnSslContext(CURL*, void* sslContext, void* self);

    std::string problem_;
    std::vector<Certificate> extraCas_;
    std::unique_ptr<X509_STORE, FreeStore> store_;
};

}  // namespace kestrin::net
