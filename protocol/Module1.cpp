/*
 * Fills in the fixed bytes of the request frames and computes and checks the CRC that closes a
 * frame. The two read requests are complete at once; the two write frames get only their headers,
 * so their data must be filled in before AppendCrc runs. AppendCrc and IsFrameAccepted share
 * ComputeCrc16 and one byte order, low byte first.
 */
#include "protocol/Module1.h"

#include <algorithm>
#include <stdexcept>

namespace corvanta {

void Module1::BuildRequestFrames()
{
    // The read requests never change, so their CRCs are literals.
    ReadPositionRequest = {0x00, 0x03, 0x00, 0x15, 0x00, 0x02, 0xD4, 0x1E};
    ReadConfigRequest = {0x00, 0x03, 0x00, 0x00, 0x00, 0x15, 0x85, 0xD4};

    // 0x13 is 19 registers, hence 0x26 = 38 data bytes; 7 + 38 + 2 CRC bytes fill the 47 of
    // WriteConfigFrame.
    constexpr std::array<std::uint8_t, 7> kWriteConfigHeader{0x00, 0x10, 0x00, 0x00, 0x00, 0x13, 0x26};
    constexpr std::array<std::uint8_t, 7> kPresetHeader{0x00, 0x10, 0x00, 0x13, 0x00, 0x02, 0x04};
    std::copy(kWriteConfigHeader.begin(), kWriteConfigHeader.end(), WriteConfigFrame.begin());
    std::copy(kPresetHeader.begin(), kPresetHeader.end(), PresetFrame.begin());
}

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
            // high and low are one 16-bit register shifted right: the bit leaving high enters low
            // as 128, and the bit leaving low decides the XOR with 0xA001.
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
    // Checking n against the buffer first keeps ComputeCrc16 from throwing on a bad count.
    if (n < 5 || static_cast<std::size_t>(n) > buffer.size()) {
        return false;
    }
    const std::int32_t crc = ComputeCrc16(buffer, static_cast<std::int16_t>(n - 2));
    const auto at = [&](int i) { return static_cast<std::int32_t>(buffer[static_cast<std::size_t>(i)]); };
    return crc == at(n - 1) * 256 + at(n - 2);
}

}  // namespace corvanta
