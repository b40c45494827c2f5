// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net_name.h"

#include <algorithm>
#include <cctype>

#include "link/rx_line.h"

namespace brevikon {

namespace {

// Only the text is lowered, so the prefix must be given in lower case. The cast is needed because
// std::tolower is undefined for negative char values.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

constexpr std::string_view kTcp = "tcp://";
constexpr std::string_view kRfc2217 = "rfc2217://";

// Letters, digits, '-', '.' and '_' (some local names have one): nothing a
// resolver could read as anything but a name.
bool HostNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// An IPv6 address as text: hexadecimal digits, ':' and '.' (an IPv4 tail),
// at most 45 of them, then perhaps '%' and a zone (an interface's name or
// number).
bool Ipv6Text(std::string_view host) {
    // "fe80::1%eth0" splits into "fe80::1" and "eth0". Without a '%', find gives npos and substr
    // takes the whole text.
    const std::size_t percent = host.find('%');
    const std::string_view address = host.substr(0, percent);
    // The colon is required, so an IPv4 address in brackets is refused. Only characters and length
    // are checked, not how the groups are arranged.
    if (address.empty() || address.size() > 45 || address.find(':') == std::string_view::npos) return false;
    if (!std::all_of(address.begin(), address.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.';
        }))
        return false;
    if (percent == std::string_view::npos) return true;
    const std::string_view zone = host.substr(percent + 1);
    // A '%' with nothing after it is refused, and so is a second '%', which HostNameChar does not
    // allow.
    return !zone.empty() && zone.size() <= 64 && std::all_of(zone.begin(), zone.end(), HostNameChar);
}

// A piece of the name quoted in a message: controls bracketed, and not
// more than a line's worth of a huge one.
std::string Quoted(std::string_view text) {
    // The limit counts bytes of the raw text, before controls are bracketed, so the quoted piece
    // can come out longer than 60.
    constexpr std::size_t kMax = 60;
    const bool cut = text.size() > kMax;
    return "\"" + BracketControls(text.substr(0, kMax)) + (cut ? "...\"" : "\"");
}

}  // namespace

// The host is kept without brackets, and a colon in it marks IPv6, since the parser lets no other
// host contain one. Host "::1" with port 23 gives "[::1]:23", which the parser reads back after a
// scheme.
std::string NetAddress::HostPort() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsNetworkPortName(std::string_view name) {
    return StartsWithNoCase(name, kTcp) || StartsWithNoCase(name, kRfc2217);
}

// Takes the scheme off, splits the rest into host and port, then checks the port the same way for
// both host forms. Each refusal sets problem and returns nothing; on success problem is left as
// the caller passed it.
std::optional<NetAddress> ParseNetworkPortName(std::string_view name, std::string& problem) {
    NetAddress out;
    std::string_view rest;
    if (StartsWithNoCase(name, kTcp)) {
        out.kind = NetKind::Tcp;
        rest = name.substr(kTcp.size());
    } else if (StartsWithNoCase(name, kRfc2217)) {
        out.kind = NetKind::Rfc2217;
        rest = name.substr(kRfc2217.size());
    } else {
        problem = "a network port begins with tcp:// or rfc2217://";
        return std::nullopt;
    }
    // One trailing slash, as in a URL, is harmless.
    if (rest.ends_with('/')) rest.remove_suffix(1);

    // Both are views into name; the host is copied only once everything has passed.
    std::string_view host, port;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos) {
            problem = "an IPv6 address in brackets lacks its ']'";
            return std::nullopt;
        }
        // In "[::1]:23" the ']' is at 4, so 3 characters from 1 on give "::1".
        host = rest.substr(1, close - 1);
        const std::string_view after = rest.substr(close + 1);
        if (!after.starts_with(':')) {
            problem = "the address needs its port number: [ADDRESS]:PORT";
            return std::nullopt;
        }
        port = after.substr(1);
        if (!Ipv6Text(host)) {
            problem = Quoted(host) + " is not an IPv6 address";
            return std::nullopt;
        }
    } else {
        // The last colon is taken, so a bare "::1:23" splits into "::1" and "23". The colon left
        // in the host then shows it to be IPv6 without brackets, which gets its own message before
        // the general character check.
        const std::size_t colon = rest.rfind(':');
        if (colon == std::string_view::npos) {
            problem = "the address needs its port number: HOST:PORT";
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        port = rest.substr(colon + 1);
        if (host.find(':') != std::string_view::npos) {
            problem = "an IPv6 address goes in brackets: [ADDRESS]:PORT";
            return std::nullopt;
        }
        if (host.empty()) {
            problem = "the host is missing: HOST:PORT";
            return std::nullopt;
        }
        // 253 characters is the longest a domain name can be in text form.
        if (host.size() > 253 || !std::all_of(host.begin(), host.end(), HostNameChar) || host.starts_with('-')) {
            problem = "the host must be a name or an address, of letters, digits, '-' and '.'";
            return std::nullopt;
        }
    }
    // A URL's path, query or user has no meaning for a gateway.
    if (const std::size_t slash = port.find_first_of("/?#"); slash != std::string_view::npos) {
        problem = "a network port's name ends at its port number; " + Quoted(port.substr(slash)) + " follows it";
        return std::nullopt;
    }
    // At most five digits, and nothing else, means std::stol below cannot throw, as 99999 is the
    // largest it can meet. Leading zeros count towards the five: "00023" is port 23, "000023" is
    // refused.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        problem = "the port number must be 1 to 65535";
        return std::nullopt;
    }
    const long number = std::stol(std::string(port));
    if (number < 1 || number > 65535) {
        problem = "the port number must be 1 to 65535, not " + std::string(port);
        return std::nullopt;
    }
    out.host = std::string(host);
    // The range check above makes this narrowing lossless.
    out.port = static_cast<std::uint16_t>(number);
    return out;
}

// Returns the reason a name cannot be used, or nothing if there is none. A name without a network
// scheme is not judged here, whatever rs485 says. A fault in the name is reported before the
// RS-485 conflict.
std::optional<std::string> NetworkPortUsageProblem(std::string_view name, bool rs485) {
    if (!IsNetworkPortName(name)) return std::nullopt;
    std::string problem;
    if (!ParseNetworkPortName(name, problem)) return problem;
    if (rs485) return std::string("--rs485 is for local ports: a gateway switches the line's direction itself");
    return std::nullopt;
}

}  // namespace brevikon
