#pragma once
// Which device a port number stands for.

#include <cstdint>
#include <functional>
#include <string>

namespace corvanta {

// Empty when the number stands for no device.
using PortMapper = std::function<std::string(std::int16_t number)>;

// Windows: COMn. Linux and other Unix: COM1-8 are /dev/ttyUSB0-7, COM9-12
// /dev/ttyACM0-3, COM13-20 /dev/ttyS0-7, COM21 upward /dev/ttyUSB8 upward.
std::string DefaultDeviceForPort(std::int16_t number);

}  // namespace corvanta
