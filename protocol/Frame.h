#pragma once
// The RTU framing: the CRC-16 that closes every frame, the address and CRC
// around a PDU, the rule by which a received frame is accepted, and which
// bytes answer which request. Pure: bytes in, bytes or a verdict out.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/Pdu.h"

namespace corvanta {

// The address before the PDU and the CRC after it.
inline constexpr std::size_t kRtuAddressSize = 1;
inline constexpr std::size_t kRtuOverhead = kRtuAddressSize + 2;

// The longest RTU frame there is.
inline constexpr std::size_t kMaxRtuFrameSize = 256;

// A frame shorter than address, function, one byte and the CRC is never accepted.
inline constexpr std::int16_t kMinimumFrameLength = 5;

inline constexpr std::size_t kReadRequestSize = kReadPduSize + kRtuOverhead;
constexpr std::size_t WriteRequestSize(RegisterBlock block)
{
    return WritePduSize(block) + kRtuOverhead;
}
constexpr std::size_t ReadAnswerSize(RegisterBlock block)
{
    return ReadAnswerPduSize(block) + kRtuOverhead;
}

// CRC-16/MODBUS over data[0 .. count-1]. A count of 0 or less gives 0xFFFF.
// A count beyond the end of data throws std::out_of_range.
std::int32_t ComputeCrc16(std::span<const std::uint8_t> data, std::int16_t count);

// Closes a frame: CRC of all bytes but the last two, low byte then high byte.
void AppendCrc(std::span<std::uint8_t> frame);

// The acceptance rule for the first n bytes of a received buffer: at least
// kMinimumFrameLength bytes, and the CRC over all but the last two equal to
// those two, low byte first.
bool IsFrameAccepted(std::span<const std::uint8_t> buffer, std::int16_t n);

// Writes address and pdu into frame, which is kRtuOverhead longer than pdu,
// and closes it with its CRC.
void WrapRtu(std::span<std::uint8_t> frame, std::uint8_t address, std::span<const std::uint8_t> pdu);
std::vector<std::uint8_t> RtuFrame(std::uint8_t address, std::span<const std::uint8_t> pdu);
// The PDU of a frame: all but its address and its CRC; empty when the frame
// is too short to hold one.
std::span<const std::uint8_t> RtuPdu(std::span<const std::uint8_t> frame);
std::span<std::uint8_t> RtuPdu(std::span<std::uint8_t> frame);

// Whether an accepted frame answers request: its PDU answers the request's
// (see ExpectedAnswerPduSize), and the same address, except that a request
// to address 0 takes an answer from any address, since a unit may answer it
// with its own. The echo of a request on a line without echo suppression
// answers nothing.
bool AnswersRequest(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);

// What the bytes received so far are, to one who waits for the answer to a
// request: the whole answer (or the whole echo of the request), the start of
// one, or something else.
enum class FrameCheck : std::uint8_t { Complete, Partial, Other };
FrameCheck CheckAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes);

// The size of the longest frame that can answer request.
std::size_t LongestAnswerSize(std::span<const std::uint8_t> request);

// A function-3 request for block, closed by its CRC.
std::array<std::uint8_t, kReadRequestSize> ReadRequest(std::uint8_t address, RegisterBlock block);

// A function-16 request for block with its header and byte count written;
// the data and the CRC are the caller's, 0 until then.
template <RegisterBlock Block>
std::array<std::uint8_t, WriteRequestSize(Block)> WriteRequest(std::uint8_t address)
{
    std::array<std::uint8_t, WriteRequestSize(Block)> frame{};
    frame[0] = address;
    const auto pdu = WritePdu<Block>();
    std::copy(pdu.begin(), pdu.end(), frame.begin() + kRtuAddressSize);
    return frame;
}

}  // namespace corvanta
