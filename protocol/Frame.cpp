/*
 * Builds request frames, computes their CRC and judges received bytes against the request they
 * should answer. Both building and checking rest on ComputeCrc16, and register numbers go high
 * byte first while the CRC goes low byte first. CheckAnswer can be called as bytes arrive: it
 * derives the expected length from the request and reports whether the bytes are partial, complete
 * or something else. AnswersRequest compares only header and length, without the CRC. The
 * functions keep no state.
 */
#include "protocol/Frame.h"

#include <algorithm>
#include <stdexcept>

namespace corvanta {

// Computes the Modbus CRC with its register split into two bytes, starting at 0xFFFF. A count of
// zero or less skips the loop and returns that start value, 65535.
std::int32_t ComputeCrc16(std::span<const std::uint8_t> data, std::int16_t count)
{
    if (count > 0 && static_cast<std::size_t>(count) > data.size()) {
        throw std::out_of_range("ComputeCrc16: count beyond the end of the data");
    }
    std::int32_t high = 255;
    std::int32_t low = 255;
    for (std::int16_t i = 0; i < count; ++i) {
        low ^= data[static_cast<std::size_t>(i)];
        for (int bit = 0; bit < 8; ++bit) {
            const std::int32_t carryHigh = high % 2;
            high /= 2;
            const std::int32_t carryLow = low % 2;
            low /= 2;
            // Together the halves shift right by one bit: the bit leaving the high byte enters the
            // low byte at the top. After halving, low is at most 127, so adding 128 cannot
            // overflow the byte.
            if (carryHigh == 1) {
                low += 128;
            }
            // The bit leaving the whole register decides whether the polynomial 0xA001 is applied,
            // one byte to each half.
            if (carryLow == 1) {
                high ^= 0xA0;
                low ^= 0x01;
            }
        }
    }
    return high * 256 + low;
}

// The last two bytes are reserved for the CRC and excluded from it, so the frame must be at full
// size with its data in place. A CRC of 0x1234 is stored as 34 12.
void AppendCrc(std::span<std::uint8_t> frame)
{
    const auto length = static_cast<std::int16_t>(frame.size());
    const std::int32_t crc = ComputeCrc16(frame, static_cast<std::int16_t>(length - 2));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc % 256);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc / 256);
}

bool IsFrameAccepted(std::span<const std::uint8_t> buffer, std::int16_t n)
{
    // n may be less than the buffer's size; bytes after n are ignored. The lower limit is tested
    // before the CRC bytes are indexed.
    if (n < kMinimumFrameLength || static_cast<std::size_t>(n) > buffer.size()) {
        return false;
    }
    const std::int32_t crc = ComputeCrc16(buffer, static_cast<std::int16_t>(n - 2));
    const auto at = [&](int i) { return static_cast<std::int32_t>(buffer[static_cast<std::size_t>(i)]); };
    return crc == at(n - 1) * 256 + at(n - 2);
}

namespace {

// Address, function, exception code and CRC.
constexpr std::size_t kExceptionAnswerSize = 5;
// Address, function, first register, count and CRC.
constexpr std::size_t kWriteAnswerSize = 8;

// The length of the answer to request that bytes begin, as far as they show
// it (0 when they cannot begin one); a byte not yet there matches anything.
std::size_t ExpectedAnswerSize(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes)
{
    // Makes sure the address, function, first register and count can be read from the request
    // below.
    if (request.size() < kReadRequestSize) {
        return 0;
    }
    const auto at = [&](std::size_t i, std::uint8_t want) { return i >= bytes.size() || bytes[i] == want; };
    // A request to address 0 accepts an answer from any address.
    if (request[0] != 0 && !at(0, request[0])) {
        return 0;
    }
    const std::uint8_t function = request[1];
    if (bytes.size() > 1 && bytes[1] == (function | kExceptionFlag)) {
        return kExceptionAnswerSize;
    }
    if (!at(1, function)) {
        return 0;
    }
    const RegisterBlock block{static_cast<std::uint16_t>(request[2] * 256 + request[3]),
                              static_cast<std::uint16_t>(request[4] * 256 + request[5])};
    if (function == kReadFunction) {
        // The announced byte count must fit the request: 21 registers call for 42.
        return at(2, static_cast<std::uint8_t>(2 * block.count)) ? ReadAnswerSize(block) : 0;
    }
    if (function != kWriteFunction) {
        return 0;
    }
    // A write is acknowledged by repeating its first register and count, so these four bytes must
    // match.
    for (std::size_t i = 2; i < 6; ++i) {
        if (!at(i, request[i])) {
            return 0;
        }
    }
    return kWriteAnswerSize;
}

}  // namespace

bool AnswersRequest(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer)
{
    // The minimum size matters because an empty answer would otherwise equal the 0 that stands for
    // no match.
    return answer.size() >= kExceptionAnswerSize && ExpectedAnswerSize(request, answer) == answer.size();
}

FrameCheck CheckAnswer(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes)
{
    // The echo of the request, on a line without echo suppression, is a
    // whole frame of its own: the answer that follows it starts afresh.
    if (!request.empty() && bytes.size() <= request.size() &&
        std::equal(bytes.begin(), bytes.end(), request.begin())) {
        return bytes.size() == request.size() ? FrameCheck::Complete : FrameCheck::Partial;
    }
    // A write acknowledgement shares its first six bytes with the request, so it counts as a
    // partial echo until a later byte differs and brings it here.
    const std::size_t expected = ExpectedAnswerSize(request, bytes);
    if (expected == 0 || bytes.size() > expected) {
        return FrameCheck::Other;
    }
    if (bytes.size() < expected) {
        return FrameCheck::Partial;
    }
    return IsFrameAccepted(bytes, static_cast<std::int16_t>(bytes.size())) ? FrameCheck::Complete : FrameCheck::Other;
}

namespace detail {

// Needs room for six bytes and leaves the rest untouched. Register 300 is split into 1 and 44.
void WriteRequestHead(std::span<std::uint8_t> frame, std::uint8_t address, std::uint8_t function, RegisterBlock block)
{
    frame[0] = address;
    frame[1] = function;
    frame[2] = static_cast<std::uint8_t>(block.first / 256);
    frame[3] = static_cast<std::uint8_t>(block.first % 256);
    frame[4] = static_cast<std::uint8_t>(block.count / 256);
    frame[5] = static_cast<std::uint8_t>(block.count % 256);
}

}  // namespace detail

std::array<std::uint8_t, kReadRequestSize> ReadRequest(std::uint8_t address, RegisterBlock block)
{
    std::array<std::uint8_t, kReadRequestSize> frame{};
    detail::WriteRequestHead(frame, address, kReadFunction, block);
    // Comes last because the CRC covers the head.
    AppendCrc(frame);
    return frame;
}

}  // namespace corvanta
