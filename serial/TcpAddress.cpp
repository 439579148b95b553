#include "serial/TcpAddress.h"

#include <algorithm>
#include <cctype>

namespace corvanta {

namespace {

// Refuses signs and leading blanks, which std::stoi would accept.
bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsTcpPort(std::string_view port)
{
    return port.starts_with(kTcpPortPrefix);
}

std::optional<TcpAddress> ParseTcpPort(std::string_view port)
{
    if (!IsTcpPort(port)) {
        return std::nullopt;
    }
    std::string_view rest = port.substr(kTcpPortPrefix.size());
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        // [::1]:502 gives the host ::1 and leaves 502.
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 2);
    } else {
        // The first colon splits, so fe80::1:502 without brackets leaves :1:502, which IsDigits
        // refuses below.
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
        // An IPv6 address needs its brackets, or its last part would pass for the port.
        if (host.find_first_of("[]") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    const bool hostOk = !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return c == '/' || std::isspace(static_cast<unsigned char>(c)) != 0;
    });
    // At most five digits keep std::stoi within int; 00502 passes as 502.
    if (!hostOk || !IsDigits(rest) || rest.size() > 5) {
        return std::nullopt;
    }
    const int number = std::stoi(std::string(rest));
    if (number < 1 || number > 65535) {
        return std::nullopt;
    }
    return TcpAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

}  // namespace corvanta
