#pragma once
// How a port names a serial server on the network: tcp://HOST:PORT. Apart
// from the port that connects to it, so that a program tells such a port
// without loading the network layer.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta {

// Ports of this form name a serial server: tcp://HOST:PORT, HOST a name, an
// IPv4 address or an IPv6 address in brackets.
inline constexpr std::string_view kTcpPortPrefix = "tcp://";

struct TcpAddress {
    std::string host;  // without brackets
    std::uint16_t port = 0;
};

bool IsTcpPort(std::string_view port);
// The host and port of tcp://HOST:PORT; nullopt when it is not of that form
// or the port is not 1 to 65535.
std::optional<TcpAddress> ParseTcpPort(std::string_view port);

}  // namespace corvanta
