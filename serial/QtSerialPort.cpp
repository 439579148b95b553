#include "serial/QtSerialPort.h"

#include <QString>

#include <optional>
#include <utility>

#include <sys/file.h>

namespace corvanta {

namespace {

// The ways an open port breaks: the adapter pulled out (ResourceError), the
// far side gone (a pseudo-terminal then reports ReadError over and over), or
// the descriptor refusing reads or writes.
bool IsPortFailure(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError:
    case QSerialPort::PermissionError:
    case QSerialPort::DeviceNotFoundError:
    case QSerialPort::UnknownError:
        return true;
    default:
        return false;
    }
}

bool LockExclusively(QSerialPort& port)
{
    // Qt's lock file and TIOCEXCL do not keep out every second opener (root
    // passes TIOCEXCL); a second flock on the device fails for anyone. It
    // goes with the descriptor when Qt closes it.
    return ::flock(static_cast<int>(port.handle()), LOCK_EX | LOCK_NB) == 0;
}

// What the look before an opening found, as the port's error.
PortError ErrorOfHold(HeldMark mark)
{
    switch (mark) {
    case HeldMark::LockFile: return PortError::HeldByLockFile;
    case HeldMark::OddLockFile: return PortError::HeldByOddLockFile;
    case HeldMark::Flock: return PortError::HeldByFlock;
    case HeldMark::Exclusive:
    case HeldMark::None: return PortError::HeldExclusive;
    }
    return PortError::HeldExclusive;
}

PortError ErrorOfLook(const DeviceLook& look)
{
    switch (look.state()) {
    case DeviceState::Free: return PortError::None;
    case DeviceState::Absent: return PortError::NoSuchDevice;
    case DeviceState::Held: return ErrorOfHold(look.heldBy());
    case DeviceState::Denied: return PortError::AccessDenied;
    case DeviceState::Unusable: return PortError::NotSerialPort;
    }
    return PortError::Failed;
}

// What Qt says of a failed open or a broken port.
PortError ErrorOfQt(QSerialPort::SerialPortError error)
{
    switch (error) {
    case QSerialPort::NoError: return PortError::None;
    case QSerialPort::DeviceNotFoundError: return PortError::NoSuchDevice;
    case QSerialPort::PermissionError: return PortError::AccessDenied;
    case QSerialPort::UnsupportedOperationError: return PortError::SettingsRefused;
    case QSerialPort::ResourceError:
    case QSerialPort::ReadError:
    case QSerialPort::WriteError: return PortError::LineGone;
    default: return PortError::Failed;
    }
}

QSerialPort::Parity QtParity(Parity parity)
{
    switch (parity) {
    case Parity::Odd: return QSerialPort::OddParity;
    case Parity::Even: return QSerialPort::EvenParity;
    case Parity::None: break;
    }
    return QSerialPort::NoParity;
}

}  // namespace

QtSerialPort::QtSerialPort(LockDirectories lockDirectories, QObject* parent)
    : QObject(parent), lockDirectories_(std::move(lockDirectories))
{
    connect(&port_, &QSerialPort::readyRead, this, [this] { life_.BytesWaiting(); });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::OnError);
}

QtSerialPort::~QtSerialPort()
{
    Close();
}

PortError QtSerialPort::Probe(const std::string& device)
{
    if (port_.isOpen() || device.empty()) {
        return PortError::Failed;
    }
    // Not QSerialPort::open: it applies the line settings, flushes both
    // directions and clears TIOCEXCL as it closes, even another holder's.
    return ErrorOfLook(DeviceLook(device, lockDirectories_));
}

PortError QtSerialPort::Open(const std::string& device, const LineSettings& settings)
{
    if (port_.isOpen()) {
        return PortError::Failed;
    }
    if (device.empty()) {
        return PortError::NoSuchDevice;
    }
    const PortLife::Opening opening(life_);
    return OpenDevice(device, settings);
}

PortError QtSerialPort::OpenDevice(const std::string& device, const LineSettings& settings)
{
    // Refused before Qt touches the device: its open would reset a holder's
    // line settings and buffers, and its own lock file check takes a live
    // lock file without Qt's fields (minicom's) for a stale one. The look
    // stays open until Qt holds the device.
    const DeviceLook look(device, lockDirectories_, DeviceLook::Flocks::Fresh);
    if (const PortError error = ErrorOfLook(look); error != PortError::None) {
        return error;
    }
    device_ = device;
    // By its real device, so that Qt's own lock file names it as other
    // serial programs do.
    port_.setPortName(QString::fromStdString(RealDevicePath(device)));
    // Set before open(): Qt applies them right after the descriptor opens
    // and fails the open when the device refuses one.
    if (!port_.setBaudRate(settings.baudRate) ||
        !port_.setDataBits(static_cast<QSerialPort::DataBits>(settings.dataBits)) ||
        !port_.setParity(QtParity(settings.parity)) ||
        !port_.setStopBits(settings.stopBits == StopBits::Two ? QSerialPort::TwoStop : QSerialPort::OneStop) ||
        !port_.setFlowControl(QSerialPort::NoFlowControl)) {
        return PortError::SettingsRefused;
    }
    // Qt puts the line in raw mode (no echo, no line editing, no character
    // translation, 8 bits through), which the frames need.
    BetweenLookAndOpening();
    if (!port_.open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError qtError = port_.error();
        port_.clearError();
        const PortError error = ErrorOfFailedOpen(device, qtError);
        return error == PortError::None ? PortError::Failed : error;
    }
    if (!LockExclusively(port_)) {
        port_.close();
        return PortError::HeldByFlock;
    }
    if (!TakeLockFile()) {
        port_.close();
        return PortError::HeldByLockFile;
    }
    // Bytes that reached the line before the open would otherwise be
    // delivered as the start of the first answer.
    port_.clear(QSerialPort::AllDirections);
    // The kernel raises RTS at every opening; a pseudo-terminal has none to drop.
    if (!requestToSend_) {
        port_.setRequestToSend(false);
    }
    port_.clearError();
    life_.Opened();
    return PortError::None;
}

PortError QtSerialPort::ErrorOfFailedOpen(const std::string& device, QSerialPort::SerialPortError error) const
{
    // Qt says PermissionError also of a lock file it finds and of another's
    // TIOCEXCL: another opener may have taken the device since the look.
    // Looked at again, without touching its marks, a holder tells itself
    // apart from a user who may not open the device.
    if (error == QSerialPort::PermissionError) {
        const DeviceLook again(device, lockDirectories_);
        if (again.state() == DeviceState::Held) {
            return ErrorOfHold(again.heldBy());
        }
    }
    return ErrorOfQt(error);
}

bool QtSerialPort::SetRequestToSend(bool on)
{
    requestToSend_ = on;
    return !port_.isOpen() || port_.setRequestToSend(on);
}

bool QtSerialPort::Close()
{
    if (!port_.isOpen()) {
        return true;
    }
    life_.Closed();
    // Qt clears TIOCEXCL and closes the descriptor while the lock files still
    // keep others out.
    port_.close();
    lockFile_.Release();
    port_.clearError();
    return true;
}

bool QtSerialPort::TakeLockFile()
{
    return lockFile_.Take(device_, lockDirectories_);
}

bool QtSerialPort::IsOpen() const
{
    return port_.isOpen();
}

void QtSerialPort::DiscardInput()
{
    if (port_.isOpen()) {
        port_.clear(QSerialPort::Input);
    }
}

void QtSerialPort::DiscardOutput()
{
    if (port_.isOpen()) {
        port_.clear(QSerialPort::Output);
    }
}

PortError QtSerialPort::Write(std::span<const std::uint8_t> bytes)
{
    if (!port_.isOpen() || life_.failed()) {
        return PortError::LineGone;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (size == 0 || port_.write(reinterpret_cast<const char*>(bytes.data()), size) == size) {
        return PortError::None;
    }
    return PortError::LineGone;
}

std::vector<std::uint8_t> QtSerialPort::ReadAll()
{
    const QByteArray data = port_.readAll();
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
    return std::vector<std::uint8_t>(first, first + data.size());
}

void QtSerialPort::SetEvents(PortEvents* events)
{
    life_.SetEvents(events);
}

void QtSerialPort::OnError(QSerialPort::SerialPortError error)
{
    if (IsPortFailure(error)) {
        // However Qt names it, an open port that stops working has lost its line.
        life_.Fail(error == QSerialPort::UnknownError ? PortError::Failed : PortError::LineGone);
    }
}

}  // namespace corvanta
