#include "serial/TcpSerialPort.h"

#include <QMetaObject>
#include <QString>

#include <optional>
#include <utility>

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

}  // namespace

TcpSerialPort::TcpSerialPort(std::chrono::milliseconds connectTimeout, QObject* parent)
    : QObject(parent), connectTimeout_(connectTimeout)
{
    connect(&socket_, &QTcpSocket::readyRead, this, [this] { life_.BytesWaiting(); });
    connect(&socket_, &QTcpSocket::connected, this, [this] { Conclude(PortError::None); });
    connect(&socket_, &QTcpSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        if (!opening_) {
            OnBroken();
            return;
        }
        const PortError reason = ErrorOfSocket(error);
        Conclude(reason == PortError::None || reason == PortError::LineGone ? PortError::Failed : reason);
    });
    connect(&socket_, &QTcpSocket::disconnected, this, &TcpSerialPort::OnBroken);
    connectTimer_.setSingleShot(true);
    connect(&connectTimer_, &QTimer::timeout, this, [this] { Conclude(PortError::ConnectTimedOut); });
}

TcpSerialPort::~TcpSerialPort()
{
    Close();
}

PortError TcpSerialPort::Probe(const std::string& device)
{
    return ParseTcpPort(device) ? PortError::None : PortError::NoSuchDevice;
}

PortError TcpSerialPort::Open(const std::string&, const LineSettings&)
{
    return PortError::Failed;
}

void TcpSerialPort::StartOpen(const std::string& device, const LineSettings&, OpenDone done)
{
    if (open_ || opening_) {
        Report(std::move(done), PortError::Failed);
        return;
    }
    const std::optional<TcpAddress> address = ParseTcpPort(device);
    if (!address) {
        Report(std::move(done), PortError::NoSuchDevice);
        return;
    }
    ++attempts_;
    opening_ = true;
    opened_ = std::move(done);
    // Not waitForConnected: it looks a host name up without any bound. The
    // lookup and the connection run on the event loop, bounded by the timer.
    connectTimer_.start(connectTimeout_);
    socket_.connectToHost(QString::fromStdString(address->host), address->port);
}

void TcpSerialPort::Conclude(PortError error)
{
    if (!opening_) {
        return;
    }
    opening_ = false;
    connectTimer_.stop();
    if (error == PortError::None) {
        // One request out at a time: nothing is gained by holding it back
        // for more bytes, and the answer's timeout runs from the write.
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        open_ = true;
        life_.Opened();
    } else {
        socket_.abort();
    }
    Report(std::exchange(opened_, {}), error);
}

void TcpSerialPort::Report(OpenDone done, PortError error)
{
    // Refused on the loopback comes inside connectToHost: the result goes
    // out once the event loop is back, whenever it was found.
    const std::uint64_t attempt = attempts_;
    QMetaObject::invokeMethod(
        this,
        [this, attempt, error, done = std::move(done)] {
            if (attempt == attempts_) {
                done(error);
            }
        },
        Qt::QueuedConnection);
}

bool TcpSerialPort::Close()
{
    ++attempts_;
    if (opening_) {
        opening_ = false;
        opened_ = {};
        connectTimer_.stop();
        socket_.abort();
        return true;
    }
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
    if (opening_) {
        return;
    }
    // However the stream ended (closed by the server, reset, unreachable), the line is gone.
    life_.Fail(PortError::LineGone);
}

}  // namespace corvanta
