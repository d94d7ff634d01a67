/*
 * Stores each request as one finished JSON line in memory and returns the lines from a given index
 * on. The number in "seq" is the line's index in lines_, so a reader can pass the last seq plus
 * one to Lines to get only what is new; Clear starts the count at 0 again.
 */
#include "journal.h"

#include <nlohmann/json.hpp>

#include "sim_util.h"

namespace kestrin::sim {

namespace {
constexpr std::size_t kMaxBody = 8u * 1024 * 1024;
}

void Journal::Record(const Request& request, std::int64_t timeMillis, const std::string& fault) {
    nlohmann::ordered_json entry;
    entry["time"] = timeMillis;
    entry["method"] = request.method;
    entry["host"] = request.host;
    entry["path"] = request.target;
    entry["secure"] = request.secure;
    entry["connection"] = request.connection;
    auto headers = nlohmann::ordered_json::array();
    for (const auto& header : request.headers) headers.push_back({{"name", header.name}, {"value", header.value}});
    entry["headers"] = std::move(headers);
    std::string_view body(request.body);
    bool cut = body.size() > kMaxBody;
    if (cut) body = body.substr(0, kMaxBody);
    // A cut may fall inside a multi-byte character, so cut bodies are written as base64 without
    // exception.
    bool text = IsValidUtf8(body) && !cut;
    entry["body"] = text ? std::string(body) : EncodeBase64(body);
    entry["bodyEncoding"] = text ? "utf-8" : "base64";
    entry["bodyLength"] = request.body.size();
    if (cut) entry["bodyTruncated"] = true;
    if (!fault.empty()) entry["fault"] = fault;
    std::lock_guard lock(mutex_);
    // Numbered and appended under one lock, or two threads could take the same number.
    entry["seq"] = lines_.size();
    // The default handler throws on invalid UTF-8, which a header or target may hold; replace
    // keeps the entry.
    lines_.push_back(entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

std::string Journal::Lines(std::size_t since) const {
    std::lock_guard lock(mutex_);
    std::string out;
    for (std::size_t i = since; i < lines_.size(); ++i) {
        out += lines_[i];
        out += '\n';
    }
    return out;
}

void Journal::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace kestrin::sim
