/*
 * Puts a PDU into the bytes of one of two kinds of line and decides what the bytes coming back
 * are. Check sorts bytes while they arrive; AnswerPdu takes a finished frame, has Judge pass it
 * first and only then compares it with the request. The RTU side derives its times from the line
 * settings, while the MBAP side has fixed ones and a transaction counter that each Wrap advances.
 */
#include "client/Framing.h"

#include "serial/SerialLink.h"

namespace corvanta {

std::vector<std::uint8_t> RtuFraming::Wrap(std::uint8_t unit, std::span<const std::uint8_t> pdu)
{
    return RtuFrame(unit, pdu);
}

FrameCheck RtuFraming::Check(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes) const
{
    return CheckAnswer(request, bytes);
}

std::optional<std::span<const std::uint8_t>> RtuFraming::AnswerPdu(std::span<const std::uint8_t> request,
                                                                   std::span<const std::uint8_t> frame) const
{
    // Judge goes first, so the comparison only sees frames of a valid length whose checksum
    // matches.
    if (Judge(frame) != FrameStatus::Good || !AnswersRequest(request, frame)) {
        return std::nullopt;
    }
    return RtuPdu(frame);
}

FrameStatus RtuFraming::Judge(std::span<const std::uint8_t> frame) const
{
    // Also keeps the size within the range of the int16_t cast below.
    if (frame.size() > kMaxRtuFrameSize) {
        return FrameStatus::Overflow;
    }
    // The length test comes first: no CRC is computed over four bytes or fewer.
    if (frame.size() < static_cast<std::size_t>(kMinimumFrameLength)) {
        return FrameStatus::TooShort;
    }
    return IsFrameAccepted(frame, static_cast<std::int16_t>(frame.size())) ? FrameStatus::Good : FrameStatus::BadCrc;
}

std::chrono::microseconds RtuFraming::Silence() const
{
    return RtuSilence(settings_);
}

std::chrono::microseconds RtuFraming::FramePause() const
{
    return kFrameGap;
}

std::chrono::microseconds RtuFraming::AnswerTime(std::span<const std::uint8_t> request) const
{
    return FramePause() + LineTime(settings_, LongestAnswerSize(request)) + Silence();
}

namespace {

constexpr std::chrono::milliseconds kMbapFramePause{500};

}  // namespace

std::vector<std::uint8_t> MbapFraming::Wrap(std::uint8_t unit, std::span<const std::uint8_t> pdu)
{
    // Incremented before use: the first request carries 1, and after 65535 the counter wraps to 0.
    return MbapFrame(++transaction_, unit, pdu);
}

FrameCheck MbapFraming::Check(std::span<const std::uint8_t>, std::span<const std::uint8_t> bytes) const
{
    const std::optional<std::size_t> size = MbapFrameSize(bytes);
    if (!size) {
        return FrameCheck::Other;
    }
    return bytes.size() == *size ? FrameCheck::Complete : FrameCheck::Partial;
}

std::optional<std::span<const std::uint8_t>> MbapFraming::AnswerPdu(std::span<const std::uint8_t> request,
                                                                    std::span<const std::uint8_t> frame) const
{
    // The request's size is tested before its header is read, since it is empty while no request
    // is out.
    if (Judge(frame) != FrameStatus::Good || request.size() < kMbapHeaderSize ||
        MbapTransaction(frame) != MbapTransaction(request) || MbapUnit(frame) != MbapUnit(request)) {
        return std::nullopt;
    }
    const std::span<const std::uint8_t> pdu = MbapPdu(frame);
    // The length must be exactly what this request calls for; a matching transaction id alone is
    // not enough.
    if (pdu.size() < kExceptionPduSize || ExpectedAnswerPduSize(MbapPdu(request), pdu) != pdu.size()) {
        return std::nullopt;
    }
    return pdu;
}

FrameStatus MbapFraming::Judge(std::span<const std::uint8_t> frame) const
{
    if (frame.size() > kMaxMbapFrameSize) {
        return FrameStatus::Overflow;
    }
    const std::optional<std::size_t> size = MbapFrameSize(frame);
    if (!size) {
        return FrameStatus::BadHeader;
    }
    // A size of 0 counts as too short as well, however many bytes there are.
    if (*size == 0 || frame.size() < *size) {
        return FrameStatus::TooShort;
    }
    // Bytes beyond the length in the header are refused, not cut off.
    return frame.size() == *size ? FrameStatus::Good : FrameStatus::BadHeader;
}

std::chrono::microseconds MbapFraming::Silence() const
{
    return kFrameGap;
}

std::chrono::microseconds MbapFraming::FramePause() const
{
    return kMbapFramePause;
}

std::chrono::microseconds MbapFraming::AnswerTime(std::span<const std::uint8_t>) const
{
    // Depends on neither the request nor a line speed, unlike the RTU time.
    return kMbapFramePause;
}

}  // namespace corvanta
