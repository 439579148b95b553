#pragma once
// The SerialPort operations on QSerialPort, where there are the device marks
// of Unix (Windows has its own port layer): raw 8-bit, exclusive,
// notifications on the thread that owns it.

#include <QObject>
#include <QSerialPort>

#include <cstdint>
#include <string>
#include <string_view>

#include "serial/DeviceMarks.h"
#include "serial/PortLife.h"
#include "serial/SerialPort.h"

namespace corvanta {

class QtSerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    // lockDirectories: where lock files are looked for and written.
    explicit QtSerialPort(LockDirectories lockDirectories = DefaultLockDirectories(), QObject* parent = nullptr);
    ~QtSerialPort() override;

    PortError Probe(const std::string& device) override;
    PortError Open(const std::string& device, const LineSettings& settings) override;
    bool Close() override;
    bool IsOpen() const override;
    void DiscardInput() override;
    void DiscardOutput() override;
    PortError Write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReadAll() override;
    void SetEvents(PortEvents* events) override;
    bool SetRequestToSend(bool on) override;

protected:
    // Between the look at the device and Qt's opening of it, the moment at
    // which another opener may take it; a test takes it there.
    virtual void BetweenLookAndOpening() {}

private:
    PortError OpenDevice(const std::string& device, const LineSettings& settings);
    PortError ErrorOfFailedOpen(const std::string& device, QSerialPort::SerialPortError error) const;
    bool TakeLockFile();
    void OnError(QSerialPort::SerialPortError error);

    LockDirectories lockDirectories_;
    LockFileMark lockFile_;
    QSerialPort port_;
    std::string device_;
    bool requestToSend_ = true;
    // Closed once its failure is reported: left open, a dead pseudo-terminal
    // keeps Qt reporting errors in a busy loop.
    PortLife life_{*this, *this, PortLife::AfterFailure::Close};
};

}  // namespace corvanta
