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
#include "serial/SerialPort.h"

namespace corvanta {

// Whether a received frame holds together.
enum class FrameStatus : std::uint8_t {
    Good,
    TooShort,  // shorter than the shortest frame
    BadCrc,    // the checksum does not match
    Overflow,  // longer than any frame: dropped as soon as it was
};

class Framing {
public:
    virtual ~Framing() = default;

    // The bytes of a request for unit.
    virtual std::vector<std::uint8_t> Wrap(std::uint8_t unit, std::span<const std::uint8_t> pdu) = 0;
    // What the bytes received so far are to one who waits for the answer to
    // request (the bytes Wrap gave): whole, the start of it, or other.
    virtual FrameCheck Check(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes) const = 0;
    // The PDU of a good frame that answers request; nothing when it does not.
    virtual std::optional<std::span<const std::uint8_t>> AnswerPdu(std::span<const std::uint8_t> request,
                                                                   std::span<const std::uint8_t> frame) const = 0;
    virtual FrameStatus Judge(std::span<const std::uint8_t> frame) const = 0;
    // The silence that ends a frame which is not the start of the answer.
    virtual std::chrono::microseconds Silence() const = 0;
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
    // A pause such as a chunked adapter makes at the start of an answer, the
    // longest answer at the line's speed, and the silence after it.
    std::chrono::microseconds AnswerTime(std::span<const std::uint8_t> request) const override;
    std::size_t MaxFrameSize() const override { return kMaxRtuFrameSize; }

private:
    LineSettings settings_;
};

}  // namespace corvanta
