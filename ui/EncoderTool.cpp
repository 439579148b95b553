#include "ui/EncoderTool.h"

#include <optional>
#include <string>

#include "input/NumberText.h"
#include "ui/FieldBinding.h"
#include "ui/WindowTexts.h"

namespace corvanta {

namespace {

// The first three characters of the port text ("COM") are not examined.
constexpr std::size_t kPortPrefixLength = 3;

std::string PortEntry(std::int16_t number)
{
    return "COM" + std::to_string(number);
}

// The port number the operator's text names, counted in characters so a
// typed non-ASCII prefix is skipped whole.
std::optional<std::int16_t> PortNumberOf(const std::string& text)
{
    const std::u32string chars = DecodeUtf8(text);
    if (chars.size() <= kPortPrefixLength) {
        return std::nullopt;
    }
    return ParseInt16(EncodeUtf8(chars.substr(kPortPrefixLength)));
}

}  // namespace

EncoderTool::EncoderTool(SerialPort& port, FormControls& controls, PortMapper mapper)
    : controls_(controls),
      link_(port, controls.Timer1, std::move(mapper)),
      exchange_(link_, controls.Timer2, controls.Timer3)
{
    exchange_.SetListener(this);
    controls.Command1.SetClickHandler([this] { TogglePort(); });
    controls.Command2.SetClickHandler([this] { exchange_.RequestRead(); });
    controls.Command3.SetClickHandler([this] {
        if (const Parameter* failed = exchange_.RequestSave(FieldValues(controls_))) {
            ReportInvalid(*failed, controls_);
        }
    });
    controls.Command4.SetClickHandler([this] {
        if (const Parameter* failed = exchange_.RequestPreset(FieldValues(controls_))) {
            ReportInvalid(*failed, controls_);
        }
    });
}

EncoderTool::~EncoderTool()
{
    exchange_.SetListener(nullptr);
    for (Button* button : {&controls_.Command1, &controls_.Command2, &controls_.Command3, &controls_.Command4}) {
        button->SetClickHandler({});
    }
}

void EncoderTool::Load()
{
    exchange_.Start();
    ProbePorts();
}

void EncoderTool::ProbePorts()
{
    controls_.Combo1.Clear();
    for (const std::int16_t number : link_.ProbePorts()) {
        controls_.Combo1.AddItem(PortEntry(number));
    }
    if (controls_.Combo1.ListCount() > 0) {
        controls_.Combo1.SetListIndex(0);
    }
}

void EncoderTool::TogglePort()
{
    if (link_.IsPortOpen()) {
        ClosePort();
    } else {
        OpenPort();
    }
}

void EncoderTool::OpenPort()
{
    const std::optional<std::int16_t> number = PortNumberOf(controls_.Combo1.Text());
    // The window always speaks 115200 8N1.
    if (!number || link_.OpenPort(*number, LineSettings{}) != PortError::None) {
        ShowPortError();
    }
}

void EncoderTool::ClosePort()
{
    if (!link_.ClosePort()) {
        ShowPortError();
    }
}

void EncoderTool::ShowPortCaption(bool open)
{
    controls_.Command1.SetCaption(open ? kCloseCaption : kOpenCaption);
    // The port list cannot be used while the port is open.
    controls_.Combo1.SetEnabled(!open);
}

void EncoderTool::ShowPortError()
{
    controls_.messageBox.Show(kPortErrorText);
}

void EncoderTool::PortOpened()
{
    ShowPortCaption(true);
}

void EncoderTool::PortClosed()
{
    ShowPortCaption(false);
}

void EncoderTool::PortFailed(PortError)
{
    // Every reason shows the same box, once the port counts as closed.
    ShowPortCaption(false);
    ShowPortError();
}

void EncoderTool::StatusChanged(ExchangeStatus status)
{
    controls_.Label18.SetCaption(StatusText(status));
}

void EncoderTool::ActionsEnabled(bool enabled)
{
    controls_.Command2.SetEnabled(enabled);
    controls_.Command3.SetEnabled(enabled);
    controls_.Command4.SetEnabled(enabled);
}

bool EncoderTool::ValueDecoded(const Parameter& parameter, std::uint32_t value)
{
    return ShowValue(parameter, value, controls_);
}

void EncoderTool::LoadTimedOut()
{
    if (timeoutBoxOpen_) {
        return;
    }
    timeoutBoxOpen_ = true;
    controls_.messageBox.Show(kLoadFailedText);
    timeoutBoxOpen_ = false;
    // The port may have failed and closed while the box was open; toggling
    // then would open it again.
    if (exchange_.state() != ExchangeState::StateClosed) {
        TogglePort();
    }
}

}  // namespace corvanta
