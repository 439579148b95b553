#pragma once
// The SerialPort operations on a TCP connection to a transparent serial
// server (an RS-485 to Ethernet converter, ser2net in raw mode): the frames
// go over the stream as they are, and the server's serial side owns the line
// settings.

#include <QObject>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <string>

#include "serial/PortLife.h"
#include "serial/SerialPort.h"
#include "serial/TcpAddress.h"

namespace corvanta {

class TcpSerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    // connectTimeout bounds an opening, the host's name lookup included.
    explicit TcpSerialPort(std::chrono::milliseconds connectTimeout = std::chrono::seconds(3),
                           QObject* parent = nullptr);
    ~TcpSerialPort() override;

    // Asking a server means connecting to it, which nothing waits for: a
    // probe says only whether device names a server (tcp://HOST:PORT).
    PortError Probe(const std::string& device) override;
    // A connection is never waited for: StartOpen makes it, and Open refuses.
    PortError Open(const std::string& device, const LineSettings& settings) override;
    // device: tcp://HOST:PORT. settings are not used: the server's serial
    // side has its own. The result always comes from the event loop.
    void StartOpen(const std::string& device, const LineSettings& settings, OpenDone done) override;
    bool Close() override;
    bool IsOpen() const override;
    void DiscardInput() override;
    // Does nothing: bytes handed to the stream cannot be called back, and
    // dropping only the part Qt still holds would cut a frame in two. A frame
    // is written whole and leaves at once.
    void DiscardOutput() override;
    PortError Write(std::span<const std::uint8_t> bytes) override;
    std::vector<std::uint8_t> ReadAll() override;
    void SetEvents(PortEvents* events) override;

private:
    // Ends the opening in progress with error.
    void Conclude(PortError error);
    // Hands an opening's result to done from the event loop, unless a Close comes first.
    void Report(OpenDone done, PortError error);
    void OnBroken();

    std::chrono::milliseconds connectTimeout_;
    QTcpSocket socket_;
    // Bounds the opening in progress.
    QTimer connectTimer_;
    OpenDone opened_;
    // Open from a successful opening to Close, even once the connection dropped,
    // as a serial port stays open after its adapter is pulled.
    bool open_ = false;
    // An opening is in progress: errors raised meanwhile are its result, not a failure.
    bool opening_ = false;
    // Counts openings begun and closes, so that an opening's result queued
    // before a Close is ignored.
    std::uint64_t attempts_ = 0;
    // Closed once its failure is reported, as the serial port is.
    PortLife life_{*this, *this, PortLife::AfterFailure::Close};
};

}  // namespace corvanta
