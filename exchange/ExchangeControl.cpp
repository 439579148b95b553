/*
 * Decides what each tick sends and how answers change the state. Operator requests only mark a
 * pending state; OnTick sends the matching frame and falls back to polling the position. Accepted
 * frames come from the link, go through DecodeAnswer, and reach the listener as values and status
 * changes. The two timers run only between opening and closing of the port. The listener is
 * optional, so each notification is guarded against null.
 */
#include "exchange/ExchangeControl.h"

namespace corvanta {

ExchangeControl::ExchangeControl(SerialLink& link, Timer& tick, Timer& loadTimeout)
    : link_(link), tick_(tick), loadTimeout_(loadTimeout)
{
    // The link and both timers now hold this object's address, which is why the destructor clears
    // all three.
    link_.SetListener(this);
    tick_.SetHandler([this] { OnTick(); });
    loadTimeout_.SetHandler([this] { OnLoadTimeout(); });
}

ExchangeControl::~ExchangeControl()
{
    link_.SetListener(nullptr);
    tick_.SetHandler({});
    loadTimeout_.SetHandler({});
}

void ExchangeControl::SetListener(ExchangeListener* listener)
{
    listener_ = listener;
}

void ExchangeControl::SetStatus(ExchangeStatus status)
{
    if (listener_ != nullptr) {
        listener_->StatusChanged(status);
    }
}

void ExchangeControl::Start()
{
    if (listener_ != nullptr) {
        listener_->ActionsEnabled(false);
    }
    state_ = ExchangeState::StateClosed;
}

// Sends nothing itself: the first configuration request goes out with the first tick.
void ExchangeControl::PortOpened()
{
    if (listener_ != nullptr) {
        listener_->PortOpened();
    }
    tick_.Start();
    loadTimeout_.Start();
    state_ = ExchangeState::StateLoading;
    SetStatus(ExchangeStatus::Loading);
}

// Shared by a requested closing and a failure. Overwriting the state also discards a request that
// was still waiting for its tick.
void ExchangeControl::AfterClosing()
{
    tick_.Stop();
    loadTimeout_.Stop();
    if (listener_ != nullptr) {
        listener_->ActionsEnabled(false);
    }
    SetStatus(ExchangeStatus::Closed);
    state_ = ExchangeState::StateClosed;
}

void ExchangeControl::PortClosed()
{
    if (listener_ != nullptr) {
        listener_->PortClosed();
    }
    AfterClosing();
}

void ExchangeControl::PortFailed(PortError error)
{
    // Closing comes first, so the listener is told of the failure after the Closed status and can
    // replace it with its own message.
    AfterClosing();
    if (listener_ != nullptr) {
        listener_->PortFailed(error);
    }
}

// The state holds a single pending request, so another request made before the next tick takes its
// place.
void ExchangeControl::RequestRead()
{
    state_ = ExchangeState::StateReadPending;
}

const Parameter* ExchangeControl::RequestSave(const ValueSource& source)
{
    const Parameter* failed = EncodeSaveFrame(frames_.WriteConfigFrame, source);
    // A refused value leaves the state alone, so polling goes on and no half-built frame is
    // scheduled.
    if (failed == nullptr) {
        state_ = ExchangeState::StateSavePending;
    }
    return failed;
}

const Parameter* ExchangeControl::RequestPreset(const ValueSource& source)
{
    const Parameter* failed = EncodePresetFrame(frames_.PresetFrame, source);
    if (failed == nullptr) {
        state_ = ExchangeState::StatePresetPending;
    }
    return failed;
}

void ExchangeControl::OnTick()
{
    // A failed send has already closed the port through the link; then the
    // state must stay closed.
    const auto sendThenPoll = [this](std::span<const std::uint8_t> frame, ExchangeStatus status) {
        if (link_.SendFrame(frame)) {
            state_ = ExchangeState::StatePolling;
            SetStatus(status);
        }
    };
    switch (state_) {
    case ExchangeState::StateLoading:
        // The state stays at loading, so the request is repeated on each tick until an answer ends
        // it; about 25 ticks fit into the 5 s timeout.
        link_.SendFrame(frames_.ReadConfigRequest);
        break;
    case ExchangeState::StatePolling:
        link_.SendFrame(frames_.ReadPositionRequest);
        break;
    case ExchangeState::StateReadPending:
        sendThenPoll(frames_.ReadConfigRequest, ExchangeStatus::Reading);
        break;
    case ExchangeState::StateSavePending:
        sendThenPoll(frames_.WriteConfigFrame, ExchangeStatus::Saving);
        break;
    case ExchangeState::StatePresetPending:
        sendThenPoll(frames_.PresetFrame, ExchangeStatus::Presetting);
        break;
    case ExchangeState::StateClosed:
        break;
    }
}

void ExchangeControl::OnLoadTimeout()
{
    // Only reports; state and timers stay as they are, and closing the port is left to the
    // listener.
    if (state_ == ExchangeState::StateLoading && listener_ != nullptr) {
        listener_->LoadTimedOut();
    }
}

void ExchangeControl::EndLoading()
{
    loadTimeout_.Stop();
    if (listener_ != nullptr) {
        listener_->ActionsEnabled(true);
    }
    state_ = ExchangeState::StatePolling;
}

ResponseKind ExchangeControl::HandleResponse(std::span<const std::uint8_t> frame)
{
    const ResponseKind kind = DecodeAnswer(frame, [this](const Parameter& parameter, std::uint32_t value) {
        // Without a listener values count as taken, so the answer is still classified by its
        // content.
        return listener_ == nullptr || listener_->ValueDecoded(parameter, value);
    });
    switch (kind) {
    case ResponseKind::Configuration:
        SetStatus(ExchangeStatus::ConfigurationRead);
        loadTimeout_.Stop();
        if (state_ == ExchangeState::StateLoading) {
            EndLoading();
        }
        break;
    case ResponseKind::Failed:
        // An out-of-range value ends loading too. Otherwise the same request would be repeated and
        // the actions would stay disabled, leaving no way to correct the value on the device.
        if (state_ == ExchangeState::StateLoading) {
            EndLoading();
        }
        SetStatus(ExchangeStatus::OutOfRange);
        break;
    case ResponseKind::Acknowledgement:
        SetStatus(ExchangeStatus::Saved);
        break;
    case ResponseKind::Position:
    case ResponseKind::Ignored:
        break;
    }
    return kind;
}

}  // namespace corvanta
