#include "protocol/Mbap.h"

#include "protocol/Pdu.h"

namespace corvanta {

namespace {

// The unit id and a function at least, and no PDU longer than Modbus has.
constexpr std::size_t kMinLength = 2;
constexpr std::size_t kMaxLength = 1 + kMaxMbapPduSize;

void PutWord(std::vector<std::uint8_t>& bytes, std::size_t value)
{
    bytes.push_back(static_cast<std::uint8_t>(value / 256));
    bytes.push_back(static_cast<std::uint8_t>(value % 256));
}

}  // namespace

std::vector<std::uint8_t> MbapFrame(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu)
{
    std::vector<std::uint8_t> frame;
    frame.reserve(kMbapHeaderSize + pdu.size());
    PutWord(frame, transaction);
    PutWord(frame, 0);
    PutWord(frame, 1 + pdu.size());
    frame.push_back(unit);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    return frame;
}

std::optional<std::size_t> MbapFrameSize(std::span<const std::uint8_t> bytes)
{
    // The protocol id's bytes, as far as they have come.
    for (std::size_t i = 2; i < kMbapLengthOffset && i < bytes.size(); ++i) {
        if (bytes[i] != 0) {
            return std::nullopt;
        }
    }
    if (bytes.size() < kMbapLengthOffset + 2) {
        return 0;
    }
    const std::size_t length = PduWord(bytes, kMbapLengthOffset);
    if (length < kMinLength || length > kMaxLength) {
        return std::nullopt;
    }
    return kMbapUnitOffset + length;
}

std::uint16_t MbapTransaction(std::span<const std::uint8_t> frame)
{
    return PduWord(frame, 0);
}

std::uint8_t MbapUnit(std::span<const std::uint8_t> frame)
{
    return frame[kMbapUnitOffset];
}

std::span<const std::uint8_t> MbapPdu(std::span<const std::uint8_t> frame)
{
    return frame.subspan(kMbapHeaderSize);
}

}  // namespace corvanta
