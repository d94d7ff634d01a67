#include "core/server.h"

#include "data/text.h"

namespace kestrin::sim {

std::string Request::Path() const {
    return target.substr(0, target.find('?'));
}

std::string Request::HostName() const {
    std::string name = host;
    if (!name.empty() && name.front() == '[') {
        auto close = name.find(']');
        name = name.substr(0, close == std::string::npos ? name.size() : close + 1);
    } else if (auto colon = name.rfind(':'); colon != std::string::npos) {
        name.resize(colon);
    }
    return AsciiLower(name);
}

std::string Request::HeaderValue(std::string_view name) const {
    for (const auto& header : headers)
        if (EqualsIgnoreCase(header.name, name)) return header.value;
    return {};
}

std::string Request::QueryValue(std::string_view name) const {
    auto question = target.find('?');
    if (question == std::string::npos) return {};
    std::string_view query(target);
    query.remove_prefix(question + 1);
    if (auto hash = query.find('#'); hash != std::string_view::npos) query = query.substr(0, hash);
    while (!query.empty()) {
        auto amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        auto eq = pair.find('=');
        std::string_view key = pair.substr(0, eq);
        if (key == name) return eq == std::string_view::npos ? std::string{} : std::string(pair.substr(eq + 1));
    }
    return {};
}

}  // namespace kestrin::sim
