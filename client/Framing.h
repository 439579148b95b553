#pragma once
// How a PDU travels on one kind of line, as libmodbus's backends do it: what
// goes around it, when the bytes of an answer are whole, and how long they
// take on the line. The client above is the same for every framing.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/Frame.h"
#include "protocol/Mbap.h"
#include "serial/SerialPort.h"

namespace corvanta {

// Whether a received frame holds together.
enum class FrameStatus : std::uint8_t {
    Good,
    TooShort,  // shorter than the shortest frame
    BadCrc,    // the checksum does not match
    Overflow,  // longer than any frame: dropped as soon as it was
    BadHeader,  // a header no frame of the framing has (Modbus TCP: a protocol id or length)
};

class Framing {
public:
    virtual ~Framing() = default;

    // The bytes of a request for unit.
    virtual std::vector<std::uint8_t> Wrap(std::uint8_t unit, std::span<const std::uint8_t> pdu) = 0;
    // What the bytes received so far are to one who waits for the answer to
    // request (the bytes Wrap gave; empty while no request is out): whole,
    // the start of it, or other.
    virtual FrameCheck Check(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes) const = 0;
    // The PDU of a good frame that answers request; nothing when it does not.
    virtual std::optional<std::span<const std::uint8_t>> AnswerPdu(std::span<const std::uint8_t> request,
                                                                   std::span<const std::uint8_t> frame) const = 0;
    virtual FrameStatus Judge(std::span<const std::uint8_t> frame) const = 0;
    // The silence that ends a frame which is not the start of the answer.
    virtual std::chrono::microseconds Silence() const = 0;
    // The longest pause within the start of an answer; a longer one ends it.
    virtual std::chrono::microseconds FramePause() const = 0;
    // Whether every frame carries its own length, as on a stream: a frame
    // begun before a request then ends as itself, where dropping it would
    // leave its rest to pass for the start of the next.
    virtual bool SelfDelimiting() const = 0;
    // Once an answer to request has begun: the most time it takes to end.
    virtual std::chrono::microseconds AnswerTime(std::span<const std::uint8_t> request) const = 0;
    // No frame is longer.
    virtual std::size_t MaxFrameSize() const = 0;
};

// Address, PDU and CRC, on a line at settings.
class RtuFraming final : public Framing {
public:
    explicit RtuFraming(const LineSettings& settings = {}) : settings_(settings) {}
    void SetSettings(const LineSettings& settings) { settings_ = settings; }

    std::vector<std::uint8_t> Wrap(std::uint8_t unit, std::span<const std::uint8_t> pdu) override;
    FrameCheck Check(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes) const override;
    std::optional<std::span<const std::uint8_t>> AnswerPdu(std::span<const std::uint8_t> request,
                                                           std::span<const std::uint8_t> frame) const override;
    FrameStatus Judge(std::span<const std::uint8_t> frame) const override;
    std::chrono::microseconds Silence() const override;
    // kFrameGap: chunked adapters and TCP segments.
    std::chrono::microseconds FramePause() const override;
    bool SelfDelimiting() const override { return false; }
    // A pause such as a chunked adapter makes at the start of an answer, the
    // longest answer at the line's speed, and the silence after it.
    std::chrono::microseconds AnswerTime(std::span<const std::uint8_t> request) const override;
    std::size_t MaxFrameSize() const override { return kMaxRtuFrameSize; }

private:
    LineSettings settings_;
};

// The MBAP header and the PDU, as a Modbus TCP gateway takes them: each
// request gets the next transaction id, and only a frame with the request's
// transaction id and unit id, whose PDU answers the request's (its function
// or its exception), answers it. Every frame is Complete where its length
// says it ends, whatever it answers, so a stream carrying parts of frames or
// several at once is cut where each ends.
class MbapFraming final : public Framing {
public:
    std::vector<std::uint8_t> Wrap(std::uint8_t unit, std::span<const std::uint8_t> pdu) override;
    FrameCheck Check(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes) const override;
    std::optional<std::span<const std::uint8_t>> AnswerPdu(std::span<const std::uint8_t> request,
                                                           std::span<const std::uint8_t> frame) const override;
    FrameStatus Judge(std::span<const std::uint8_t> frame) const override;
    // Bytes that begin no frame: nothing on a stream says where they end.
    std::chrono::microseconds Silence() const override;
    // A frame's rest may wait for a segment that is sent again, or for a
    // delayed acknowledgement (200 ms on some systems) when the gateway
    // writes its header and its PDU apart.
    std::chrono::microseconds FramePause() const override;
    bool SelfDelimiting() const override { return true; }
    std::chrono::microseconds AnswerTime(std::span<const std::uint8_t> request) const override;
    std::size_t MaxFrameSize() const override { return kMaxMbapFrameSize; }

private:
    std::uint16_t transaction_ = 0;
};

}  // namespace corvanta
