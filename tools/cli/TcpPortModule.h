#pragma once
// The port on a TCP connection comes in a module of its own, which the
// command line loads the first time a tcp:// or modbus-tcp:// port is asked
// for: a run on a serial port never loads Qt Network and the libraries
// under it.

#include <cstdint>

namespace corvanta {

class SerialPort;

// What the module exports: a new port whose connections are bounded by the
// timeout, for the caller to own.
using TcpPortFactory = SerialPort* (*)(std::int64_t connectTimeoutMs);
inline constexpr const char* kTcpPortFactoryName = "corvanta_new_tcp_port";

}  // namespace corvanta
