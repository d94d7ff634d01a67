// Round trips kestrin-sim sustains for a message cycle: queue a message, synccheck
// (answers at once with selector 2), webwxsync (returns it). Connections are kept
// alive, so TLS handshakes are not what is measured.
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "support/sim_process.h"

namespace {

using kestrin::testing::SimProcess;

std::string Between(const std::string& text, const std::string& open, const std::string& close) {
    auto start = text.find(open);
    if (start == std::string::npos) return {};
    start += open.size();
    auto end = text.find(close, start);
    return end == std::string::npos ? std::string() : text.substr(start, end - start);
}

std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One keep-alive connection.
class Connection {
public:
    explicit Connection(const std::string& ca) : curl_(curl_easy_init()) {
        curl_easy_setopt(curl_, CURLOPT_CAINFO, ca.c_str());
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Collect);
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
        curl_easy_setopt(curl_, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
        curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 30L);
    }
    ~Connection() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    const std::string& Fetch(const std::string& url, const std::string& cookie, const std::string* post) {
        body_.clear();
        curl_slist_free_all(headers_);
        headers_ = nullptr;
        if (!cookie.empty()) headers_ = curl_slist_append(headers_, ("Cookie: " + cookie).c_str());
        if (post) headers_ = curl_slist_append(headers_, "Content-Type: application/json;charset=UTF-8");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        if (post) {
            curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, post->c_str());
        } else {
            curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
        }
        if (curl_easy_perform(curl_) != CURLE_OK) throw std::runtime_error("request failed: " + url);
        return body_;
    }

private:
    CURL* curl_;
    curl_slist* headers_ = nullptr;
    std::string body_;
};

void BM_SynccheckAndSync(benchmark::State& state) {
    SimProcess sim;
    if (!sim.Start({"--long-poll", "5"})) return state.SkipWithError(sim.Error().c_str());
    const std::string port = std::to_string(sim.Port());
    const std::string ca = sim.CaFile().string();

    // Log in the way the client does, driving the scan from the control side.
    std::string uuid = Between(sim.Get(sim.Url("login.wx.kestrin.localhost",
                                               "/jslogin?appid=wx782c26e4c19acffb&redirect_uri=https%3A%2F%2Fwx2.kestrin."
                                               "localhost:" + port + "%2Fcgi-bin%2Fmmwebwx-bin%2Fwebwxnewloginpage&fun=new&lang=zh_CN&_=1"))
                                       .body,
                               "uuid = \"", "\"");
    sim.Control("scan");
    sim.Control("confirm");
    std::string redirect = Between(sim.Get(sim.Url("login.wx.kestrin.localhost",
                                                   "/cgi-bin/mmwebwx-bin/login?loginicon=true&uuid=" + uuid + "&tip=0&r=1&_=1"))
                                           .body,
                                   "redirect_uri=\"", "\"");
    auto tickets = sim.Get(redirect);
    const std::string skey = Between(tickets.body, "<skey>", "</skey>"), sid = Between(tickets.body, "<wxsid>", "</wxsid>"),
                      uin = Between(tickets.body, "<wxuin>", "</wxuin>"),
                      pass = Between(tickets.body, "<pass_ticket>", "</pass_ticket>");
    std::string cookies;
    for (const auto& [name, value] : tickets.headers)
        if (name == "Set-Cookie") cookies += (cookies.empty() ? "" : "; ") + value.substr(0, value.find(';'));
    const nlohmann::json base = {{"Uin", std::stoll(uin)}, {"Sid", sid}, {"Skey", skey}, {"DeviceID", "e123456789012345"}};
    const std::string web = "https://wx2.kestrin.localhost:" + port + "/cgi-bin/mmwebwx-bin/";
    Connection control(ca), push(ca), wx(ca);
    const std::string initBody = nlohmann::json{{"BaseRequest", base}}.dump();
    auto init = nlohmann::json::parse(wx.Fetch(web + "webwxinit?r=1&lang=zh_CN&pass_ticket=" + pass, cookies, &initBody));
    nlohmann::json key = init["SyncKey"];
    if (uin.empty() || !key.is_object()) return state.SkipWithError("login failed");

    const std::string message = R"({"from":"张三","content":"买纸巾"})";
    std::string skeyQuery = skey;
    skeyQuery.replace(0, 1, "%40");
    for (auto _ : state) {
        control.Fetch("https://127.0.0.1:" + port + "/_sim/message", "", &message);
        std::string keys;
        for (const auto& pair : key["List"])
            keys += (keys.empty() ? "" : "%7C") + std::to_string(pair["Key"].get<long long>()) + "_" +
                    std::to_string(pair["Val"].get<long long>());
        const std::string& check = push.Fetch("https://webpush.wx2.kestrin.localhost:" + port +
                                                      "/cgi-bin/mmwebwx-bin/synccheck?r=1&skey=" + skeyQuery + "&sid=" + sid +
                                                      "&uin=" + uin + "&deviceid=e123456789012345&synckey=" + keys + "&_=2",
                                              cookies, nullptr);
        if (check.find("selector:\"2\"") == std::string::npos) return state.SkipWithError(("synccheck: " + check).c_str());
        const std::string body =
                nlohmann::json{{"BaseRequest", base}, {"SyncKey", {{"Count", std::to_string(key["List"].size())}, {"List", key["List"]}}},
                               {"rr", -1728123456}}
                        .dump();
        auto reply = nlohmann::json::parse(wx.Fetch(web + "webwxsync?sid=" + sid + "&skey=" + skey + "&pass_ticket=" + pass,
                                                    cookies, &body));
        if (reply["AddMsgCount"] != 1) return state.SkipWithError("webwxsync returned no message");
        key = reply["SyncCheckKey"];
    }
    state.counters["sync_round_trips_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                                  benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SynccheckAndSync)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(3.0);

}  // namespace
