#include "platform_sim.h"

#include <openssl/evp.h>

#include <cctype>
#include <strings.h>

namespace kestrin::testing {

std::string PlatformSim::Http(const std::string& host, const std::string& path) const {
    return "http://" + host + ":" + sim_.ConfigValue("SimHttpPort") + path;
}

std::string PlatformSim::AuthCode() const {
    const auto reply = sim_.ControlJson("auth-code");
    return reply.is_object() && reply.contains("code") ? reply["code"].get<std::string>() : "";
}

std::vector<std::string> SetCookies(const HttpReply& reply) {
    std::vector<std::string> cookies;
    for (const auto& [name, value] : reply.headers) {
        // Header names ignore case in HTTP, hence strcasecmp.
        if (strcasecmp(name.c_str(), "Set-Cookie") == 0) cookies.push_back(value);
    }
    return cookies;
}

nlohmann::json ParseJson(const std::string& text) {
    // The final false turns parse exceptions off.
    return nlohmann::json::parse(text, nullptr, false);
}

std::string TestMd5Upper(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_md5(), nullptr);
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < size; ++i) {
        // The high half goes first: byte 0x4F gives '4', then 'F'.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

}  // namespace kestrin::testing
