// The module that carries the port on a TCP connection (see TcpPortModule.h).

#include "tools/cli/TcpPortModule.h"

#include <QtGlobal>

#include <chrono>

#include "serial/TcpSerialPort.h"

extern "C" Q_DECL_EXPORT corvanta::SerialPort* corvanta_new_tcp_port(std::int64_t connectTimeoutMs)
{
    return new corvanta::TcpSerialPort(std::chrono::milliseconds(connectTimeoutMs));
}

namespace {

// The loader calls it through this type: it must fit.
[[maybe_unused]] constexpr corvanta::TcpPortFactory kFactory = &corvanta_new_tcp_port;

}  // namespace
