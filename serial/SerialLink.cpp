#include "serial/SerialLink.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/NumberText.h"

namespace corvanta {

namespace {
constexpr std::string_view kPortErrorText = "串口错误";
constexpr std::string_view kOpenCaption = "打开串口";
constexpr std::string_view kCloseCaption = "关闭串口";
constexpr std::int16_t kFirstProbedPort = 1;
constexpr std::int16_t kLastProbedPort = 20;
// The first three characters of the port text ("COM") are not examined.
constexpr std::size_t kPortPrefixLength = 3;

std::string PortEntry(std::int16_t number)
{
    return "COM" + std::to_string(number);
}
}  // namespace

SerialLink::SerialLink(Module1& module, SerialPort& port, FormControls& controls)
    : module_(module), port_(port), controls_(controls)
{
}

void SerialLink::SetListener(LinkListener* listener)
{
    listener_ = listener;
}

void SerialLink::ProbePorts()
{
    controls_.Combo1.Clear();
    for (std::int16_t n = kFirstProbedPort; n <= kLastProbedPort; ++n) {
        if (!port_.SelectPort(n) || port_.IsOpen()) {
            continue;
        }
        // Asked, not opened: an opening would disturb another program's port.
        if (port_.IsAvailable()) {
            controls_.Combo1.AddItem(PortEntry(n));
        }
    }
    if (controls_.Combo1.ListCount() > 0) {
        controls_.Combo1.SetListIndex(0);
    }
}

void SerialLink::TogglePort()
{
    if (port_.IsOpen()) {
        ClosePort();
    } else {
        OpenPort();
    }
}

void SerialLink::OpenPort()
{
    // Counted in characters, so a typed non-ASCII prefix is skipped whole.
    const std::u32string text = DecodeUtf8(controls_.Combo1.Text());
    if (text.size() <= kPortPrefixLength) {
        ShowPortError();
        return;
    }
    const std::optional<std::int16_t> number = ParseInt16(EncodeUtf8(text.substr(kPortPrefixLength)));
    if (!number || !port_.SelectPort(*number) || !port_.SetSettings(kLineSettings) || !port_.Open()) {
        ShowPortError();
        return;
    }
    abandoned_ = false;
    controls_.Command1.SetCaption(kCloseCaption);
    controls_.Combo1.SetEnabled(false);
    if (listener_ != nullptr) {
        listener_->PortOpened();
    }
}

void SerialLink::ClosePort()
{
    if (!port_.Close()) {
        ShowPortError();
        return;
    }
    abandoned_ = false;
    AfterClosing();
}

void SerialLink::AfterClosing()
{
    controls_.Command1.SetCaption(kOpenCaption);
    controls_.Combo1.SetEnabled(true);
    if (listener_ != nullptr) {
        listener_->PortClosed();
    }
}

void SerialLink::ShowPortError()
{
    controls_.messageBox.Show(kPortErrorText);
}

bool SerialLink::SendFrame(std::span<const std::uint8_t> frame)
{
    port_.DiscardInput();
    port_.DiscardOutput();
    if (!port_.Write(frame)) {
        OnPortFailed();
        return false;
    }
    return true;
}

void SerialLink::OnReceived()
{
    controls_.Timer1.Stop();
    // Everything waiting has just been read. Dropping the port's input now, as
    // well, would only cut bytes of this same answer that arrived meanwhile;
    // the next notification brings them instead.
    const std::vector<std::uint8_t> bytes = port_.ReadAll();
    for (std::uint8_t byte : bytes) {
        if (module_.ReceiveCount >= kReceiveBufferSize) {
            overflowed_ = true;
            continue;
        }
        module_.ReceiveBuffer[static_cast<std::size_t>(module_.ReceiveCount)] = byte;
        ++module_.ReceiveCount;
    }
    controls_.Timer1.Start();
}

void SerialLink::OnFrameEnd()
{
    controls_.Timer1.Stop();
    // The length test comes first: no CRC is computed over four bytes or fewer.
    if (!overflowed_ && module_.ReceiveCount >= 5 && IsFrameAccepted(module_.ReceiveBuffer, module_.ReceiveCount) &&
        listener_ != nullptr) {
        listener_->FrameAccepted();
    }
    module_.ReceiveCount = 0;
    overflowed_ = false;
}

void SerialLink::OnPortFailed()
{
    if (handlingFailure_ || abandoned_ || !port_.IsOpen()) {
        return;
    }
    handlingFailure_ = true;
    // The device is gone: the tool counts the port as closed even when the
    // platform cannot release it cleanly.
    abandoned_ = !port_.Close();
    AfterClosing();
    ShowPortError();
    handlingFailure_ = false;
}

}  // namespace corvanta
