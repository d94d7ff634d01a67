#include "net/trust_store.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace kestrin::net {

namespace {

struct FreeStoreContext {
    void operator()(X509_STORE_CTX* context) const { X509_STORE_CTX_free(context); }
};
// The stack only borrows its certificates; they are freed with the chain.
struct FreeStack {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_free(stack); }
};
struct CloseFile {
    void operator()(FILE* file) const { std::fclose(file); }
};

}  // namespace

TrustStore::TrustStore(const std::filesystem::path& extraCa) {
    LoadExtraCa(extraCa);
    LoadSystemCas();
}

TrustStore::~TrustStore() = default;

void TrustStore::LoadExtraCa(const std::filesystem::path& file) {
    if (file.empty()) return;
    std::unique_ptr<FILE, CloseFile> in(std::fopen(file.c_str(), "rb"));
    if (!in) {
        AddProblem("cannot read the extra CA file " + file.string());
        return;
    }
    while (X509* cert = PEM_read_X509(in.get(), nullptr, nullptr, nullptr)) extraCas_.emplace_back(cert);
    if (extraCas_.empty()) AddProblem("no certificate in the extra CA file " + file.string());
}

void TrustStore::LoadSystemCas() {
    store_.reset(X509_STORE_new());
    if (!store_) {
        AddProblem("cannot create the certificate store");
        return;
    }
    const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
    const char* bundle = info && info->age >= CURLVERSION_NINTH ? info->cainfo : nullptr;
    const char* directory = info && info->age >= CURLVERSION_NINTH ? info->capath : nullptr;
    std::error_code error;
    if (directory && std::filesystem::is_directory(directory, error)) {
        // The hashed directory holds the same CAs as the bundle; its
        // certificates are read only when a chain needs one, which keeps
        // some 140 parsed certificates (about 2 MB) out of memory.
        X509_STORE_load_path(store_.get(), directory);
    } else if (bundle) {
        // Without the bundle (no ca-certificates) public hosts fail their
        // verification, as they did when libcurl read the file.
        X509_STORE_load_file(store_.get(), bundle);
    }
    for (const Certificate& cert : extraCas_) X509_STORE_add_cert(store_.get(), cert.get());
    // The flags libcurl gives the store it builds itself.
    X509_STORE_set_flags(store_.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
}

void TrustStore::AddProblem(const std::string& problem) {
    if (!problem_.empty()) problem_ += "; ";
    problem_ += problem;
}

bool TrustStore::Configure(CURL* easy) const {
    bool ok = true;
    auto set = [&](CURLoption option, auto value) {
        if (curl_easy_setopt(easy, option, value) != CURLE_OK) ok = false;
    };
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    // The shared store replaces libcurl's own reading of the CA files.
    set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    set(CURLOPT_SSL_CTX_FUNCTION, &OnSslContext);
    set(CURLOPT_SSL_CTX_DATA, const_cast<void*>(static_cast<const void*>(this)));
    return ok;
}

CURLcode TrustStore::OnSslContext(CURL*, void* sslContext, void* self) {
    const auto* trust = static_cast<const TrustStore*>(self);
    if (!trust->store_) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), trust->store_.get());
    return CURLE_OK;
}

bool TrustStore::ChainFromExtraCa(const std::vector<std::string>& derChain, std::string_view host) const {
    if (extraCas_.empty() || derChain.empty() || host.empty()) return false;
    std::vector<Certificate> chain;
    for (const std::string& der : derChain) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(der.data());
        Certificate cert(d2i_X509(nullptr, &bytes, static_cast<long>(der.size())));
        if (!cert) return false;
        chain.push_back(std::move(cert));
    }
    // Only the extra CA anchors this check, never the system's CAs.
    std::unique_ptr<X509_STORE, FreeStore> anchors(X509_STORE_new());
    std::unique_ptr<X509_STORE_CTX, FreeStoreContext> context(X509_STORE_CTX_new());
    std::unique_ptr<STACK_OF(X509), FreeStack> untrusted(sk_X509_new_null());
    if (!anchors || !context || !untrusted) return false;
    for (const Certificate& ca : extraCas_)
        if (X509_STORE_add_cert(anchors.get(), ca.get()) != 1) return false;
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (sk_X509_push(untrusted.get(), chain[i].get()) <= 0) return false;
    if (X509_STORE_CTX_init(context.get(), anchors.get(), chain[0].get(), untrusted.get()) != 1) return false;
    if (X509_verify_cert(context.get()) != 1) return false;
    const std::string name(host);
    return X509_check_host(chain[0].get(), name.data(), name.size(), 0, nullptr) == 1;
}

}  // namespace kestrin::net
