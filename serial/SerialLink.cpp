#include "serial/SerialLink.h"

#include <algorithm>
#include <utility>

#include "protocol/Frame.h"

namespace corvanta {

SerialLink::SerialLink(SerialPort& port, Timer& frameTimer, PortMapper mapper)
    : port_(port), frameTimer_(frameTimer), mapper_(std::move(mapper))
{
    port_.SetEvents(this);
    frameTimer_.SetHandler([this] { OnFrameEnd(); });
}

SerialLink::~SerialLink()
{
    // The port and the timers may outlive the link.
    port_.SetEvents(nullptr);
    frameTimer_.SetHandler({});
}

namespace {

// Start bit, data bits, parity bit, stop bits.
long long CharacterBits(const LineSettings& settings)
{
    return 1 + settings.dataBits + (settings.parity == Parity::None ? 0 : 1) +
           (settings.stopBits == StopBits::Two ? 2 : 1);
}

}  // namespace

std::chrono::microseconds RtuSilence(const LineSettings& settings)
{
    if (settings.baudRate > 19200) {
        return std::chrono::microseconds(1750);
    }
    return std::chrono::microseconds((35 * CharacterBits(settings) * 1000000 / settings.baudRate + 9) / 10);
}

std::chrono::microseconds LineTime(const LineSettings& settings, std::size_t characters)
{
    const long long bits = static_cast<long long>(characters) * CharacterBits(settings);
    return std::chrono::microseconds((bits * 1000000 + settings.baudRate - 1) / settings.baudRate);
}

void SerialLink::SetListener(LinkListener* listener)
{
    listener_ = listener;
}

std::string SerialLink::DeviceFor(std::int16_t number) const
{
    return mapper_ ? mapper_(number) : std::string{};
}

std::vector<std::int16_t> SerialLink::ProbePorts()
{
    std::vector<std::int16_t> found;
    for (std::int16_t n = kFirstProbedPort; n <= kLastProbedPort; ++n) {
        const std::string device = DeviceFor(n);
        if (device.empty() || port_.IsOpen()) {
            continue;
        }
        // Asked, not opened: an opening would disturb another program's port.
        if (port_.Probe(device) == PortError::None) {
            found.push_back(n);
        }
    }
    return found;
}

PortError SerialLink::OpenPort(std::int16_t number, const LineSettings& settings)
{
    const std::string device = DeviceFor(number);
    if (device.empty()) {
        return PortError::NoSuchPort;
    }
    return OpenDevice(device, settings);
}

PortError SerialLink::OpenDevice(const std::string& device, const LineSettings& settings)
{
    const PortError error = port_.Open(device, settings);
    if (error != PortError::None) {
        return error;
    }
    abandoned_ = false;
    if (listener_ != nullptr) {
        listener_->PortOpened();
    }
    return PortError::None;
}

bool SerialLink::ClosePort()
{
    if (!port_.Close()) {
        return false;
    }
    abandoned_ = false;
    if (listener_ != nullptr) {
        listener_->PortClosed();
    }
    return true;
}

bool SerialLink::IsPortOpen() const
{
    return port_.IsOpen();
}

bool SerialLink::SendFrame(std::span<const std::uint8_t> frame)
{
    port_.DiscardInput();
    port_.DiscardOutput();
    lastSent_.assign(frame.begin(), frame.end());
    const PortError error = port_.Write(frame);
    if (error != PortError::None) {
        PortBroke(error);
        return false;
    }
    return true;
}

void SerialLink::BytesWaiting()
{
    frameTimer_.Stop();
    // Everything waiting has just been read. Dropping the port's input now, as
    // well, would only cut bytes of this same answer that arrived meanwhile;
    // the next notification brings them instead.
    const std::vector<std::uint8_t> bytes = port_.ReadAll();
    for (std::uint8_t byte : bytes) {
        if (receiveCount_ >= kReceiveBufferSize) {
            overflowed_ = true;
            continue;
        }
        receiveBuffer_[static_cast<std::size_t>(receiveCount_)] = byte;
        ++receiveCount_;
    }
    frameTimer_.Start();
}

bool SerialLink::RemoveEcho()
{
    const auto count = static_cast<std::size_t>(receiveCount_);
    if (overflowed_ || lastSent_.empty() || count < lastSent_.size() ||
        !std::equal(lastSent_.begin(), lastSent_.end(), receiveBuffer_.begin())) {
        return false;
    }
    std::copy(receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(lastSent_.size()),
              receiveBuffer_.begin() + static_cast<std::ptrdiff_t>(count), receiveBuffer_.begin());
    receiveCount_ = static_cast<std::int16_t>(count - lastSent_.size());
    return true;
}

void SerialLink::OnFrameEnd()
{
    frameTimer_.Stop();
    // The echo alone is no answer: the echo of a save never acknowledges it.
    if (RemoveEcho() && receiveCount_ == 0 && listener_ != nullptr) {
        listener_->FrameDropped(DropReason::Echo, lastSent_);
    }
    const std::span<const std::uint8_t> bytes = std::span(receiveBuffer_).first(static_cast<std::size_t>(receiveCount_));
    // The length test comes first: no CRC is computed over four bytes or fewer.
    if (receiveCount_ > 0 && listener_ != nullptr) {
        if (overflowed_) {
            listener_->FrameDropped(DropReason::Overflow, bytes);
        } else if (receiveCount_ < kMinimumFrameLength) {
            listener_->FrameDropped(DropReason::TooShort, bytes);
        } else if (!IsFrameAccepted(receiveBuffer_, receiveCount_)) {
            listener_->FrameDropped(DropReason::BadCrc, bytes);
        } else {
            listener_->FrameAccepted(bytes);
        }
    }
    receiveCount_ = 0;
    overflowed_ = false;
}

void SerialLink::PortBroke(PortError error)
{
    if (abandoned_ || !port_.IsOpen()) {
        return;
    }
    // The device is gone: the tool counts the port as closed even when the
    // platform cannot release it cleanly.
    abandoned_ = !port_.Close();
    if (listener_ != nullptr) {
        listener_->PortFailed(error);
    }
}

}  // namespace corvanta
