// SPDX-License-Identifier: GPL-3.0-or-later
// The names of ports behind the network: "tcp://HOST:PORT" (raw TCP, the
// gateway's line settings) and "rfc2217://HOST:PORT" (telnet with the COM
// port control option). HOST is a name, an IPv4 address or an IPv6 address
// in brackets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brevikon {

enum class NetKind { Tcp, Rfc2217 };

struct NetAddress {
    NetKind kind = NetKind::Tcp;
    std::string host;  // without the brackets of an IPv6 address
    std::uint16_t port = 0;
    // "HOST:PORT" as messages name it ("[::1]:7000" for IPv6).
    std::string HostPort() const;
};

// Whether `name` names a network port: it begins with "tcp://" or
// "rfc2217://" (in any case). Such a name is never a local device.
bool IsNetworkPortName(std::string_view name);

// The address a network port name stands for; nothing, with `problem` set
// to what is wrong ("the port number must be 1 to 65535, not 0"), when the
// name is malformed or not a network name at all.
std::optional<NetAddress> ParseNetworkPortName(std::string_view name, std::string& problem);

// What is wrong with naming the port `name` on a command line with RS-485
// direction control switched on or off (`rs485`): a malformed network name,
// or direction control asked of a gateway, which switches it itself. Nothing
// for a local device or a sound network name.
std::optional<std::string> NetworkPortUsageProblem(std::string_view name, bool rs485);

}  // namespace brevikon
