#pragma once
// The SerialPort operations on QSerialPort: raw 8-bit, exclusive, notifications
// on the thread that owns it.

#include <QObject>
#include <QSerialPort>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/DeviceMarks.h"
#include "serial/PortMapping.h"
#include "serial/SerialPort.h"

namespace corvanta {

// A settings string such as "115200,n,8,1": baud, parity n/e/o, data bits
// 5 to 8, stop bits 1, 1.5 or 2.
struct LineSettings {
    qint32 baudRate = 115200;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
};
std::optional<LineSettings> ParseLineSettings(std::string_view settings);

class QtSerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    // lockDirectories: where lock files are looked for and written (Unix).
    explicit QtSerialPort(PortMapper mapper = DefaultDeviceForPort,
                          LockDirectories lockDirectories = DefaultLockDirectories(), QObject* parent = nullptr);
    ~QtSerialPort() override;

    bool SelectPort(std::int16_t number) override;
    bool IsAvailable() override;
    bool SetSettings(std::string_view settings) override;
    bool Open() override;
    bool Close() override;
    bool IsOpen() const override;
    void DiscardInput() override;
    void DiscardOutput() override;
    bool Write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReadAll() override;
    void SetHandlers(Handler onReceived, Handler onFailed) override;

private:
    bool OpenSelected();
    bool TakeLockFile();
    void OnError(QSerialPort::SerialPortError error);
    void ReportFailure(std::uint64_t opening);

    PortMapper mapper_;
    LockDirectories lockDirectories_;
    LockFileMark lockFile_;
    QSerialPort port_;
    Handler onReceived_;
    Handler onFailed_;
    std::string device_;
    LineSettings settings_;
    // Errors raised while opening are the opening's result, not a failure.
    bool opening_ = false;
    // The failure of the current opening has been reported.
    bool failed_ = false;
    // Counts openings, so a failure queued for an earlier one is ignored.
    std::uint64_t openings_ = 0;
};

}  // namespace corvanta
