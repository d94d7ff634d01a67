#pragma once
// Every request the simulated services received, for tests to read back as JSON lines.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/server.h"

namespace kestrin::sim {

class Journal {
public:
    // {"seq", "time" (Unix ms), "method", "host", "path" (with query), "secure",
    //  "connection" (the server's number of the connection it came on),
    //  "headers": [{"name","value"}...] in arrival order, "body", "bodyEncoding"
    //  ("utf-8" or "base64"), "bodyLength"} — bodies over 8 MB are cut ("bodyTruncated"),
    //  and "fault" naming the fault the request met, when it met one.
    void Record(const Request& request, std::int64_t timeMillis, const std::string& fault = {});
    std::string Lines(std::size_t since) const;  // entries from index since on
    void Clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace kestrin::sim
