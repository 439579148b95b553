#pragma once
// The client of a line, as Qt Serial Bus's client and libmodbus's context
// are: requests are queued and go out one at a time, and each ends in
// exactly one reply (the answer, the device's exception, no answer in time,
// the port failed). Nothing waits: the port's notifications and the timers
// drive it, so tests run it on virtual time. Every frame sent and received
// passes one tap, for traces and line monitors.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "client/Framing.h"
#include "serial/SerialPort.h"
#include "serial/Timer.h"

namespace corvanta {

using RequestId = std::uint64_t;

enum class ReplyResult : std::uint8_t {
    Answer,      // the device answered; pdu holds its answer
    Exception,   // the device refused the request; pdu holds its exception
    NoAnswer,    // nothing that answers the request came in time
    PortFailed,  // the port broke before the answer came
    Cancelled,   // Cancel ended it
};

struct Reply {
    RequestId id = 0;
    ReplyResult result = ReplyResult::NoAnswer;
    std::vector<std::uint8_t> pdu;
    // Answer and Exception: the whole frame as it came, for messages.
    std::vector<std::uint8_t> frame;
    PortError error = PortError::None;  // PortFailed: why
    // The request went out: the device may have taken it, whatever came back.
    bool sent = false;
    // While it waited: frames that failed the length or checksum test, and
    // good frames that answered nothing (an echo of the request among them).
    int dropped = 0;
    int unmatched = 0;
};

enum class Direction : std::uint8_t { Sent, Received };
// What a received frame was to the request out at the time.
enum class FrameRole : std::uint8_t { Request, Answer, Echo, Other };

struct TappedFrame {
    std::chrono::microseconds time;
    Direction direction;
    std::span<const std::uint8_t> bytes;
    FrameStatus status;
    FrameRole role;
};
using FrameTap = std::function<void(const TappedFrame&)>;
// A monotonic time for the tap.
using Clock = std::function<std::chrono::microseconds()>;

class ClientEvents {
public:
    virtual ~ClientEvents() = default;
    virtual void ReplyFinished(const Reply& reply) = 0;
    // The port broke; every request out or queued has already ended with
    // PortFailed. Closing the port is its owner's.
    virtual void PortFailed(PortError error) = 0;
};

class ModbusClient final : public PortEvents {
public:
    // answer: the wait for an answer; gap: the framing's FramePause, the
    // pause the start of an answer may make (chunked adapters, TCP
    // segments); silence: the end of anything else. Their intervals are the
    // client's to set.
    struct Timers {
        Timer& answer;
        Timer& gap;
        Timer& silence;
    };
    ModbusClient(SerialPort& port, Framing& framing, Timers timers, Clock clock);
    ~ModbusClient() override;
    ModbusClient(const ModbusClient&) = delete;
    ModbusClient& operator=(const ModbusClient&) = delete;

    void SetEvents(ClientEvents* events) { events_ = events; }
    void SetTap(FrameTap tap) { tap_ = std::move(tap); }

    // Queues a request for unit; its reply comes through ReplyFinished, never
    // before Send returns. timeout: the wait for the answer to begin, from
    // the moment the request goes out. Nothing when the port is not open.
    std::optional<RequestId> Send(std::uint8_t unit, std::span<const std::uint8_t> pdu,
                                  std::chrono::milliseconds timeout);
    // Ends every request out or queued with Cancelled, at once.
    void Cancel();
    // Requests out or queued.
    std::size_t Pending() const { return queue_.size() + (current_ ? 1 : 0); }

    // The port's notifications.
    void BytesWaiting() override;
    void PortBroke(PortError error) override;

private:
    struct Request {
        RequestId id;
        std::vector<std::uint8_t> bytes;
        std::chrono::milliseconds timeout;
        Reply reply;
        // The timeout passed while an answer was arriving: its end decides.
        bool timedOut = false;
    };

    void SendNext();
    void EndFrame(bool overflow);
    void OnAnswerTimer();
    // Ends the request out; the next one goes out once the events return.
    void Finish(ReplyResult result, std::span<const std::uint8_t> frame = {}, std::span<const std::uint8_t> pdu = {});
    void Report(const Reply& reply);
    // Ends every request out or queued with result, the one out first; false
    // when the events destroyed the client.
    bool EndAll(ReplyResult result, PortError error);
    void Tap(Direction direction, std::span<const std::uint8_t> bytes, FrameStatus status, FrameRole role);
    void StopTimers();

    SerialPort& port_;
    Framing& framing_;
    Timers timers_;
    Clock clock_;
    ClientEvents* events_ = nullptr;
    FrameTap tap_;

    std::optional<Request> current_;
    std::deque<Request> queue_;
    RequestId lastId_ = 0;
    std::vector<std::uint8_t> received_;
    FrameCheck lastCheck_ = FrameCheck::Other;
    // Set while the events run, so that a Send from them queues.
    bool reporting_ = false;
    // A write that failed inside Send: reported from the answer timer, so
    // that no reply comes before Send returns.
    std::optional<PortError> writeFailed_;
    // Lets a callback find out that it destroyed the client.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace corvanta
