#pragma once

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/utils/files/sockets.h"
#include "app/utils/remote/address.h"
#include "tests/support/temp_env.h"

// An image server for the download tests: real HTTP on an ephemeral port, with the answers the
// downloader has to tell apart, and a record of every path it was asked for.
namespace remotetest {

inline std::string pngBytes(size_t size = 64) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b.resize(std::max<size_t>(size, 8), 'p');
    return b;
}

inline std::string jpegBytes() {
    std::string b = "\xFF\xD8\xFF\xE0";
    b.resize(100, 'j');
    return b;
}

// A bot-protection page of about `size` bytes: a doctype, a script and padding.
inline std::string challengePage(size_t size) {
    std::string page = "<!doctype html><html><head><script>location.reload()</script></head><body>";
    page.resize(size - 14, ' ');
    return page + "</body></html>";
}

// A gzip stream made piece by piece, for answers that are compressed as they are sent.
class GzipStream {
  public:
    GzipStream() { deflateInit2(&z_, 1, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY); }
    ~GzipStream() { deflateEnd(&z_); }
    GzipStream(const GzipStream&) = delete;
    GzipStream& operator=(const GzipStream&) = delete;

    // The compressed bytes that `in` adds; `flush` as zlib takes it.
    std::string push(std::string_view in, int flush) {
        z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
        z_.avail_in = static_cast<uInt>(in.size());
        std::string out;
        char buffer[16384];
        do {
            z_.next_out = reinterpret_cast<Bytef*>(buffer);
            z_.avail_out = sizeof buffer;
            deflate(&z_, flush);
            out.append(buffer, sizeof buffer - z_.avail_out);
        } while (z_.avail_out == 0);
        return out;
    }

  private:
    z_stream z_{};
};

class ImageServer {
  public:
    // Listens on `host` (an address of this machine) at an ephemeral port; `prepare` runs first on
    // the serving thread (to enter another network namespace, for instance).
    explicit ImageServer(std::string host = "127.0.0.1", std::function<bool()> prepare = {}) : host_(host) {
        routes();
        std::promise<int> bound;
        auto ready = bound.get_future();
        thread_ = std::thread([this, host = std::move(host), prepare = std::move(prepare), &bound] {
            if (prepare && !prepare()) {
                bound.set_value(-1);
                return;
            }
            server_.set_tcp_nodelay(true);
            const int port = server_.bind_to_any_port(host);
            bound.set_value(port);
            if (port > 0) server_.listen_after_bind();
        });
        port_ = ready.get();
        // stop() only ends a server whose accept loop has begun; a test that makes no request may
        // end at once.
        while (port_ > 0 && !server_.is_running())
            std::this_thread::yield();
    }

    ~ImageServer() {
        releaseSlow();
        server_.stop();
        thread_.join();
    }
    ImageServer(const ImageServer&) = delete;
    ImageServer& operator=(const ImageServer&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    std::string url(const std::string& path) const {
        return "http://" + host_ + ":" + std::to_string(port_) + path;
    }

    std::vector<std::string> seen() const {
        std::lock_guard lock(mu_);
        return seen_;
    }
    std::vector<std::string> referers() const {
        std::lock_guard lock(mu_);
        return referers_;
    }

    // Blocks until `count` requests for "/slow" have arrived.
    void awaitSlowRequests(int count) {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return slowArrived_ >= count; });
    }
    // Lets the "/slow" answers finish (the destructor does it too).
    void releaseSlow() {
        std::lock_guard lock(mu_);
        slowReleased_ = true;
        cv_.notify_all();
    }

  private:
    void record(const httplib::Request& req) {
        std::lock_guard lock(mu_);
        seen_.push_back(req.path);
        referers_.push_back(req.get_header_value("Referer"));
    }

    void routes() {
        server_.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
            record(req);
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_.Get("/img.png", [](const auto&, auto& res) { res.set_content(pngBytes(), "image/png"); });
        server_.Get("/photo.php", [](const auto&, auto& res) { res.set_content(pngBytes(), "image/png"); });
        server_.Get("/", [](const auto&, auto& res) { res.set_content(jpegBytes(), "image/jpeg"); });
        server_.Get("/text.txt",
                    [](const auto&, auto& res) { res.set_content("just words here", "text/plain"); });
        server_.Get(R"(/redirect/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            const int left = std::stoi(req.matches[1]);
            res.set_redirect(left <= 1 ? "/img.png" : "/redirect/" + std::to_string(left - 1));
        });
        server_.Get("/to", [](const httplib::Request& req, httplib::Response& res) {
            res.set_redirect(req.get_param_value("url"));
        });
        server_.Get(R"(/status/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.status = std::stoi(req.matches[1]);
            res.set_content(std::string(100'000, 'x'), "text/html");
        });
        server_.Get(R"(/size/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(pngBytes(std::stoul(req.matches[1])), "image/png");
        });
        server_.Get(R"(/waf/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(challengePage(std::stoul(req.matches[1])), "text/html; charset=utf-8");
        });
        // A PNG that never ends.
        server_.Get("/endless", [](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [](size_t offset, httplib::DataSink& sink) {
                static const std::string kMore(64 * 1024, 'p');
                const std::string piece = offset == 0 ? pngBytes() : kMore;
                return sink.write(piece.data(), piece.size());
            });
        });
        // Compressed answers: "image" a PNG, "bomb" a PNG followed by zeros without end (a few hundred
        // bytes on the wire per megabyte decoded), "hollow" a PNG's first bytes followed by empty
        // blocks without end (bytes on the wire that decode to nothing).
        server_.Get(R"(/gzip/(image|bomb|hollow))", [](const httplib::Request& req, httplib::Response& res) {
            res.set_header("Content-Encoding", "gzip");
            auto gzip = std::make_shared<GzipStream>();
            res.set_chunked_content_provider("image/png", [gzip, kind = std::string(req.matches[1])](
                                                              size_t offset, httplib::DataSink& sink) {
                static const std::string kZeros(1024 * 1024, '\0');
                static const std::string kEmptyBlocks = [] {
                    std::string blocks;
                    for (int i = 0; i < 13'000; ++i)
                        blocks.append("\0\0\0\xff\xff", 5);
                    return blocks;
                }();
                std::string piece;
                if (offset == 0) {
                    piece = gzip->push(pngBytes(), kind == "image" ? Z_FINISH : Z_SYNC_FLUSH);
                } else if (kind == "image") {
                    sink.done();
                    return true;
                } else {
                    piece = kind == "bomb" ? gzip->push(kZeros, Z_NO_FLUSH) : kEmptyBlocks;
                }
                return piece.empty() || sink.write(piece.data(), piece.size());
            });
        });
        server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
            res.set_chunked_content_provider("image/png", [this](size_t, httplib::DataSink& sink) {
                sink.write("\x89PNG", 4);
                std::unique_lock lock(mu_);
                ++slowArrived_;
                cv_.notify_all();
                cv_.wait(lock, [&] { return slowReleased_; });
                sink.done();
                return true;
            });
        });
    }

    std::string host_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = -1;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> seen_;      // guarded by mu_
    std::vector<std::string> referers_;  // guarded by mu_
    int slowArrived_ = 0;                // guarded by mu_
    bool slowReleased_ = false;          // guarded by mu_
};

// Admits the named hosts, and connections only to the test server's own port on loopback.
inline utils::AddressPolicy onlyServer(int port, std::vector<std::string> hosts = {"127.0.0.1"}) {
    return utils::AddressPolicy{
        .refusesHost = [hosts](std::string_view h) { return std::ranges::find(hosts, h) == hosts.end(); },
        .refusesAddress =
            [port](const sockaddr* a) {
                if (a->sa_family != AF_INET) return true;
                sockaddr_in in{};
                std::memcpy(&in, a, sizeof in);
                return ntohl(in.sin_addr.s_addr) != INADDR_LOOPBACK || ntohs(in.sin_port) != port;
            },
    };
}

// No proxy from the machine's environment.
inline void clearProxyVariables(testsupport::ScopedEnv& env) {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY",
                             "all_proxy", "ALL_PROXY"}) {
        env.set(name, std::nullopt);
    }
}

}  // namespace remotetest
