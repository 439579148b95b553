#pragma once
// The frame codec: the CRC-16 that closes every frame, the Modbus RTU layout
// of the requests the tool sends, and the rule by which a received frame is
// accepted. Pure: bytes in, bytes or a verdict out.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace corvanta {

inline constexpr std::uint8_t kReadFunction = 3;    // read holding registers
inline constexpr std::uint8_t kWriteFunction = 16;  // write multiple registers
// Set in the function byte of an answer when the device refused the request.
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// A frame shorter than address, function, one byte and the CRC is never accepted.
inline constexpr std::int16_t kMinimumFrameLength = 5;

// A run of registers: the first one's number and how many.
struct RegisterBlock {
    std::uint16_t first;
    std::uint16_t count;

    friend constexpr bool operator==(const RegisterBlock&, const RegisterBlock&) = default;
};

// Where the register values start: after address, function, first register,
// count and byte count in a write request; after address, function and byte
// count in a read answer.
inline constexpr std::size_t kWriteRequestDataOffset = 7;
inline constexpr std::size_t kReadAnswerDataOffset = 3;

inline constexpr std::size_t kReadRequestSize = 8;
constexpr std::size_t WriteRequestSize(RegisterBlock block)
{
    return kWriteRequestDataOffset + 2 * std::size_t{block.count} + 2;
}
constexpr std::size_t ReadAnswerSize(RegisterBlock block)
{
    return kReadAnswerDataOffset + 2 * std::size_t{block.count} + 2;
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

// Whether an accepted frame answers request: the same function (or its
// exception), the length that function's answer has, for a read the byte
// count of the registers asked for, for a write the same first register and
// count; and the same address, except that a request to address 0 takes an
// answer from any address, since a unit may answer it with its own. The echo
// of a request on a line without echo suppression answers nothing.
bool AnswersRequest(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer);

// What the bytes received so far are, to one who waits for the answer to a
// request: the whole answer (or the whole echo of the request), the start of
// one, or something else.
enum class FrameCheck : std::uint8_t { Complete, Partial, Other };
FrameCheck CheckAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes);

namespace detail {
// Address, function, first register and count, high bytes first.
void WriteRequestHead(std::span<std::uint8_t> frame, std::uint8_t address, std::uint8_t function,
                      RegisterBlock block);
}  // namespace detail

// A function-3 request for block, closed by its CRC.
std::array<std::uint8_t, kReadRequestSize> ReadRequest(std::uint8_t address, RegisterBlock block);

// A function-16 request for block with its header and byte count written;
// the data and the CRC are the caller's, 0 until then.
template <RegisterBlock Block>
std::array<std::uint8_t, WriteRequestSize(Block)> WriteRequest(std::uint8_t address)
{
    std::array<std::uint8_t, WriteRequestSize(Block)> frame{};
    detail::WriteRequestHead(frame, address, kWriteFunction, Block);
    frame[kWriteRequestDataOffset - 1] = static_cast<std::uint8_t>(2 * Block.count);
    return frame;
}

}  // namespace corvanta
