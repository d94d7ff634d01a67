#include "support/sim_process.h"

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <strings.h>

#include <curl/curl.h>

namespace kestrin::testing {

namespace {

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

std::size_t CollectHeader(char* data, std::size_t size, std::size_t count, void* out) {
    std::string line(data, size * count);
    auto* headers = static_cast<std::vector<std::pair<std::string, std::string>>*>(out);
    if (line.rfind("HTTP/", 0) == 0) headers->clear();  // a new reply (after 100 Continue)
    auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        headers->emplace_back(line.substr(0, colon), value);
    }
    return size * count;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

}  // namespace

std::string HttpReply::Header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name)) return value;
    return {};
}

SimProcess::~SimProcess() { Stop(); }

bool SimProcess::Start(const std::vector<std::string>& extraArgs) {
#ifndef KESTRIN_SIM_BINARY
    (void)extraArgs;
    error_ = "kestrin-sim is not built";
    return false;
#else
    if (child_) return true;
    std::vector<std::string> args = {"--listen", "127.0.0.1:0", "--state-dir", StateDir().string()};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    child_ = std::make_unique<ChildProcess>();
    if (!child_->Start(KESTRIN_SIM_BINARY, args)) {
        error_ = child_->Error();
        child_.reset();
        return false;
    }
    const bool lineCame = child_->WaitForOutput([](const std::string& out) { return out.find('\n') != std::string::npos; },
                                                std::chrono::seconds(20));
    const std::string text = child_->Out();
    const std::string marker = "kestrin-sim listening on https://127.0.0.1:";
    if (!lineCame) {
        error_ = child_->Ended() ? "kestrin-sim ended before it listened" : "kestrin-sim printed no listening line in time";
    } else if (text.find(marker) != 0) {
        error_ = "unexpected first line: " + text;
    } else {
        port_ = static_cast<std::uint16_t>(std::stoi(text.substr(marker.size())));
        return true;
    }
    Stop();
    return false;
#endif
}

bool SimProcess::Stop() {
    if (!child_) return false;
    child_->Signal(SIGTERM);
    const bool ended = child_->Wait(std::chrono::seconds(10));
    const bool clean = ended && child_->ExitCode() == 0;
    child_.reset();
    return clean;
}

std::string SimProcess::ConfigValue(const std::string& key) const {
    std::ifstream in(ConfigFile());
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return {};
}

std::string SimProcess::Url(const std::string& host, const std::string& pathAndQuery) const {
    return "https://" + host + ":" + std::to_string(port_) + pathAndQuery;
}

HttpReply SimProcess::Send(const std::string& method, const std::string& url, const std::string& body,
                           const std::vector<std::string>& headers, long timeoutSeconds) const {
    HttpReply reply;
    CURL* curl = curl_easy_init();
    if (!curl) return reply;
    curl_slist* list = nullptr;
    for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CAINFO, CaFile().c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, CollectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, timeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    } else if (method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (!body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        }
    }
    reply.curlCode = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    return reply;
}

HttpReply SimProcess::Get(const std::string& url, const std::vector<std::string>& headers) const {
    return Send("GET", url, "", headers);
}

HttpReply SimProcess::Post(const std::string& url, const std::string& body, const std::vector<std::string>& headers) const {
    return Send("POST", url, body, headers);
}

HttpReply SimProcess::Control(const std::string& name, const nlohmann::json& body) const {
    return Post("https://127.0.0.1:" + std::to_string(port_) + "/_sim/" + name, body.dump(),
                {"Content-Type: application/json"});
}

nlohmann::json SimProcess::ControlJson(const std::string& name, const nlohmann::json& body) const {
    return nlohmann::json::parse(Control(name, body).body, nullptr, false);
}

std::string SimProcess::Issued() const { return Get(Url("127.0.0.1", "/_sim/issued")).body; }

std::vector<nlohmann::json> SimProcess::Journal(std::size_t since) const {
    HttpReply reply = Get("https://127.0.0.1:" + std::to_string(port_) + "/_sim/journal?since=" + std::to_string(since));
    std::vector<nlohmann::json> entries;
    std::size_t start = 0;
    while (start < reply.body.size()) {
        auto end = reply.body.find('\n', start);
        if (end == std::string::npos) end = reply.body.size();
        if (end > start) entries.push_back(nlohmann::json::parse(reply.body.substr(start, end - start), nullptr, false));
        start = end + 1;
    }
    return entries;
}

std::vector<nlohmann::json> SimProcess::Requests(const std::string& part, std::size_t since) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : Journal(since))
        if (entry.value("path", "").find(part) != std::string::npos) found.push_back(std::move(entry));
    return found;
}

std::vector<nlohmann::json> SimProcess::RequestsTo(const std::string& path, std::size_t since) const {
    std::vector<nlohmann::json> found;
    for (auto& entry : Journal(since)) {
        const std::string target = entry.value("path", "");
        if (target.substr(0, target.find('?')) == path) found.push_back(std::move(entry));
    }
    return found;
}

}  // namespace kestrin::testing
