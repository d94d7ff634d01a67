#include "core/certificates.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <sys/stat.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace kestrin::sim {

namespace {

namespace fs = std::filesystem;

struct Free {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
    void operator()(std::FILE* p) const { std::fclose(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Free>;
using CertPtr = std::unique_ptr<X509, Free>;
using FilePtr = std::unique_ptr<std::FILE, Free>;

constexpr long kDay = 24 * 60 * 60;

KeyPtr ReadKey(const fs::path& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    return KeyPtr(file ? PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

CertPtr ReadCert(const fs::path& path) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    return CertPtr(file ? PEM_read_X509(file.get(), nullptr, nullptr, nullptr) : nullptr);
}

// Valid now and for at least another day.
bool Current(X509* cert) {
    std::time_t later = std::time(nullptr) + kDay;
    return X509_cmp_current_time(X509_get0_notBefore(cert)) < 0 &&
           X509_cmp_time(X509_get0_notAfter(cert), &later) > 0;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

CertPtr MakeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, long days) {
    CertPtr cert(X509_new());
    if (!cert) return nullptr;
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -kDay);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * kDay);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Kestrin Simulator"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

bool WritePem(const fs::path& path, X509* cert, X509* extra) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    return file && PEM_write_X509(file.get(), cert) == 1 && (!extra || PEM_write_X509(file.get(), extra) == 1);
}

bool WriteKey(const fs::path& path, EVP_PKEY* key) {
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) return false;
    ::fchmod(fileno(file.get()), 0600);
    return PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

bool Fail(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

}  // namespace

std::optional<CertificateFiles> CreateCertificates(const fs::path& dir, const std::vector<std::string>& hostNames,
                                                   std::string* error) {
    CertificateFiles files{dir / "ca.pem", dir / "server.pem", dir / "server-key.pem"};
    const fs::path caKeyPath = dir / "ca-key.pem";
    std::error_code ec;
    fs::create_directories(dir, ec);

    KeyPtr caKey = ReadKey(caKeyPath);
    CertPtr ca = ReadCert(files.caCert);
    if (!caKey || !ca || !Current(ca.get()) || X509_check_private_key(ca.get(), caKey.get()) != 1) {
        caKey.reset(EVP_EC_gen("P-256"));
        if (!caKey) return Fail(error, "cannot generate the CA key"), std::nullopt;
        ca = MakeCert(caKey.get(), "Kestrin Simulator CA", nullptr, 3650);
        if (!ca || !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
            !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
            !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
            X509_sign(ca.get(), caKey.get(), EVP_sha256()) <= 0)
            return Fail(error, "cannot create the CA certificate"), std::nullopt;
        if (!WriteKey(caKeyPath, caKey.get()) || !WritePem(files.caCert, ca.get(), nullptr))
            return Fail(error, "cannot write the CA files in " + dir.string()), std::nullopt;
        fs::remove(files.serverCert, ec);  // signed by the old CA
    }

    std::vector<std::string> names = hostNames;
    names.push_back("localhost");
    if (KeyPtr key = ReadKey(files.serverKey)) {
        CertPtr cert = ReadCert(files.serverCert);
        bool usable = cert && Current(cert.get()) && X509_check_private_key(cert.get(), key.get()) == 1 &&
                      X509_verify(cert.get(), X509_get0_pubkey(ca.get())) == 1;
        for (const auto& name : names)
            usable = usable && X509_check_host(cert.get(), name.data(), name.size(), 0, nullptr) == 1;
        if (usable) return files;
    }

    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) return Fail(error, "cannot generate the server key"), std::nullopt;
    CertPtr cert = MakeCert(key.get(), names.front(), ca.get(), 397);
    std::string san;
    for (const auto& name : names) san += (san.empty() ? "DNS:" : ",DNS:") + name;
    san += ",IP:127.0.0.1";
    if (!cert || !AddExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !AddExtension(cert.get(), ca.get(), NID_key_usage, "critical,digitalSignature,keyEncipherment") ||
        !AddExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(cert.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        !AddExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        !AddExtension(cert.get(), ca.get(), NID_subject_alt_name, san) ||
        X509_sign(cert.get(), caKey.get(), EVP_sha256()) <= 0)
        return Fail(error, "cannot create the server certificate"), std::nullopt;
    if (!WriteKey(files.serverKey, key.get()) || !WritePem(files.serverCert, cert.get(), ca.get()))
        return Fail(error, "cannot write the server certificate in " + dir.string()), std::nullopt;
    return files;
}

}  // namespace kestrin::sim
