#include "client/ModbusClient.h"

#include <algorithm>
#include <utility>

#include "serial/SerialLink.h"

namespace corvanta {

ModbusClient::ModbusClient(SerialPort& port, Framing& framing, Timers timers, Clock clock)
    : port_(port), framing_(framing), timers_(timers), clock_(std::move(clock))
{
    port_.SetEvents(this);
    timers_.answer.SetHandler([this] { OnAnswerTimer(); });
    timers_.gap.SetInterval(framing_.FramePause());
    timers_.gap.SetHandler([this] { EndFrame(false); });
    timers_.silence.SetHandler([this] { EndFrame(false); });
}

ModbusClient::~ModbusClient()
{
    *alive_ = false;
    StopTimers();
    // The port and the timers may outlive the client.
    port_.SetEvents(nullptr);
    timers_.answer.SetHandler({});
    timers_.gap.SetHandler({});
    timers_.silence.SetHandler({});
}

void ModbusClient::StopTimers()
{
    timers_.answer.Stop();
    timers_.gap.Stop();
    timers_.silence.Stop();
}

std::optional<RequestId> ModbusClient::Send(std::uint8_t unit, std::span<const std::uint8_t> pdu,
                                            std::chrono::milliseconds timeout)
{
    if (!port_.IsOpen() || writeFailed_) {
        return std::nullopt;
    }
    const RequestId id = ++lastId_;
    Reply reply;
    reply.id = id;
    queue_.push_back(Request{id, framing_.Wrap(unit, pdu), timeout, std::move(reply)});
    if (!current_ && !reporting_) {
        SendNext();
    }
    return id;
}

void ModbusClient::SendNext()
{
    if (current_ || queue_.empty()) {
        return;
    }
    current_ = std::move(queue_.front());
    queue_.pop_front();
    Request& request = *current_;
    // What came before the request answers nothing: it goes, as the window's
    // link does. A frame that carries its length ends as itself instead, so
    // that its rest does not pass for the start of the answer.
    if (!framing_.SelfDelimiting()) {
        received_.clear();
        timers_.gap.Stop();
        timers_.silence.Stop();
        port_.DiscardInput();
        port_.DiscardOutput();
    }
    Tap(Direction::Sent, request.bytes, FrameStatus::Good, FrameRole::Request);
    const PortError error = port_.Write(request.bytes);
    if (error != PortError::None) {
        writeFailed_ = error;
        timers_.answer.SetInterval(std::chrono::microseconds(0));
        timers_.answer.Start();
        return;
    }
    request.reply.sent = true;
    timers_.answer.SetInterval(request.timeout);
    timers_.answer.Start();
}

void ModbusClient::BytesWaiting()
{
    timers_.gap.Stop();
    timers_.silence.Stop();
    const std::vector<std::uint8_t> bytes = port_.ReadAll();
    const std::weak_ptr<bool> alive = alive_;
    for (const std::uint8_t byte : bytes) {
        // No frame is longer: what came so far is dropped now, not at a
        // silence a busy line may never leave, and this byte starts afresh.
        if (received_.size() == framing_.MaxFrameSize()) {
            EndFrame(true);
            if (alive.expired()) {
                return;
            }
        }
        received_.push_back(byte);
        // Byte by byte: an echo and the answer behind it, or several frames
        // of a stream, may come in one read.
        lastCheck_ = framing_.Check(current_ ? std::span<const std::uint8_t>(current_->bytes)
                                             : std::span<const std::uint8_t>(), received_);
        if (lastCheck_ == FrameCheck::Complete) {
            EndFrame(false);
        }
        if (alive.expired()) {
            return;
        }
    }
    if (!received_.empty()) {
        Timer& end = lastCheck_ == FrameCheck::Partial ? timers_.gap : timers_.silence;
        if (&end == &timers_.silence) {
            timers_.silence.SetInterval(framing_.Silence());
        }
        end.Start();
    }
}

void ModbusClient::EndFrame(bool overflow)
{
    timers_.gap.Stop();
    timers_.silence.Stop();
    if (received_.empty()) {
        return;
    }
    const std::vector<std::uint8_t> frame = std::exchange(received_, {});
    lastCheck_ = FrameCheck::Other;
    const FrameStatus status = overflow ? FrameStatus::Overflow : framing_.Judge(frame);
    std::optional<std::span<const std::uint8_t>> pdu;
    FrameRole role = FrameRole::Other;
    if (current_ && status == FrameStatus::Good) {
        pdu = framing_.AnswerPdu(current_->bytes, frame);
        if (pdu) {
            role = FrameRole::Answer;
        } else if (std::ranges::equal(frame, current_->bytes)) {
            role = FrameRole::Echo;
        }
    }
    Tap(Direction::Received, frame, status, role);
    if (!current_) {
        return;
    }
    if (pdu) {
        Finish(IsExceptionPdu(*pdu) ? ReplyResult::Exception : ReplyResult::Answer, frame, *pdu);
        return;
    }
    ++(status == FrameStatus::Good ? current_->reply.unmatched : current_->reply.dropped);
    // The answer began within the timeout, but its end was no answer.
    if (current_->timedOut) {
        Finish(ReplyResult::NoAnswer);
    }
}

void ModbusClient::OnAnswerTimer()
{
    timers_.answer.Stop();
    if (writeFailed_) {
        PortBroke(*writeFailed_);
        return;
    }
    if (!current_) {
        return;
    }
    if (current_->timedOut || received_.empty()) {
        Finish(ReplyResult::NoAnswer);
        return;
    }
    // Bytes are arriving: they get the time the longest answer takes to end,
    // and no more, whatever the line goes on doing.
    current_->timedOut = true;
    timers_.answer.SetInterval(framing_.AnswerTime(current_->bytes));
    timers_.answer.Start();
}

void ModbusClient::Finish(ReplyResult result, std::span<const std::uint8_t> frame, std::span<const std::uint8_t> pdu)
{
    timers_.answer.Stop();
    Reply reply = std::move(current_->reply);
    current_.reset();
    reply.result = result;
    reply.frame.assign(frame.begin(), frame.end());
    reply.pdu.assign(pdu.begin(), pdu.end());
    const std::weak_ptr<bool> alive = alive_;
    Report(reply);
    if (!alive.expired()) {
        SendNext();
    }
}

void ModbusClient::Report(const Reply& reply)
{
    if (events_ == nullptr) {
        return;
    }
    reporting_ = true;
    const std::weak_ptr<bool> alive = alive_;
    events_->ReplyFinished(reply);
    if (!alive.expired()) {
        reporting_ = false;
    }
}

bool ModbusClient::EndAll(ReplyResult result, PortError error)
{
    std::deque<Request> ended = std::exchange(queue_, {});
    if (current_) {
        ended.push_front(std::move(*current_));
        current_.reset();
    }
    timers_.answer.Stop();
    const std::weak_ptr<bool> alive = alive_;
    for (Request& request : ended) {
        request.reply.result = result;
        request.reply.error = error;
        Report(request.reply);
        if (alive.expired()) {
            return false;
        }
    }
    return true;
}

void ModbusClient::Cancel()
{
    EndAll(ReplyResult::Cancelled, PortError::None);
}

void ModbusClient::PortBroke(PortError error)
{
    StopTimers();
    writeFailed_.reset();
    received_.clear();
    if (EndAll(ReplyResult::PortFailed, error) && events_ != nullptr) {
        events_->PortFailed(error);
    }
}

void ModbusClient::Tap(Direction direction, std::span<const std::uint8_t> bytes, FrameStatus status, FrameRole role)
{
    if (tap_) {
        tap_({clock_ ? clock_() : std::chrono::microseconds(0), direction, bytes, status, role});
    }
}

}  // namespace corvanta
