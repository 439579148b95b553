/*
 * Simulates the serial line and the window's controls in memory, so tests can drive the logic
 * without hardware. The port logs its operations and answers from the sets and flags a test fills.
 * A successful write is recorded and handed to onWrite, which can play the device; Arrive and
 * Deliver queue input that ReadAll empties. Notifications need a receiver set through SetEvents
 * first. The hex helpers convert between readable text and bytes.
 */
#include "tests/support/Fakes.h"

#include "exchange/ExchangeControl.h"
#include "protocol/Frame.h"
#include "serial/SerialLink.h"
#include "ui/FieldBinding.h"
#include "tests/support/Frames.h"

#include <cstdio>
#include <utility>
#include <stdexcept>

namespace corvanta::testing {

// Characters that are not hex digits are skipped, even inside a pair: "1 A" gives 1 * 16 + 10 =
// 26. An odd digit count throws.
Bytes HexBytes(std::string_view hex)
{
    Bytes out;
    // -1 means no first digit is waiting; 0 would be a valid digit.
    int pending = -1;
    for (char c : hex) {
        int v = -1;
        if (c >= '0' && c <= '9') {
            v = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            v = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            v = c - 'A' + 10;
        } else {
            continue;
        }
        if (pending < 0) {
            pending = v;
        } else {
            out.push_back(static_cast<std::uint8_t>(pending * 16 + v));
            pending = -1;
        }
    }
    if (pending >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

std::string ToHex(std::span<const std::uint8_t> bytes)
{
    std::string out;
    // Room for a space, two digits and the terminating null.
    char buf[4];
    for (std::uint8_t b : bytes) {
        std::snprintf(buf, sizeof buf, out.empty() ? "%02X" : " %02X", b);
        out += buf;
    }
    return out;
}

Bytes WithCrc(Bytes frame)
{
    frame.resize(frame.size() + 2);
    AppendCrc(frame);
    return frame;
}

Bytes WithCrc(std::string_view hex)
{
    return WithCrc(HexBytes(hex));
}

bool FakeListBox::SetListIndex(int index)
{
    // Deselecting keeps the text. It is handled before the range check, which would refuse -1.
    if (index == -1) {
        index_ = -1;
        return true;
    }
    if (index < 0 || index >= ListCount()) {
        return false;
    }
    index_ = index;
    text_ = items_[static_cast<std::size_t>(index)];
    return true;
}

namespace {

// "COM12" gives 12, a name without the prefix 0. A prefix with no number after it makes std::stoi
// throw.
std::int16_t NumberOf(const std::string& device)
{
    return device.starts_with("COM") ? static_cast<std::int16_t>(std::stoi(device.substr(3))) : 0;
}

}  // namespace

// The mapper keeps a pointer to this port, which must outlive it. It looks in refused on each
// call, so later changes count.
PortMapper FakeSerialPort::Mapper()
{
    return [this](std::int16_t number) {
        return refused.contains(number) ? std::string{} : "COM" + std::to_string(number);
    };
}

// Existence is checked first, so a held port must be in existing as well to report HeldExclusive.
PortError FakeSerialPort::Refusal(std::int16_t n) const
{
    if (!existing.contains(n)) {
        return PortError::NoSuchDevice;
    }
    return held.contains(n) ? PortError::HeldExclusive : PortError::None;
}

std::string SettingsText(const LineSettings& settings)
{
    const char parity = settings.parity == Parity::None ? 'N' : settings.parity == Parity::Odd ? 'O' : 'E';
    return std::to_string(settings.baudRate) + " " + std::to_string(settings.dataBits) + parity +
           (settings.stopBits == StopBits::One ? "1" : "2");
}

PortError FakeSerialPort::Probe(const std::string& device)
{
    log.push_back("probe " + device);
    ++probes;
    selected = NumberOf(device);
    return open_ ? PortError::Failed : Refusal(selected);
}

PortError FakeSerialPort::Open(const std::string& device, const LineSettings& lineSettings)
{
    // Log, selected and settings are recorded before the checks, so refused attempts show too.
    log.push_back("open " + device + " " + SettingsText(lineSettings));
    selected = NumberOf(device);
    settings = lineSettings;
    if (open_) {
        return PortError::Failed;
    }
    if (const PortError error = Refusal(selected); error != PortError::None) {
        return error;
    }
    open_ = true;
    // Reopening repairs a broken line; a test that wants failing writes sets the flag after Open.
    failWrite = false;
    opened.push_back(selected);
    return PortError::None;
}

bool FakeSerialPort::Close()
{
    log.push_back("close");
    // A failed close leaves the port open with its input intact.
    if (failClose) {
        return false;
    }
    open_ = false;
    input_.clear();
    return true;
}

void FakeSerialPort::DiscardOutput()
{
    log.push_back("discard output");
    ++outputDiscards;
}

void FakeSerialPort::DiscardInput()
{
    log.push_back("discard input");
    ++inputDiscards;
    input_.clear();
}

PortError FakeSerialPort::Write(std::span<const std::uint8_t> bytes)
{
    log.push_back("write " + ToHex(bytes));
    if (!open_ || failWrite) {
        return PortError::LineGone;
    }
    written.emplace_back(bytes.begin(), bytes.end());
    // Runs before Write returns, so a device that calls Deliver here notifies the receiver in the
    // middle of the write.
    if (onWrite) {
        onWrite(written.back());
    }
    return PortError::None;
}

std::vector<std::uint8_t> FakeSerialPort::ReadAll()
{
    log.push_back("read");
    std::vector<std::uint8_t> out(input_.begin(), input_.end());
    input_.clear();
    if (afterRead) {
        // The callback is cleared before it runs, so it can install a new one. Bytes it adds wait
        // for the next read, as out is already filled.
        std::exchange(afterRead, nullptr)();
    }
    return out;
}

void FakeSerialPort::Arrive(const Bytes& bytes)
{
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void FakeSerialPort::Deliver(const Bytes& bytes)
{
    // Queued first, because the receiver may read inside BytesWaiting.
    Arrive(bytes);
    if (events_ != nullptr) {
        events_->BytesWaiting();
    }
}

void FakeSerialPort::Break()
{
    // Set before the notification, so a write from the handler already fails. The port still
    // counts as open until Close.
    failWrite = true;
    if (open_ && events_ != nullptr) {
        events_->PortBroke(PortError::LineGone);
    }
}

FakeForm::FakeForm(VirtualClock& clock)
    : Timer1(clock, kFrameGap.count()),
      Timer2(clock, kTickInterval.count()),
      Timer3(clock, kLoadTimeout.count()),
      controls{Command1, Command2, Command3, Command4, Combo1, Combo2, Combo3, Combo4, Combo5, Combo6, Combo7,
               Combo8,   Text1,    Text2,    Text3,    Text4,  Text5,  Text6,  Text7,  Text8,  Text9,  Text10,
               Label18,  Timer1,   Timer2,   Timer3,   messageBox}
{
    FillLists(controls);
}

}  // namespace corvanta::testing
