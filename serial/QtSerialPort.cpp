#include "serial/QtSerialPort.h"

#include <QMetaObject>
#include <QString>

#include <charconv>
#include <initializer_list>
#include <optional>
#include <utility>

#if defined(Q_OS_UNIX)
#include <sys/file.h>
#endif

namespace corvanta {

namespace {

std::vector<std::string_view> SplitFields(std::string_view text)
{
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = text.find(',', start);
        fields.push_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (comma == std::string_view::npos) {
            return fields;
        }
        start = comma + 1;
    }
}

// The value named by text in a settings field, if any.
template <typename Value>
std::optional<Value> Lookup(std::string_view text, std::initializer_list<std::pair<const char*, Value>> names)
{
    for (const auto& [name, value] : names) {
        if (text == name) {
            return value;
        }
    }
    return std::nullopt;
}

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

bool LockExclusively([[maybe_unused]] QSerialPort& port)
{
#if defined(Q_OS_UNIX)
    // Qt's lock file and TIOCEXCL do not keep out every second opener (root
    // passes TIOCEXCL); a second flock on the device fails for anyone. It
    // goes with the descriptor when Qt closes it.
    return ::flock(static_cast<int>(port.handle()), LOCK_EX | LOCK_NB) == 0;
#else
    return true;  // the platform opens serial ports exclusively
#endif
}

}  // namespace

std::optional<LineSettings> ParseLineSettings(std::string_view settings)
{
    const std::vector<std::string_view> fields = SplitFields(settings);
    if (fields.size() != 4) {
        return std::nullopt;
    }
    LineSettings out;
    const std::string_view baud = fields[0];
    const auto [end, error] = std::from_chars(baud.data(), baud.data() + baud.size(), out.baudRate);
    if (baud.empty() || error != std::errc{} || end != baud.data() + baud.size() || out.baudRate <= 0) {
        return std::nullopt;
    }

    const auto parity = Lookup(fields[1], {std::pair{"n", QSerialPort::NoParity}, {"N", QSerialPort::NoParity},
                                           {"e", QSerialPort::EvenParity}, {"E", QSerialPort::EvenParity},
                                           {"o", QSerialPort::OddParity}, {"O", QSerialPort::OddParity}});
    const auto dataBits = Lookup(fields[2], {std::pair{"5", QSerialPort::Data5}, {"6", QSerialPort::Data6},
                                             {"7", QSerialPort::Data7}, {"8", QSerialPort::Data8}});
    const auto stopBits = Lookup(fields[3], {std::pair{"1", QSerialPort::OneStop},
                                             {"1.5", QSerialPort::OneAndHalfStop}, {"2", QSerialPort::TwoStop}});
    if (!parity || !dataBits || !stopBits) {
        return std::nullopt;
    }
    out.parity = *parity;
    out.dataBits = *dataBits;
    out.stopBits = *stopBits;
    return out;
}

QtSerialPort::QtSerialPort(PortMapper mapper, LockDirectories lockDirectories, QObject* parent)
    : QObject(parent), mapper_(std::move(mapper)), lockDirectories_(std::move(lockDirectories))
{
    connect(&port_, &QSerialPort::readyRead, this, [this] {
        if (onReceived_) {
            onReceived_();
        }
    });
    connect(&port_, &QSerialPort::errorOccurred, this, &QtSerialPort::OnError);
}

QtSerialPort::~QtSerialPort()
{
    Close();
}

bool QtSerialPort::SelectPort(std::int16_t number)
{
    if (port_.isOpen()) {
        return false;
    }
    std::string device = mapper_ ? mapper_(number) : std::string{};
    if (device.empty()) {
        return false;
    }
    device_ = std::move(device);
    return true;
}

bool QtSerialPort::IsAvailable()
{
    if (port_.isOpen() || device_.empty()) {
        return false;
    }
#if defined(Q_OS_UNIX)
    // Not QSerialPort::open: it applies the line settings, flushes both
    // directions and clears TIOCEXCL as it closes, even another holder's.
    return DeviceLook(device_, lockDirectories_).state() == DeviceState::Free;
#else
    // Windows opens a port exclusively and has no other marks to look at, and
    // its opening leaves another holder alone.
    if (!Open()) {
        return false;
    }
    Close();
    return true;
#endif
}

bool QtSerialPort::SetSettings(std::string_view settings)
{
    const std::optional<LineSettings> parsed = ParseLineSettings(settings);
    if (!parsed) {
        return false;
    }
    settings_ = *parsed;
    return true;
}

bool QtSerialPort::Open()
{
    if (port_.isOpen() || device_.empty()) {
        return false;
    }
    opening_ = true;
    const bool opened = OpenSelected();
    opening_ = false;
    return opened;
}

bool QtSerialPort::OpenSelected()
{
#if defined(Q_OS_UNIX)
    // Refused before Qt touches the device: its open would reset a holder's
    // line settings and buffers, and its own lock file check takes a live
    // lock file without Qt's fields (minicom's) for a stale one. The look
    // stays open until Qt holds the device.
    const DeviceLook look(device_, lockDirectories_, DeviceLook::Flocks::Fresh);
    if (look.state() != DeviceState::Free) {
        return false;
    }
#endif
    port_.setPortName(QString::fromStdString(device_));
    // Set before open(): Qt applies them right after the descriptor opens
    // and fails the open when the device refuses one.
    if (!port_.setBaudRate(settings_.baudRate) || !port_.setDataBits(settings_.dataBits) ||
        !port_.setParity(settings_.parity) || !port_.setStopBits(settings_.stopBits) ||
        !port_.setFlowControl(QSerialPort::NoFlowControl)) {
        return false;
    }
    // Qt puts the line in raw mode (no echo, no line editing, no character
    // translation, 8 bits through), which the frames need.
    if (!port_.open(QIODevice::ReadWrite)) {
        return false;
    }
    if (!LockExclusively(port_) || !TakeLockFile()) {
        port_.close();
        return false;
    }
    // Bytes that reached the line before the open would otherwise be
    // delivered as the start of the first answer.
    port_.clear(QSerialPort::AllDirections);
    port_.clearError();
    ++openings_;
    failed_ = false;
    return true;
}

bool QtSerialPort::Close()
{
    if (!port_.isOpen()) {
        return true;
    }
    ++openings_;
    // Qt clears TIOCEXCL and closes the descriptor while the lock files still
    // keep others out.
    port_.close();
    lockFile_.Release();
    port_.clearError();
    return true;
}

bool QtSerialPort::TakeLockFile()
{
#if defined(Q_OS_UNIX)
    return lockFile_.Take(device_, lockDirectories_);
#else
    return true;
#endif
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

bool QtSerialPort::Write(std::span<const std::uint8_t> bytes)
{
    if (!port_.isOpen() || failed_) {
        return false;
    }
    const auto size = static_cast<qint64>(bytes.size());
    if (size == 0) {
        return true;
    }
    return port_.write(reinterpret_cast<const char*>(bytes.data()), size) == size;
}

std::vector<std::uint8_t> QtSerialPort::ReadAll()
{
    const QByteArray data = port_.readAll();
    const auto* first = reinterpret_cast<const std::uint8_t*>(data.constData());
    return std::vector<std::uint8_t>(first, first + data.size());
}

void QtSerialPort::SetHandlers(Handler onReceived, Handler onFailed)
{
    onReceived_ = std::move(onReceived);
    onFailed_ = std::move(onFailed);
}

void QtSerialPort::OnError(QSerialPort::SerialPortError error)
{
    if (opening_ || failed_ || !port_.isOpen() || !IsPortFailure(error)) {
        return;
    }
    failed_ = true;
    // Qt raises these inside its own read and write paths, where closing the
    // port is unsafe; the failure is reported once the event loop is back.
    const std::uint64_t opening = openings_;
    QMetaObject::invokeMethod(this, [this, opening] { ReportFailure(opening); }, Qt::QueuedConnection);
}

void QtSerialPort::ReportFailure(std::uint64_t opening)
{
    if (opening != openings_ || !port_.isOpen()) {
        return;
    }
    if (onFailed_) {
        onFailed_();
    }
    // Left open, a dead pseudo-terminal keeps Qt reporting errors in a busy loop.
    if (opening == openings_ && port_.isOpen()) {
        Close();
    }
}

}  // namespace corvanta
