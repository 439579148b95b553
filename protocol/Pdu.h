#pragma once
// The Modbus PDU: the function code and its data, the same whatever framing
// carries it on a line (RTU adds an address and a CRC, Modbus TCP a header).
// Pure: bytes in, bytes or a verdict out. Byte 0 of a PDU is its function.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvanta {

inline constexpr std::uint8_t kReadFunction = 3;    // read holding registers
inline constexpr std::uint8_t kWriteFunction = 16;  // write multiple registers
// Set in the function byte of an answer when the device refused the request.
inline constexpr std::uint8_t kExceptionFlag = 0x80;

// A run of registers: the first one's number and how many.
struct RegisterBlock {
    std::uint16_t first;
    std::uint16_t count;

    friend constexpr bool operator==(const RegisterBlock&, const RegisterBlock&) = default;
};

// Where the register values start in a PDU: after function, first register,
// count and byte count in a write request; after function and byte count in
// a read answer.
inline constexpr std::size_t kWritePduDataOffset = 6;
inline constexpr std::size_t kReadAnswerPduDataOffset = 2;

// Function, first register and count.
inline constexpr std::size_t kReadPduSize = 5;
// Function, first register and count: the acknowledgement of a write.
inline constexpr std::size_t kWriteAnswerPduSize = 5;
// Function with kExceptionFlag, and the exception code.
inline constexpr std::size_t kExceptionPduSize = 2;

constexpr std::size_t WritePduSize(RegisterBlock block)
{
    return kWritePduDataOffset + 2 * std::size_t{block.count};
}
constexpr std::size_t ReadAnswerPduSize(RegisterBlock block)
{
    return kReadAnswerPduDataOffset + 2 * std::size_t{block.count};
}

namespace detail {
// Function, first register and count, high bytes first.
void WritePduHead(std::span<std::uint8_t> pdu, std::uint8_t function, RegisterBlock block);
}  // namespace detail

// A function-3 request for block.
std::array<std::uint8_t, kReadPduSize> ReadPdu(RegisterBlock block);

// A function-16 request for block with its head and byte count written; the
// register values are the caller's, 0 until then.
template <RegisterBlock Block>
constexpr std::array<std::uint8_t, WritePduSize(Block)> WritePdu()
{
    std::array<std::uint8_t, WritePduSize(Block)> pdu{};
    detail::WritePduHead(pdu, kWriteFunction, Block);
    pdu[kWritePduDataOffset - 1] = static_cast<std::uint8_t>(2 * Block.count);
    return pdu;
}

// What a request PDU asks, as a device reads it.
struct RegisterRequest {
    std::uint8_t function = 0;
    RegisterBlock block{0, 0};
    // A write's register values, two bytes each, high byte first.
    std::span<const std::uint8_t> values;
};
// A read or write of registers of the size its function implies (a write's
// by its byte count); whether the counts make sense is the device's to judge.
// Nothing for any other function or size.
std::optional<RegisterRequest> ReadRegisterRequest(std::span<const std::uint8_t> pdu);
// The size of the request PDU that bytes begin: 0 while too few are there
// to tell, nothing for a function whose size is not known here.
std::optional<std::size_t> RequestPduSize(std::span<const std::uint8_t> bytes);

// The answers a device gives.
std::vector<std::uint8_t> ReadAnswerPdu(std::span<const std::uint16_t> values);
std::array<std::uint8_t, kWriteAnswerPduSize> WriteAnswerPdu(RegisterBlock block);
std::array<std::uint8_t, kExceptionPduSize> ExceptionPdu(std::uint8_t function, std::uint8_t code);

// The register value at index i of a PDU: two bytes, high byte first.
std::uint16_t PduWord(std::span<const std::uint8_t> pdu, std::size_t i);

// Whether an answer PDU carries the device's refusal, and its code.
bool IsExceptionPdu(std::span<const std::uint8_t> pdu);
std::optional<std::uint8_t> ExceptionCode(std::span<const std::uint8_t> pdu);
// An exception code in words: "illegal data address"; "code 9" for one without a name.
std::string ExceptionText(std::uint8_t code);

// The size of the answer PDU to request that bytes begin, as far as they show
// it (0 when they cannot begin one; a byte not yet there matches anything):
// the function's exception, or for a read the byte count of the registers
// asked for, for a write the same first register and count.
std::size_t ExpectedAnswerPduSize(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes);
// The size of the longest answer PDU that request can get.
std::size_t LongestAnswerPduSize(std::span<const std::uint8_t> request);

}  // namespace corvanta
