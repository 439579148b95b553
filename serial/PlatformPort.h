#pragma once
// The port layer this platform's programs run on: the Win32 communications
// API on Windows, QSerialPort elsewhere.

#if defined(_WIN32)
#include "serial/Win32SerialPort.h"
#else
#include "serial/QtSerialPort.h"
#endif

namespace corvanta {

#if defined(_WIN32)
using PlatformSerialPort = Win32SerialPort;
#else
using PlatformSerialPort = QtSerialPort;
#endif

}  // namespace corvanta
