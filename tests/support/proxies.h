#pragma once

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Tiny proxies on 127.0.0.1 (ephemeral ports) that tests route the client through. Each records
// what clients asked it for, so a test can prove that a request really passed through it.

// An HTTP proxy: CONNECT tunnels and absolute-URI requests (forwarded with "Connection: close").
class HttpProxy {
  public:
    HttpProxy();
    ~HttpProxy();
    HttpProxy(const HttpProxy&) = delete;
    HttpProxy& operator=(const HttpProxy&) = delete;

    std::string url() const;  // "http://127.0.0.1:PORT"
    // One entry per request: "CONNECT host:port" or "GET http://host:port/path".
    std::vector<std::string> seen() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

// A SOCKS5 proxy without authentication, CONNECT only.
class Socks5Proxy {
  public:
    Socks5Proxy();
    ~Socks5Proxy();
    Socks5Proxy(const Socks5Proxy&) = delete;
    Socks5Proxy& operator=(const Socks5Proxy&) = delete;

    std::string url() const;  // "socks5://127.0.0.1:PORT"
    // One entry per connection, the target as the client named it: "name:port" when it sent a
    // host name (resolved here, at the proxy), "a.b.c.d:port" when it sent an address.
    std::vector<std::string> seen() const;

    struct Impl;

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace testsupport
