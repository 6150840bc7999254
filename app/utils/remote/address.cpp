#include "app/utils/remote/address.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "app/utils/files/sockets.h"
#include "app/utils/remote/text.h"

namespace utils {
namespace {

bool blockedIPv4(const std::array<uint8_t, 4>& a) {
    if (a[0] == 127) return true;                             // loopback
    if (a[0] == 10) return true;                              // private
    if (a[0] == 172 && (a[1] & 0xF0) == 16) return true;      // private
    if (a[0] == 192 && a[1] == 168) return true;              // private
    if (a[0] == 169 && a[1] == 254) return true;              // link-local, metadata service
    if ((a[0] & 0xF0) == 224) return true;                    // multicast
    return a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0;  // unspecified
}

bool blockedIPv6(const in6_addr& addr) {
    const uint8_t* b = addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&addr)) return blockedIPv4({b[12], b[13], b[14], b[15]});
    if (IN6_IS_ADDR_LOOPBACK(&addr) || IN6_IS_ADDR_UNSPECIFIED(&addr)) return true;
    if ((b[0] & 0xFE) == 0xFC) return true;                  // unique local fc00::/7
    if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return true;  // link-local fe80::/10
    return b[0] == 0xFF;                                     // multicast
}

// "[::1]:8080" -> "::1", "example.com:80" -> "example.com"; lower case, white space trimmed.
std::string bareHost(std::string_view host) {
    std::string h = asciiLower(trimUnicodeSpace(host));
    if (h.starts_with('[')) {
        const size_t close = h.find(']');
        return close == std::string::npos ? h.substr(1) : h.substr(1, close - 1);
    }
    if (const size_t colon = h.find(':'); colon != std::string::npos && h.find(':', colon + 1) == h.npos) {
        h.resize(colon);
    }
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    return h;
}

bool isLocalhostName(std::string_view host) {
    return host == "localhost" || host.ends_with(".localhost");
}

using AddrInfoPtr = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Refused unless the name resolves, and resolves only to addresses that are allowed.
bool resolvesToBlocked(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &raw) != 0 || raw == nullptr) return true;
    const AddrInfoPtr list(raw, freeaddrinfo);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        if (isBlockedRemoteAddress(ai->ai_addr)) return true;
    }
    return false;
}

}  // namespace

bool isBlockedRemoteIP(std::string_view ip) {
    const std::string text(ip);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &v4, 4);
        return blockedIPv4(bytes);
    }
    in6_addr v6{};
    return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && blockedIPv6(v6);
}

bool isBlockedRemoteAddress(const sockaddr* address) {
    if (address == nullptr) return true;
    if (address->sa_family == AF_INET) {
        sockaddr_in in{};
        std::memcpy(&in, address, sizeof in);
        std::array<uint8_t, 4> bytes{};
        std::memcpy(bytes.data(), &in.sin_addr, 4);
        return blockedIPv4(bytes);
    }
    if (address->sa_family == AF_INET6) {
        sockaddr_in6 in6{};
        std::memcpy(&in6, address, sizeof in6);
        return blockedIPv6(in6.sin6_addr);
    }
    return true;
}

bool isBlockedRemoteHost(std::string_view host) {
    const std::string h = bareHost(host);
    if (h.empty() || isLocalhostName(h)) return true;
    in_addr v4{};
    in6_addr v6{};
    if (inet_pton(AF_INET, h.c_str(), &v4) == 1 || inet_pton(AF_INET6, h.c_str(), &v6) == 1) {
        return isBlockedRemoteIP(h);
    }
    return resolvesToBlocked(h);
}

AddressPolicy ProductionAddressPolicy() {
    return AddressPolicy{
        .refusesHost = [](std::string_view host) { return isBlockedRemoteHost(host); },
        .refusesAddress = [](const sockaddr* address) { return isBlockedRemoteAddress(address); },
    };
}

}  // namespace utils
