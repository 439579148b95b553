#include "protocol/Frame.h"

#include <algorithm>
#include <stdexcept>

namespace corvanta {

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
            if (carryHigh == 1) {
                low += 128;
            }
            if (carryLow == 1) {
                high ^= 0xA0;
                low ^= 0x01;
            }
        }
    }
    return high * 256 + low;
}

void AppendCrc(std::span<std::uint8_t> frame)
{
    const auto length = static_cast<std::int16_t>(frame.size());
    const std::int32_t crc = ComputeCrc16(frame, static_cast<std::int16_t>(length - 2));
    frame[frame.size() - 2] = static_cast<std::uint8_t>(crc % 256);
    frame[frame.size() - 1] = static_cast<std::uint8_t>(crc / 256);
}

bool IsFrameAccepted(std::span<const std::uint8_t> buffer, std::int16_t n)
{
    if (n < kMinimumFrameLength || static_cast<std::size_t>(n) > buffer.size()) {
        return false;
    }
    const std::int32_t crc = ComputeCrc16(buffer, static_cast<std::int16_t>(n - 2));
    const auto at = [&](int i) { return static_cast<std::int32_t>(buffer[static_cast<std::size_t>(i)]); };
    return crc == at(n - 1) * 256 + at(n - 2);
}

bool AnswersRequest(std::span<const std::uint8_t> request, std::span<const std::uint8_t> answer)
{
    // Address, function, exception code and CRC.
    constexpr std::size_t kExceptionAnswerSize = 5;
    // Address, function, first register, count and CRC.
    constexpr std::size_t kWriteAnswerSize = 8;
    if (request.size() < kReadRequestSize || answer.size() < kExceptionAnswerSize) {
        return false;
    }
    if (request[0] != 0 && answer[0] != request[0]) {
        return false;
    }
    const std::uint8_t function = request[1];
    if (answer[1] == (function | kExceptionFlag)) {
        return answer.size() == kExceptionAnswerSize;
    }
    if (answer[1] != function) {
        return false;
    }
    const RegisterBlock block{static_cast<std::uint16_t>(request[2] * 256 + request[3]),
                              static_cast<std::uint16_t>(request[4] * 256 + request[5])};
    if (function == kReadFunction) {
        return answer.size() == ReadAnswerSize(block) && answer[2] == 2 * block.count;
    }
    return function == kWriteFunction && answer.size() == kWriteAnswerSize &&
           std::equal(request.begin() + 2, request.begin() + 6, answer.begin() + 2);
}

namespace detail {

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
    AppendCrc(frame);
    return frame;
}

}  // namespace corvanta
