/*
 * Computes a device name from a port number by arithmetic alone, without checking that the device
 * exists.
 */
#include "serial/PortMapping.h"

namespace corvanta {

std::string DefaultDeviceForPort(std::int16_t number)
{
    if (number < 1) {
        return {};
    }
#if defined(_WIN32)
    return "COM" + std::to_string(number);
#else
    if (number <= 8) {
        return "/dev/ttyUSB" + std::to_string(number - 1);
    }
    if (number <= 12) {
        return "/dev/ttyACM" + std::to_string(number - 9);
    }
    if (number <= 20) {
        return "/dev/ttyS" + std::to_string(number - 13);
    }
    // Resumes after ttyUSB7, which number 8 took: 21 gives 8, 22 gives 9.
    return "/dev/ttyUSB" + std::to_string(number - 21 + 8);
#endif
}

}  // namespace corvanta
