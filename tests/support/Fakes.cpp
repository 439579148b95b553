#include "tests/support/Fakes.h"

#include "protocol/Module1.h"
#include "tests/support/Frames.h"

#include <cstdio>
#include <stdexcept>

namespace corvanta::testing {

Bytes HexBytes(std::string_view hex)
{
    Bytes out;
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

bool FakeSerialPort::SelectPort(std::int16_t number)
{
    if (refused.contains(number)) {
        return false;
    }
    selected = number;
    return true;
}

bool FakeSerialPort::IsAvailable()
{
    return !open_ && existing.contains(selected) && !held.contains(selected);
}

bool FakeSerialPort::SetSettings(std::string_view value)
{
    settings = std::string(value);
    return true;
}

bool FakeSerialPort::Open()
{
    if (open_ || !existing.contains(selected) || held.contains(selected)) {
        return false;
    }
    open_ = true;
    failWrite = false;
    opened.push_back(selected);
    return true;
}

bool FakeSerialPort::Close()
{
    if (failClose) {
        return false;
    }
    open_ = false;
    input_.clear();
    return true;
}

void FakeSerialPort::DiscardInput()
{
    ++inputDiscards;
    input_.clear();
}

bool FakeSerialPort::Write(std::span<const std::uint8_t> bytes)
{
    if (!open_ || failWrite) {
        return false;
    }
    written.emplace_back(bytes.begin(), bytes.end());
    if (onWrite) {
        onWrite(written.back());
    }
    return true;
}

std::vector<std::uint8_t> FakeSerialPort::ReadAll()
{
    std::vector<std::uint8_t> out(input_.begin(), input_.end());
    input_.clear();
    return out;
}

void FakeSerialPort::SetHandlers(Handler onReceived, Handler onFailed)
{
    onReceived_ = std::move(onReceived);
    onFailed_ = std::move(onFailed);
}

void FakeSerialPort::Arrive(const Bytes& bytes)
{
    input_.insert(input_.end(), bytes.begin(), bytes.end());
}

void FakeSerialPort::Deliver(const Bytes& bytes)
{
    Arrive(bytes);
    if (onReceived_) {
        onReceived_();
    }
}

void FakeSerialPort::Break()
{
    failWrite = true;
    if (open_ && onFailed_) {
        onFailed_();
    }
}

FakeForm::FakeForm(VirtualClock& clock)
    : Timer1(clock, 50),
      Timer2(clock, 200),
      Timer3(clock, 5000),
      controls{Command1, Command2, Command3, Command4, Combo1, Combo2, Combo3, Combo4, Combo5, Combo6, Combo7,
               Combo8,   Text1,    Text2,    Text3,    Text4,  Text5,  Text6,  Text7,  Text8,  Text9,  Text10,
               Label18,  Timer1,   Timer2,   Timer3,   messageBox}
{
}

}  // namespace corvanta::testing
