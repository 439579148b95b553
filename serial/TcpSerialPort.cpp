#include "serial/TcpSerialPort.h"

#include <QEventLoop>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <cctype>

namespace corvanta {

namespace {

// What Qt says of a connection that could not be made.
PortError ErrorOfSocket(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return PortError::ConnectionRefused;
    case QAbstractSocket::HostNotFoundError: return PortError::HostNotFound;
    // Qt's name for "no route to host" and "network unreachable", which is
    // also what a host on the local network that is down gives.
    case QAbstractSocket::NetworkError: return PortError::HostUnreachable;
    case QAbstractSocket::SocketTimeoutError: return PortError::ConnectTimedOut;
    case QAbstractSocket::SocketAccessError: return PortError::AccessDenied;
    case QAbstractSocket::RemoteHostClosedError: return PortError::LineGone;
    default: return PortError::Failed;
    }
}

bool IsDigits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsTcpPort(std::string_view port)
{
    return port.starts_with(kTcpPortPrefix);
}

std::optional<TcpAddress> ParseTcpPort(std::string_view port)
{
    if (!IsTcpPort(port)) {
        return std::nullopt;
    }
    std::string_view rest = port.substr(kTcpPortPrefix.size());
    std::string_view host;
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':') {
            return std::nullopt;
        }
        host = rest.substr(1, close - 1);
        rest = rest.substr(close + 2);
    } else {
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        host = rest.substr(0, colon);
        rest = rest.substr(colon + 1);
        // An IPv6 address needs its brackets, or its last part would pass for the port.
        if (host.find_first_of("[]") != std::string_view::npos) {
            return std::nullopt;
        }
    }
    const bool hostOk = !host.empty() && std::none_of(host.begin(), host.end(), [](char c) {
        return c == '/' || std::isspace(static_cast<unsigned char>(c)) != 0;
    });
    if (!hostOk || !IsDigits(rest) || rest.size() > 5) {
        return std::nullopt;
    }
    const int number = std::stoi(std::string(rest));
    if (number < 1 || number > 65535) {
        return std::nullopt;
    }
    return TcpAddress{std::string(host), static_cast<std::uint16_t>(number)};
}

TcpSerialPort::TcpSerialPort(std::chrono::milliseconds connectTimeout, QObject* parent)
    : QObject(parent), connectTimeout_(connectTimeout)
{
    connect(&socket_, &QTcpSocket::readyRead, this, [this] { life_.BytesWaiting(); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, &TcpSerialPort::OnBroken);
    connect(&socket_, &QTcpSocket::disconnected, this, &TcpSerialPort::OnBroken);
}

TcpSerialPort::~TcpSerialPort()
{
    Close();
}

PortError TcpSerialPort::Connect(const std::string& device, std::chrono::milliseconds timeout)
{
    const std::optional<TcpAddress> address = ParseTcpPort(device);
    if (!address) {
        return PortError::NoSuchDevice;
    }
    // Not waitForConnected: it looks a host name up without any bound. The
    // lookup and the connection run on the event loop, bounded by the timer.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    bool timedOut = false;
    bool done = false;
    const auto finish = [&] {
        done = true;
        loop.quit();
    };
    connect(&timer, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        finish();
    });
    connect(&socket_, &QTcpSocket::connected, &loop, finish);
    connect(&socket_, &QTcpSocket::errorOccurred, &loop, finish);
    socket_.connectToHost(QString::fromStdString(address->host), address->port);
    // Refused on the loopback comes at once, before the loop would run.
    if (!done && socket_.state() != QAbstractSocket::ConnectedState &&
        socket_.state() != QAbstractSocket::UnconnectedState) {
        timer.start(timeout);
        loop.exec();
    }
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        return PortError::None;
    }
    const QAbstractSocket::SocketError error = socket_.error();
    socket_.abort();
    if (timedOut) {
        return PortError::ConnectTimedOut;
    }
    const PortError reason = ErrorOfSocket(error);
    return reason == PortError::None || reason == PortError::LineGone ? PortError::Failed : reason;
}

PortError TcpSerialPort::Probe(const std::string& device)
{
    if (open_) {
        return PortError::Failed;
    }
    const PortLife::Opening opening(life_);
    const PortError error = Connect(device, std::max(connectTimeout_ / 5, std::chrono::milliseconds(100)));
    socket_.abort();
    return error;
}

PortError TcpSerialPort::Open(const std::string& device, const LineSettings&)
{
    if (open_) {
        return PortError::Failed;
    }
    const PortLife::Opening opening(life_);
    const PortError error = Connect(device, connectTimeout_);
    if (error != PortError::None) {
        return error;
    }
    // One request out at a time: nothing is gained by holding it back for
    // more bytes, and the answer's timeout runs from the write.
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    open_ = true;
    life_.Opened();
    return PortError::None;
}

bool TcpSerialPort::Close()
{
    if (!open_) {
        return true;
    }
    open_ = false;
    life_.Closed();
    // The event loop may not run again (a command ending): what Qt still
    // holds goes to the stream now, then the socket closes at once.
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        socket_.flush();
    }
    socket_.abort();
    return true;
}

bool TcpSerialPort::IsOpen() const
{
    return open_;
}

void TcpSerialPort::DiscardInput()
{
    if (open_) {
        socket_.readAll();
    }
}

void TcpSerialPort::DiscardOutput()
{
}

PortError TcpSerialPort::Write(std::span<const std::uint8_t> bytes)
{
    if (!open_ || life_.failed() || socket_.state() != QAbstractSocket::ConnectedState) {
        return PortError::LineGone;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (size == 0) {
        return PortError::None;
    }
    if (socket_.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
        return PortError::LineGone;
    }
    // Out now rather than when the event loop is next idle.
    socket_.flush();
    return PortError::None;
}

std::vector<std::uint8_t> TcpSerialPort::ReadAll()
{
    const QByteArray data = socket_.readAll();
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
    return std::vector<std::uint8_t>(first, first + data.size());
}

void TcpSerialPort::SetEvents(PortEvents* events)
{
    life_.SetEvents(events);
}

void TcpSerialPort::OnBroken()
{
    // However the stream ended (closed by the server, reset, unreachable), the line is gone.
    life_.Fail(PortError::LineGone);
}

}  // namespace corvanta
