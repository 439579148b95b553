#pragma once
// Program-wide data and the frame codec shared by every subsystem.

#include <array>
#include <cstdint>
#include <span>

namespace corvanta {

// One byte, only ever 0 to 5.
enum class ExchangeState : std::uint8_t {
    StateClosed = 0,
    StateLoading = 1,
    StatePolling = 2,
    StateReadPending = 3,
    StateSavePending = 4,
    StatePresetPending = 5,
};

inline constexpr int kReceiveBufferSize = 81;

// Owned by the application; everything starts at 0.
struct Module1 {
    std::array<std::uint8_t, 8> ReadPositionRequest{};
    std::array<std::uint8_t, 8> ReadConfigRequest{};
    std::array<std::uint8_t, 47> WriteConfigFrame{};
    std::array<std::uint8_t, 13> PresetFrame{};

    std::array<std::uint8_t, kReceiveBufferSize> ReceiveBuffer{};
    std::int16_t ReceiveCount = 0;

    ExchangeState exchangeState = ExchangeState::StateClosed;

    // Writes the fixed bytes of the four request frames; run once at start.
    void BuildRequestFrames();
};

// CRC-16/MODBUS over data[0 .. count-1]. A count of 0 or less gives 0xFFFF.
// A count beyond the end of data throws std::out_of_range.
std::int32_t ComputeCrc16(std::span<const std::uint8_t> data, std::int16_t count);

// Closes a frame: CRC of all bytes but the last two, low byte then high byte.
void AppendCrc(std::span<std::uint8_t> frame);

// The acceptance rule for the first n bytes of a received buffer.
bool IsFrameAccepted(std::span<const std::uint8_t> buffer, std::int16_t n);

}  // namespace corvanta
