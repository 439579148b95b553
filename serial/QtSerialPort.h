#pragma once
// The SerialPort operations on QSerialPort: raw 8-bit, exclusive, notifications
// on the thread that owns it.

#include <QObject>
#include <QSerialPort>

#include "serial/PortMapping.h"
#include "serial/SerialPort.h"

namespace corvanta {

class QtSerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    explicit QtSerialPort(PortMapper mapper = DefaultDeviceForPort, QObject* parent = nullptr);
    ~QtSerialPort() override;

    bool SelectPort(std::int16_t number) override;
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
    PortMapper mapper_;
    QSerialPort port_;
    Handler onReceived_;
    Handler onFailed_;
};

}  // namespace corvanta
