#pragma once
// The Modbus TCP framing: the MBAP header before a PDU (transaction id,
// protocol id 0, the length of what follows, unit id) and no CRC, as a
// Modbus TCP gateway speaks it on its network side. Pure: bytes in, bytes
// or a verdict out. Numbers are two bytes, high byte first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvanta {

// Transaction id, protocol id and length, then the unit id.
inline constexpr std::size_t kMbapHeaderSize = 7;
// Where the length stands, and how much of the header it counts (the unit id).
inline constexpr std::size_t kMbapLengthOffset = 4;
inline constexpr std::size_t kMbapUnitOffset = 6;
// The longest PDU Modbus has, and so the longest frame.
inline constexpr std::size_t kMaxMbapPduSize = 253;
inline constexpr std::size_t kMaxMbapFrameSize = kMbapHeaderSize + kMaxMbapPduSize;

// The gateway's own exceptions: it has no path to the unit id, or the unit
// gave it no answer.
inline constexpr std::uint8_t kGatewayPathUnavailable = 0x0A;
inline constexpr std::uint8_t kGatewayTargetFailedToRespond = 0x0B;

std::vector<std::uint8_t> MbapFrame(std::uint16_t transaction, std::uint8_t unit, std::span<const std::uint8_t> pdu);

// The size of the frame that bytes begin: 0 while too few are there to
// tell, nothing when they cannot begin one (a protocol id other than 0, or
// a length no frame has), judged byte by byte as they come.
std::optional<std::size_t> MbapFrameSize(std::span<const std::uint8_t> bytes);

// The parts of a frame at least kMbapHeaderSize long.
std::uint16_t MbapTransaction(std::span<const std::uint8_t> frame);
std::uint8_t MbapUnit(std::span<const std::uint8_t> frame);
std::span<const std::uint8_t> MbapPdu(std::span<const std::uint8_t> frame);

}  // namespace corvanta
