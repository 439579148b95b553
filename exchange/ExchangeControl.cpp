#include "exchange/ExchangeControl.h"

namespace corvanta {

namespace {
constexpr std::string_view kLoadingText = "正在加载配置参数";
constexpr std::string_view kClosedText = "串口关闭";
constexpr std::string_view kReadingText = "读取参数中";
constexpr std::string_view kSavingText = "保存配置中";
constexpr std::string_view kPresettingText = "置位中";
constexpr std::string_view kLoadFailedText = "配置参数加载失败，请检查设备后重试";
}  // namespace

ExchangeControl::ExchangeControl(Module1& module, FormControls& controls, SerialLink& link, ParameterCodec& codec)
    : module_(module), controls_(controls), link_(link), codec_(codec)
{
}

void ExchangeControl::Start()
{
    SetActionButtonsEnabled(false);
    module_.exchangeState = ExchangeState::StateClosed;
}

void ExchangeControl::SetActionButtonsEnabled(bool enabled)
{
    controls_.Command2.SetEnabled(enabled);
    controls_.Command3.SetEnabled(enabled);
    controls_.Command4.SetEnabled(enabled);
}

void ExchangeControl::PortOpened()
{
    controls_.Timer2.Start();
    controls_.Timer3.Start();
    module_.exchangeState = ExchangeState::StateLoading;
    controls_.Label18.SetCaption(kLoadingText);
}

void ExchangeControl::PortClosed()
{
    controls_.Timer2.Stop();
    controls_.Timer3.Stop();
    SetActionButtonsEnabled(false);
    controls_.Label18.SetCaption(kClosedText);
    module_.exchangeState = ExchangeState::StateClosed;
}

void ExchangeControl::OnReadClick()
{
    module_.exchangeState = ExchangeState::StateReadPending;
}

void ExchangeControl::OnSaveClick()
{
    if (codec_.BuildSaveFrame()) {
        module_.exchangeState = ExchangeState::StateSavePending;
    }
}

void ExchangeControl::OnPresetClick()
{
    if (codec_.BuildPresetFrame()) {
        module_.exchangeState = ExchangeState::StatePresetPending;
    }
}

void ExchangeControl::OnTick()
{
    // A failed send has already closed the port through the link; then the
    // state must stay closed.
    const auto sendThenPoll = [this](std::span<const std::uint8_t> frame, std::string_view status) {
        if (link_.SendFrame(frame)) {
            module_.exchangeState = ExchangeState::StatePolling;
            controls_.Label18.SetCaption(status);
        }
    };
    switch (module_.exchangeState) {
    case ExchangeState::StateLoading:
        link_.SendFrame(module_.ReadConfigRequest);
        break;
    case ExchangeState::StatePolling:
        link_.SendFrame(module_.ReadPositionRequest);
        break;
    case ExchangeState::StateReadPending:
        sendThenPoll(module_.ReadConfigRequest, kReadingText);
        break;
    case ExchangeState::StateSavePending:
        sendThenPoll(module_.WriteConfigFrame, kSavingText);
        break;
    case ExchangeState::StatePresetPending:
        sendThenPoll(module_.PresetFrame, kPresettingText);
        break;
    case ExchangeState::StateClosed:
        break;
    }
}

void ExchangeControl::OnLoadTimeout()
{
    // The toolkit may deliver further expiries while the box is open.
    if (timeoutBoxOpen_ || module_.exchangeState != ExchangeState::StateLoading) {
        return;
    }
    timeoutBoxOpen_ = true;
    controls_.messageBox.Show(kLoadFailedText);
    timeoutBoxOpen_ = false;
    // The port may have failed and closed while the box was open; toggling
    // then would open it again.
    if (module_.exchangeState != ExchangeState::StateClosed) {
        link_.TogglePort();
    }
}

void ExchangeControl::EndLoading()
{
    controls_.Timer3.Stop();
    SetActionButtonsEnabled(true);
    module_.exchangeState = ExchangeState::StatePolling;
}

void ExchangeControl::FrameAccepted()
{
    switch (codec_.HandleResponse()) {
    case ResponseKind::Configuration:
        controls_.Timer3.Stop();
        if (module_.exchangeState == ExchangeState::StateLoading) {
            EndLoading();
        }
        break;
    case ResponseKind::Failed:
        if (module_.exchangeState == ExchangeState::StateLoading) {
            EndLoading();
        }
        break;
    case ResponseKind::Position:
    case ResponseKind::Acknowledgement:
    case ResponseKind::Ignored:
        break;
    }
}

}  // namespace corvanta
