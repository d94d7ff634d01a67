#pragma once
// The Turing robot's open API v2 (turing host, plain HTTP, /openapi/api/v2):
// checks the request body and the API key, then answers chat text.
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform_text.h"
#include "service.h"

namespace kestrin::sim {

class TuringService : public Service {
public:
    TuringService();
    bool Handle(const Request& request, const ResponderPtr& responder) override;
    void Reset() override;
    // Key "turing": {"keys": [..] (only these are valid; default: any 32 hex
    // characters), "exhaustedKeys": [..], "replies": [{"contains", "intent", "text", "url"}]}.
    void Configure(const nlohmann::json& config) override;

    OrderedJson Answer(const std::string& body) const;

private:
    struct Reply {
        std::string contains;
        int intent = 10004;
        std::string text, url;
    };
    mutable std::mutex mutex_;
    bool anyHexKey_ = true;
    std::set<std::string> keys_, exhaustedKeys_;
    std::vector<Reply> replies_;
};

}  // namespace kestrin::sim
