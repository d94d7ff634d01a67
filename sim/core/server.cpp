#include "core/server.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>  // before Asio: its awaitable.hpp needs std::exchange

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include "data/text.h"

namespace kestrin::sim {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

namespace {

constexpr std::uint64_t kBodyLimit = 256ull * 1024 * 1024;  // uploads reach 120 MB
constexpr auto kIdleTimeout = std::chrono::seconds(300);
constexpr auto kWriteTimeout = std::chrono::seconds(120);

bool HasHeader(const Response& response, std::string_view name) {
    for (const auto& header : response.headers)
        if (EqualsIgnoreCase(header.name, name)) return true;
    return false;
}

// The reply as bytes, headers exactly as given; bodyBytes cuts the body short.
std::string Serialize(const Response& response, bool keepAlive, std::size_t bodyBytes, bool* closeAfter) {
    std::string reason(http::obsolete_reason(static_cast<http::status>(response.status)));
    if (reason.empty() || reason == "<unknown-status>") reason = "Unknown";
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
    for (const auto& header : response.headers) {
        out += header.name;
        out += ": ";
        out += header.value;
        out += "\r\n";
        if (EqualsIgnoreCase(header.name, "Connection") && EqualsIgnoreCase(header.value, "close")) keepAlive = false;
    }
    if (!HasHeader(response, "Content-Length") && !HasHeader(response, "Transfer-Encoding"))
        out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    if (!keepAlive && !HasHeader(response, "Connection")) out += "Connection: close\r\n";
    out += "\r\n";
    out.append(response.body, 0, std::min(bodyBytes, response.body.size()));
    *closeAfter = !keepAlive || bodyBytes < response.body.size();
    return out;
}

}  // namespace

class Connection : public std::enable_shared_from_this<Connection> {
public:
    virtual ~Connection() = default;
    virtual void Start() = 0;
    // Both post onto the connection's strand, so they may be called from any thread.
    virtual void Reply(Response response, std::size_t bodyBytes) = 0;
    virtual void Drop() = 0;
};

struct Server::Core {
    asio::io_context ioc;
    ssl::context tls{ssl::context::tls_server};
    std::optional<tcp::acceptor> httpsAcceptor, httpAcceptor;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::vector<std::thread> threads;
    std::atomic<bool> stopped{false};
    Handler handler;
    std::mutex mutex;
    std::vector<std::weak_ptr<Connection>> connections;
    std::atomic<std::uint64_t> connectionCount{0};

    void Track(const std::shared_ptr<Connection>& connection) {
        std::lock_guard lock(mutex);
        if (connections.size() > 64)
            std::erase_if(connections, [](const auto& weak) { return weak.expired(); });
        connections.push_back(connection);
    }
};

namespace {

class ResponderImpl final : public Responder {
public:
    explicit ResponderImpl(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

    void Send(Response response) override {
        if (auto connection = Take()) connection->Reply(std::move(response), std::string::npos);
    }
    void SendTruncated(Response response, std::size_t bodyBytes) override {
        if (auto connection = Take()) connection->Reply(std::move(response), bodyBytes);
    }
    void Close() override {
        if (auto connection = Take()) connection->Drop();
    }
    bool Done() const override { return done_.load(); }

private:
    std::shared_ptr<Connection> Take() {
        std::lock_guard lock(mutex_);
        done_ = true;
        return std::move(connection_);
    }

    std::mutex mutex_;
    std::shared_ptr<Connection> connection_;
    std::atomic<bool> done_{false};
};

template <class Stream>
class Session final : public Connection {
public:
    template <class... Args>
    Session(std::shared_ptr<Server::Core> core, bool secure, Args&&... args)
        : core_(std::move(core)), stream_(std::forward<Args>(args)...), secure_(secure),
          number_(++core_->connectionCount) {}

    void Start() override {
        asio::dispatch(stream_.get_executor(), [self = Self()] { self->Begin(); });
    }

    void Reply(Response response, std::size_t bodyBytes) override {
        if (core_->stopped) return;
        asio::post(stream_.get_executor(), [self = Self(), response = std::move(response), bodyBytes] {
            self->Write(response, bodyBytes);
        });
    }

    void Drop() override {
        if (core_->stopped) return;
        asio::post(stream_.get_executor(), [self = Self()] { self->CloseSocket(); });
    }

private:
    std::shared_ptr<Session> Self() { return std::static_pointer_cast<Session>(shared_from_this()); }

    void Begin() {
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            ReadHeader();
        } else {
            beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(30));
            stream_.async_handshake(ssl::stream_base::server, [self = Self()](beast::error_code ec) {
                if (ec) return self->CloseSocket();
                self->ReadHeader();
            });
        }
    }

    void ReadHeader() {
        if (core_->stopped) return CloseSocket();
        parser_.emplace();
        parser_->body_limit(kBodyLimit);
        parser_->header_limit(1u << 16);
        beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
        http::async_read_header(stream_, buffer_, *parser_, [self = Self()](beast::error_code ec, std::size_t) {
            if (ec) return self->CloseSocket();
            self->OnHeader();
        });
    }

    void OnHeader() {
        // libcurl waits for the interim reply before it sends a large body.
        auto expect = parser_->get()[http::field::expect];
        if (EqualsIgnoreCase(std::string_view(expect.data(), expect.size()), "100-continue")) {
            static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
            asio::async_write(stream_, asio::buffer(kContinue), [self = Self()](beast::error_code ec, std::size_t) {
                if (ec) return self->CloseSocket();
                self->ReadBody();
            });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        http::async_read(stream_, buffer_, *parser_, [self = Self()](beast::error_code ec, std::size_t) {
            if (ec) return self->CloseSocket();
            self->Dispatch();
        });
    }

    void Dispatch() {
        beast::get_lowest_layer(stream_).expires_never();
        auto& message = parser_->get();
        Request request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        request.host = std::string(message[http::field::host]);
        for (const auto& field : message)
            request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        request.body = std::move(message.body());
        request.secure = secure_;
        request.connection = number_;
        keepAlive_ = message.keep_alive();
        parser_.reset();

        auto responder = std::make_shared<ResponderImpl>(Self());
        try {
            core_->handler(request, responder);
        } catch (const std::exception& e) {
            responder->Send(Response{500, {{"Content-Type", "text/plain"}}, e.what()});
        }
    }

    void Write(const Response& response, std::size_t bodyBytes) {
        bool closeAfter = false;
        out_ = Serialize(response, keepAlive_, bodyBytes, &closeAfter);
        beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
        asio::async_write(stream_, asio::buffer(out_), [self = Self(), closeAfter](beast::error_code ec, std::size_t) {
            if (ec || closeAfter) return self->Finish(!ec);
            self->ReadHeader();
        });
    }

    // After a complete reply on a closing connection; a TLS peer gets its close_notify.
    void Finish(bool graceful) {
        if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
            if (graceful) {
                beast::get_lowest_layer(stream_).expires_after(std::chrono::seconds(2));
                stream_.async_shutdown([self = Self()](beast::error_code) { self->CloseSocket(); });
                return;
            }
        } else if (graceful) {
            beast::error_code ec;
            stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
        }
        CloseSocket();
    }

    void CloseSocket() {
        beast::error_code ec;
        beast::get_lowest_layer(stream_).socket().close(ec);
    }

    std::shared_ptr<Server::Core> core_;
    Stream stream_;
    bool secure_;
    std::uint64_t number_;
    bool keepAlive_ = true;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string out_;
};

void Accept(const std::shared_ptr<Server::Core>& core, tcp::acceptor& acceptor, bool secure) {
    acceptor.async_accept(asio::make_strand(core->ioc), [core, &acceptor, secure](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            if (core->stopped || ec == asio::error::operation_aborted) return;
        } else {
            beast::error_code ignored;
            socket.set_option(tcp::no_delay(true), ignored);
            std::shared_ptr<Connection> connection;
            if (secure)
                connection = std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(core, true,
                        std::move(socket), core->tls);
            else
                connection = std::make_shared<Session<beast::tcp_stream>>(core, false, std::move(socket));
            core->Track(connection);
            connection->Start();
        }
        if (!core->stopped) Accept(core, acceptor, secure);
    });
}

bool Listen(asio::io_context& ioc, const std::string& address, std::uint16_t port,
            std::optional<tcp::acceptor>& acceptor, std::string* error) {
    beast::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) {
        if (error) *error = "bad bind address " + address;
        return false;
    }
    tcp::endpoint endpoint(ip, port);
    acceptor.emplace(ioc);
    if (!acceptor->open(endpoint.protocol(), ec) && !acceptor->set_option(asio::socket_base::reuse_address(true), ec) &&
        !acceptor->bind(endpoint, ec) && !acceptor->listen(asio::socket_base::max_listen_connections, ec))
        return true;
    if (error) *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + ec.message();
    acceptor.reset();
    return false;
}

}  // namespace

Server::Server(ServerOptions options, Handler handler) : options_(std::move(options)), handler_(std::move(handler)) {}

Server::~Server() { Stop(); }

bool Server::Start(std::string* error) {
    if (core_) return true;
    auto core = std::make_shared<Core>();
    core->handler = handler_;
    try {
        core->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                              ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        core->tls.use_certificate_chain_file(options_.certFile.string());
        core->tls.use_private_key_file(options_.keyFile.string(), ssl::context::pem);
    } catch (const std::exception& e) {
        if (error) *error = std::string("cannot load the certificate: ") + e.what();
        return false;
    }
    if (!Listen(core->ioc, options_.bindAddress, options_.httpsPort, core->httpsAcceptor, error)) return false;
    if (options_.enableHttp && !Listen(core->ioc, options_.bindAddress, options_.httpPort, core->httpAcceptor, error))
        return false;
    Accept(core, *core->httpsAcceptor, true);
    if (core->httpAcceptor) Accept(core, *core->httpAcceptor, false);
    core->work.emplace(core->ioc.get_executor());
    for (int i = 0; i < std::max(1, options_.threads); ++i)
        core->threads.emplace_back([c = core.get()] { c->ioc.run(); });
    core_ = std::move(core);
    return true;
}

std::uint16_t Server::HttpsPort() const {
    return core_ && core_->httpsAcceptor ? core_->httpsAcceptor->local_endpoint().port() : 0;
}

std::uint16_t Server::HttpPort() const {
    return core_ && core_->httpAcceptor ? core_->httpAcceptor->local_endpoint().port() : 0;
}

void Server::Stop() {
    if (!core_) return;
    auto core = std::move(core_);
    asio::post(core->ioc, [c = core.get()] {
        beast::error_code ec;
        if (c->httpsAcceptor) c->httpsAcceptor->close(ec);
        if (c->httpAcceptor) c->httpAcceptor->close(ec);
    });
    std::vector<std::shared_ptr<Connection>> open;
    {
        std::lock_guard lock(core->mutex);
        for (auto& weak : core->connections)
            if (auto connection = weak.lock()) open.push_back(std::move(connection));
        core->connections.clear();
    }
    for (auto& connection : open) connection->Drop();
    open.clear();
    core->stopped = true;
    core->work.reset();
    // Closing cancels every pending operation; a straggler must not hold the process.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!core->ioc.stopped() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    core->ioc.stop();
    for (auto& thread : core->threads)
        if (thread.joinable()) thread.join();
}

}  // namespace kestrin::sim
