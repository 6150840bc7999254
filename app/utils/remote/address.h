#pragma once

#include <functional>
#include <string_view>

// Which machines a download of a pasted address may reach. The addresses come from text that
// anyone could have written, so the machine itself, private networks, link-local (the cloud
// metadata service 169.254.169.254) and multicast addresses are refused.
struct sockaddr;

namespace utils {

// Whether the host of an address (a port and IPv6 brackets are ignored, case too) is refused:
// empty, "localhost" or a name under ".localhost", a refused IP literal, or a name that does not
// resolve or resolves to any refused address.
bool isBlockedRemoteHost(std::string_view host);
// Whether an IP literal is loopback, private (10/8, 172.16/12, 192.168/16, fc00::/7), link-local,
// multicast or unspecified; IPv4 written in IPv6 form is judged as IPv4. Not a literal: false.
bool isBlockedRemoteIP(std::string_view ip);
// The same for a resolved socket address; a family other than IPv4 and IPv6 is refused.
bool isBlockedRemoteAddress(const sockaddr* address);

// The two checks a download applies: to every host it is about to ask for (the first address
// and each redirect target, before any request), and to every address it connects to (after
// resolution, so a name that changes its answer between the two cannot slip through).
struct AddressPolicy {
    std::function<bool(std::string_view host)> refusesHost;
    std::function<bool(const sockaddr* address)> refusesAddress;
};

// The rules above. The only policy the client itself ever uses; tests pass their own.
AddressPolicy ProductionAddressPolicy();

}  // namespace utils
