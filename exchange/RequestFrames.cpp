#include "exchange/RequestFrames.h"

namespace corvanta {

namespace {

// The PDU's values are written in place; the CRC closes the frame only when
// they all were, so a failed encoding leaves the frame as it was.
template <std::size_t N, std::size_t PduSize>
const Parameter* EncodeFrame(std::span<std::uint8_t, N> frame,
                             const Parameter* (*encode)(std::span<std::uint8_t, PduSize>, const ValueSource&),
                             const ValueSource& source)
{
    static_assert(N == PduSize + kRtuOverhead);
    const Parameter* failed = encode(RtuPdu(std::span<std::uint8_t>(frame)).template first<PduSize>(), source);
    if (failed == nullptr) {
        AppendCrc(frame);
    }
    return failed;
}

}  // namespace

RequestFrames::RequestFrames(std::uint8_t address)
    : ReadPositionRequest(ReadRequest(address, kPositionBlock)),
      ReadConfigRequest(ReadRequest(address, kConfigBlock)),
      WriteConfigFrame(WriteRequest<kSaveBlock>(address)),
      PresetFrame(WriteRequest<kPresetBlock>(address))
{
}

const Parameter* EncodeSaveFrame(std::span<std::uint8_t, WriteRequestSize(kSaveBlock)> frame, const ValueSource& source)
{
    return EncodeFrame(frame, &EncodeSavePdu, source);
}

const Parameter* EncodePresetFrame(std::span<std::uint8_t, WriteRequestSize(kPresetBlock)> frame, const ValueSource& source)
{
    return EncodeFrame(frame, &EncodePresetPdu, source);
}

ResponseKind DecodeAnswer(std::span<const std::uint8_t> frame, const ValueSink& sink)
{
    return DecodeAnswerPdu(RtuPdu(frame), sink);
}

bool IsExceptionAnswer(std::span<const std::uint8_t> frame)
{
    return IsExceptionPdu(RtuPdu(frame));
}

}  // namespace corvanta
