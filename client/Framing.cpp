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
    if (Judge(frame) != FrameStatus::Good || !AnswersRequest(request, frame)) {
        return std::nullopt;
    }
    return RtuPdu(frame);
}

FrameStatus RtuFraming::Judge(std::span<const std::uint8_t> frame) const
{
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

std::chrono::microseconds RtuFraming::AnswerTime(std::span<const std::uint8_t> request) const
{
    return kFrameGap + LineTime(settings_, LongestAnswerSize(request)) + Silence();
}

}  // namespace corvanta
