#include "serial/QtSerialPort.h"

namespace corvanta {

QtSerialPort::QtSerialPort(PortMapper mapper, QObject* parent) : QObject(parent), mapper_(std::move(mapper)) {}
QtSerialPort::~QtSerialPort() = default;

bool QtSerialPort::SelectPort(std::int16_t) { return false; }
bool QtSerialPort::SetSettings(std::string_view) { return false; }
bool QtSerialPort::Open() { return false; }
bool QtSerialPort::Close() { return false; }
bool QtSerialPort::IsOpen() const { return false; }
void QtSerialPort::DiscardInput() {}
void QtSerialPort::DiscardOutput() {}
bool QtSerialPort::Write(std::span<const std::uint8_t>) { return false; }
std::vector<std::uint8_t> QtSerialPort::ReadAll() { return {}; }
void QtSerialPort::SetHandlers(Handler onReceived, Handler onFailed)
{
    onReceived_ = std::move(onReceived);
    onFailed_ = std::move(onFailed);
}

}  // namespace corvanta
