/*
 * Recognises gateway ports by their prefix and rewrites them as plain TCP connections with the
 * default port filled in, leaving the final check to ParseTcpPort.
 */
#include "tools/cli/GatewayPort.h"

#include "serial/TcpAddress.h"

namespace corvanta::cli {

bool IsGatewayPort(std::string_view port)
{
    return port.starts_with(kGatewayPortPrefix);
}

std::optional<std::string> GatewayConnection(std::string_view port)
{
    if (!IsGatewayPort(port)) {
        return std::nullopt;
    }
    std::string rest(port.substr(kGatewayPortPrefix.size()));
    // A port is given after the host, or after an IPv6 address's bracket.
    const bool bracketed = rest.starts_with('[');
    const bool portGiven = bracketed ? rest.find("]:") != std::string::npos : rest.find(':') != std::string::npos;
    if (!portGiven) {
        rest += ":" + std::to_string(kModbusTcpPort);
    }
    const std::string connection = std::string(kTcpPortPrefix) + rest;
    return ParseTcpPort(connection) ? std::optional(connection) : std::nullopt;
}

}  // namespace corvanta::cli
