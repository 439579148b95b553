/*
 * Builds and parses Modbus PDUs without keeping any state between calls. Requests and write
 * answers get their five-byte head from one writer, and PduWord reads such words back in the same
 * byte order. RequestPduSize judges a request from its first bytes, while ReadRegisterRequest
 * wants the whole PDU. ExpectedAnswerPduSize matches an answer, possibly still incomplete, against
 * the request that asked for it.
 */
#include "protocol/Pdu.h"

#include <algorithm>

namespace corvanta {

namespace {

// The largest write of registers a request may carry.
constexpr std::size_t kMaxWriteCount = 123;

RegisterBlock BlockAt(std::span<const std::uint8_t> pdu)
{
    // Reads bytes 1 to 4 unchecked, so each caller first makes sure that the PDU holds at least
    // five bytes.
    return {PduWord(pdu, 1), PduWord(pdu, 3)};
}

}  // namespace

namespace detail {

void WritePduHead(std::span<std::uint8_t> pdu, std::uint8_t function, RegisterBlock block)
{
    pdu[0] = function;
    // Register 300 is written as 1 and 44, since 1 * 256 + 44 = 300.
    pdu[1] = static_cast<std::uint8_t>(block.first / 256);
    pdu[2] = static_cast<std::uint8_t>(block.first % 256);
    pdu[3] = static_cast<std::uint8_t>(block.count / 256);
    pdu[4] = static_cast<std::uint8_t>(block.count % 256);
}

}  // namespace detail

std::uint16_t PduWord(std::span<const std::uint8_t> pdu, std::size_t i)
{
    // Neither index is checked: i + 1 must lie inside pdu. The sum is at most 65535, so the cast
    // loses nothing.
    return static_cast<std::uint16_t>(pdu[i] * 256 + pdu[i + 1]);
}

std::array<std::uint8_t, kReadPduSize> ReadPdu(RegisterBlock block)
{
    std::array<std::uint8_t, kReadPduSize> pdu{};
    detail::WritePduHead(pdu, kReadFunction, block);
    return pdu;
}

std::optional<std::size_t> RequestPduSize(std::span<const std::uint8_t> bytes)
{
    if (bytes.empty()) {
        return 0;
    }
    switch (bytes[0]) {
    case kReadFunction: return kReadPduSize;
    case kWriteFunction: {
        if (bytes.size() < kWritePduDataOffset) {
            // The byte count is the sixth byte; until it is there, 0 tells the caller to wait for
            // more.
            return 0;
        }
        const std::size_t count = bytes[kWritePduDataOffset - 1];
        // A register takes two bytes, so an odd count cannot be right. The limit of 123 registers
        // allows 246 data bytes, a PDU of 252.
        if (count == 0 || count % 2 != 0 || count / 2 > kMaxWriteCount) {
            return std::nullopt;
        }
        return kWritePduDataOffset + count;
    }
    default: return std::nullopt;
    }
}

std::optional<RegisterRequest> ReadRegisterRequest(std::span<const std::uint8_t> pdu)
{
    if (pdu.empty()) {
        return std::nullopt;
    }
    if (pdu[0] == kReadFunction && pdu.size() == kReadPduSize) {
        return RegisterRequest{kReadFunction, BlockAt(pdu), {}};
    }
    // The length test comes first because the byte count is read from index 5. A byte count of 4
    // demands exactly 10 bytes.
    if (pdu[0] == kWriteFunction && pdu.size() >= kWritePduDataOffset &&
        pdu.size() == kWritePduDataOffset + pdu[kWritePduDataOffset - 1]) {
        // The values are a view into pdu, not a copy, so the caller's bytes must outlive the
        // result.
        return RegisterRequest{kWriteFunction, BlockAt(pdu), pdu.subspan(kWritePduDataOffset)};
    }
    return std::nullopt;
}

std::vector<std::uint8_t> ReadAnswerPdu(std::span<const std::uint16_t> values)
{
    std::vector<std::uint8_t> pdu{kReadFunction, static_cast<std::uint8_t>(2 * values.size())};
    for (const std::uint16_t value : values) {
        pdu.push_back(static_cast<std::uint8_t>(value / 256));
        pdu.push_back(static_cast<std::uint8_t>(value % 256));
    }
    return pdu;
}

std::array<std::uint8_t, kWriteAnswerPduSize> WriteAnswerPdu(RegisterBlock block)
{
    std::array<std::uint8_t, kWriteAnswerPduSize> pdu{};
    detail::WritePduHead(pdu, kWriteFunction, block);
    return pdu;
}

std::array<std::uint8_t, kExceptionPduSize> ExceptionPdu(std::uint8_t function, std::uint8_t code)
{
    return {static_cast<std::uint8_t>(function | kExceptionFlag), code};
}

bool IsExceptionPdu(std::span<const std::uint8_t> pdu)
{
    return !pdu.empty() && (pdu[0] & kExceptionFlag) != 0;
}

std::optional<std::uint8_t> ExceptionCode(std::span<const std::uint8_t> pdu)
{
    // A flagged function byte may stand alone in a cut-off answer; its code is then unknown.
    if (!IsExceptionPdu(pdu) || pdu.size() < kExceptionPduSize) {
        return std::nullopt;
    }
    return pdu[1];
}

std::string ExceptionText(std::uint8_t code)
{
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "device failure";
    default: return "code " + std::to_string(code);
    }
}

std::size_t ExpectedAnswerPduSize(std::span<const std::uint8_t> request, std::span<const std::uint8_t> bytes)
{
    if (request.size() < kReadPduSize) {
        return 0;
    }
    // Only bytes already received can contradict the request, so a partial answer is not rejected
    // early.
    const auto at = [&](std::size_t i, std::uint8_t want) { return i >= bytes.size() || bytes[i] == want; };
    const std::uint8_t function = request[0];
    if (!bytes.empty() && bytes[0] == (function | kExceptionFlag)) {
        return kExceptionPduSize;
    }
    if (!at(0, function)) {
        return 0;
    }
    const RegisterBlock block = BlockAt(request);
    if (function == kReadFunction) {
        // A read of 10 registers needs byte count 20 and gives a size of 22.
        return at(1, static_cast<std::uint8_t>(2 * block.count)) ? ReadAnswerPduSize(block) : 0;
    }
    if (function != kWriteFunction) {
        return 0;
    }
    for (std::size_t i = 1; i < kWriteAnswerPduSize; ++i) {
        if (!at(i, request[i])) {
            return 0;
        }
    }
    return kWriteAnswerPduSize;
}

std::size_t LongestAnswerPduSize(std::span<const std::uint8_t> request)
{
    // With no bytes to contradict it, the normal answer's size comes back; the exception size is
    // the floor when that is 0.
    return std::max(ExpectedAnswerPduSize(request, {}), kExceptionPduSize);
}

}  // namespace corvanta
