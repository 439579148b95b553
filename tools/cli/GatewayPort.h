#pragma once
// Ports of the form modbus-tcp://HOST[:PORT] name a Modbus TCP gateway: HOST
// a name, an IPv4 address or an IPv6 address in brackets, PORT 502 unless
// given. The connection is a TCP stream as to a serial server; what differs
// is the framing (the MBAP header) and that the gateway answers for itself.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvanta::cli {

inline constexpr std::string_view kGatewayPortPrefix = "modbus-tcp://";
inline constexpr std::uint16_t kModbusTcpPort = 502;
// The unit ids a unit behind a gateway may have; 0 is the broadcast.
inline constexpr int kLastUnitId = 247;

// The wait for an answer through a gateway unless --timeout gives one: room
// for the gateway's own wait and retries before its exception 0x0B, so that
// the gateway's word ends the wait rather than the tool's (mbusd's defaults,
// a 500 ms wait, 3 retries and 100 ms pauses, take some 2.4 s).
inline constexpr std::chrono::milliseconds kGatewayTimeout{3000};

bool IsGatewayPort(std::string_view port);
// The connection of a gateway port, as tcp://HOST:PORT; nothing when port is
// not of the form or its PORT is not 1 to 65535.
std::optional<std::string> GatewayConnection(std::string_view port);

}  // namespace corvanta::cli
