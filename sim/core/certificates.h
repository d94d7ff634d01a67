#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::sim {

struct CertificateFiles {
    std::filesystem::path caCert, serverCert, serverKey;
};

// Creates a CA (dir/ca.pem, dir/ca-key.pem) and a server certificate signed by it
// naming every host in hostNames as a DNS SAN, plus "localhost" and IP 127.0.0.1.
// Files already there are reused while they are valid and cover every name.
std::optional<CertificateFiles> CreateCertificates(const std::filesystem::path& dir,
        const std::vector<std::string>& hostNames, std::string* error);

}  // namespace kestrin::sim
