#pragma once
// The exchange state machine: what the 200 ms tick sends, the 5 s load
// timeout, and what follows from each answer. Every change of ExchangeState
// is made here; what it means on screen is the front end's.

#include <chrono>
#include <cstdint>
#include <span>

#include "device/Parameters.h"
#include "exchange/RequestFrames.h"
#include "serial/SerialLink.h"
#include "serial/Timer.h"

namespace corvanta {

// One byte, only ever 0 to 5.
enum class ExchangeState : std::uint8_t {
    StateClosed = 0,
    StateLoading = 1,
    StatePolling = 2,
    StateReadPending = 3,
    StateSavePending = 4,
    StatePresetPending = 5,
};

inline constexpr std::chrono::milliseconds kTickInterval{200};
inline constexpr std::chrono::milliseconds kLoadTimeout{5000};

// What the status line says; it keeps the last one until another replaces it.
enum class ExchangeStatus : std::uint8_t {
    Loading,            // the port has been opened
    Closed,             // the port has been closed
    Reading,            // the tick has sent a requested read
    Saving,             // the tick has sent the save
    Presetting,         // the tick has sent the preset
    ConfigurationRead,  // a configuration answer has been decoded
    Saved,              // a write acknowledgement has come
    OutOfRange,         // an answer held a value that cannot be shown
};

class ExchangeListener {
public:
    virtual ~ExchangeListener() = default;
    virtual void PortOpened() = 0;
    // Closed on request, or by the load timeout's closing.
    virtual void PortClosed() = 0;
    // The port broke while open and the link has closed it; the closing's
    // state changes have been made.
    virtual void PortFailed(PortError error) = 0;
    virtual void StatusChanged(ExchangeStatus status) = 0;
    // The read, save and preset requests can be made (states 2 to 5).
    virtual void ActionsEnabled(bool enabled) = 0;
    // One value of an answer, in the answer's order; false fails the answer
    // like a value out of range.
    virtual bool ValueDecoded(const Parameter& parameter, std::uint32_t value) = 0;
    // No configuration within kLoadTimeout of the opening.
    virtual void LoadTimedOut() = 0;
};

class ExchangeControl final : public LinkListener {
public:
    // tick: kTickInterval, repeating; loadTimeout: kLoadTimeout.
    ExchangeControl(SerialLink& link, Timer& tick, Timer& loadTimeout);
    ~ExchangeControl() override;
    ExchangeControl(const ExchangeControl&) = delete;
    ExchangeControl& operator=(const ExchangeControl&) = delete;

    void SetListener(ExchangeListener* listener);

    // Start-up: actions disabled, StateClosed.
    void Start();
    ExchangeState state() const { return state_; }
    const RequestFrames& frames() const { return frames_; }

    // The operator's requests; the next tick sends them.
    void RequestRead();
    // Builds the frame from source; nullptr once scheduled, else the first
    // parameter without a valid value, and nothing changes.
    const Parameter* RequestSave(const ValueSource& source);
    const Parameter* RequestPreset(const ValueSource& source);

    // Interprets an accepted frame; returns what kind it was.
    ResponseKind HandleResponse(std::span<const std::uint8_t> frame);

    void PortOpened() override;
    void PortClosed() override;
    void PortFailed(PortError error) override;
    void FrameAccepted(std::span<const std::uint8_t> frame) override { HandleResponse(frame); }
    void FrameDropped(DropReason, std::span<const std::uint8_t>) override {}

private:
    void OnTick();
    void OnLoadTimeout();
    void AfterClosing();
    void EndLoading();
    void SetStatus(ExchangeStatus status);

    SerialLink& link_;
    Timer& tick_;
    Timer& loadTimeout_;
    ExchangeListener* listener_ = nullptr;
    RequestFrames frames_;
    ExchangeState state_ = ExchangeState::StateClosed;
};

}  // namespace corvanta
