#pragma once
// HTTPS (and optional plain HTTP) server of the simulator and the network tests.
// Requests keep their headers in arrival order with the case they were sent in;
// a reply may be given later from any thread, so long-polls hold no thread.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin::sim {

struct Header {
    std::string name, value;
};

struct Request {
    std::string method, target;   // target = path?query as sent
    std::string host;             // Host header as sent (may carry :PORT)
    std::vector<Header> headers;  // every header, in arrival order, original case
    std::string body;
    bool secure = false;          // arrived on the TLS port
    std::uint64_t connection = 0; // the server's number of the connection it came on (from 1)

    std::string Path() const;
    std::string HostName() const;                           // without :PORT, lower-cased
    std::string HeaderValue(std::string_view name) const;   // first match, case-insensitive
    std::string QueryValue(std::string_view name) const;    // raw, still percent-encoded
};

struct Response {
    int status = 200;
    std::vector<Header> headers;  // written in this order, exactly
    std::string body;
};

class Responder {
public:
    virtual ~Responder() = default;
    virtual void Send(Response response) = 0;  // once; later calls ignored
    // Announces the whole body's Content-Length, sends bodyBytes of it, then closes.
    virtual void SendTruncated(Response response, std::size_t bodyBytes) = 0;
    virtual void Close() = 0;  // drop the connection, no reply
    virtual bool Done() const = 0;
};
using ResponderPtr = std::shared_ptr<Responder>;
using Handler = std::function<void(const Request&, const ResponderPtr&)>;

struct ServerOptions {
    std::string bindAddress = "127.0.0.1";
    std::uint16_t httpsPort = 0;  // 0 = pick a free port
    bool enableHttp = false;      // plain HTTP on a second port
    std::uint16_t httpPort = 0;   // 0 = pick a free port
    std::filesystem::path certFile, keyFile;  // PEM; the chain file may hold the CA too
    int threads = 2;
};

class Server {
public:
    Server(ServerOptions options, Handler handler);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool Start(std::string* error);  // listening when it returns true
    std::uint16_t HttpsPort() const;
    std::uint16_t HttpPort() const;
    void Stop();  // closes listeners and connections, joins threads

    struct Core;

private:
    ServerOptions options_;
    Handler handler_;
    std::shared_ptr<Core> core_;
};

}  // namespace kestrin::sim
