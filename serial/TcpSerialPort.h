#pragma once
// The SerialPort operations on a TCP connection to a transparent serial
// server (an RS-485 to Ethernet converter, ser2net in raw mode): the frames
// go over the stream as they are, and the server's serial side owns the line
// settings.

#include <QObject>
#include <QTcpSocket>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "serial/PortLife.h"
#include "serial/SerialPort.h"

namespace corvanta {

// Ports of this form name a serial server: tcp://HOST:PORT, HOST a name, an
// IPv4 address or an IPv6 address in brackets.
inline constexpr std::string_view kTcpPortPrefix = "tcp://";

struct TcpAddress {
    std::string host;  // without brackets
    std::uint16_t port = 0;
};

bool IsTcpPort(std::string_view port);
// The host and port of tcp://HOST:PORT; nullopt when it is not of that form
// or the port is not 1 to 65535.
std::optional<TcpAddress> ParseTcpPort(std::string_view port);

class TcpSerialPort : public QObject, public SerialPort {
    Q_OBJECT
public:
    // connectTimeout bounds Open, the host's name lookup included.
    explicit TcpSerialPort(std::chrono::milliseconds connectTimeout = std::chrono::seconds(3),
                           QObject* parent = nullptr);
    ~TcpSerialPort() override;

    // Connects and disconnects at once, within a fifth of the connect
    // timeout: a server has no other way to be asked, and it sees the
    // connection (ser2net opens its serial device for it).
    PortError Probe(const std::string& device) override;
    // device: tcp://HOST:PORT. settings are not used: the server's serial
    // side has its own.
    PortError Open(const std::string& device, const LineSettings& settings) override;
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
    PortError Connect(const std::string& device, std::chrono::milliseconds timeout);
    void OnBroken();

    std::chrono::milliseconds connectTimeout_;
    QTcpSocket socket_;
    // Open from a successful Open to Close, even once the connection dropped,
    // as a serial port stays open after its adapter is pulled.
    bool open_ = false;
    // Closed once its failure is reported, as the serial port is.
    PortLife life_{*this, *this, PortLife::AfterFailure::Close};
};

}  // namespace corvanta
