// The PDU apart from its framing, and RTU's address and CRC around it.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>

#include "protocol/Frame.h"
#include "protocol/Pdu.h"
#include "tests/support/Frames.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::ToHex;

TEST(Pdu, BuildersDeriveHeadAndByteCount)
{
    EXPECT_EQ(ToHex(ReadPdu({0x006B, 3})), "03 00 6B 00 03");
    // The block is a template argument. The byte count follows from it, 2 registers * 2 = 4, and
    // the values start as zeros.
    EXPECT_EQ(ToHex(WritePdu<RegisterBlock{19, 2}>()), "10 00 13 00 02 04 00 00 00 00");
    const std::array<std::uint16_t, 2> values{0x0001, 0x86A0};
    EXPECT_EQ(ToHex(ReadAnswerPdu(values)), "03 04 00 01 86 A0");
    EXPECT_EQ(ToHex(WriteAnswerPdu({0, 19})), "10 00 00 00 13");
    EXPECT_EQ(ToHex(ExceptionPdu(kReadFunction, 2)), "83 02");
    // 90 is function 0x10 with the high bit set. Without that bit, or without a byte after it,
    // there is no exception code.
    EXPECT_EQ(ExceptionCode(HexBytes("90 04")), std::optional<std::uint8_t>(4));
    EXPECT_EQ(ExceptionCode(HexBytes("10 04")), std::nullopt);
    EXPECT_EQ(ExceptionCode(HexBytes("83")), std::nullopt);
}

TEST(Pdu, RequestsAsADeviceReadsThem)
{
    struct Case {
        const char* pdu;
        // 0 means that more bytes are needed, std::nullopt that no size can be given. A read is 5
        // bytes from its function code on; a write needs its sixth byte, the byte count: 6 + 4 =
        // 10.
        std::optional<std::size_t> size;  // RequestPduSize
        bool read;                        // ReadRegisterRequest gives one
    };
    // 7C F8 announces 124 registers in 248 bytes, so the PDU would take 6 + 248 = 254 bytes, one
    // over the Modbus limit of 253.
    const Case cases[] = {
        {"", 0, false},
        {"03", 5, false},
        {"03 00 15 00 02", 5, true},
        {"03 00 15 00 02 00", 5, false},
        {"10 00 13 00", 0, false},
        {"10 00 13 00 02 04 00 01 86 A0", 10, true},
        {"10 00 13 00 02 04 00 01 86", 10, false},
        // Byte counts a frame cannot have; a device still judges the request.
        {"10 00 13 00 02 00", std::nullopt, true},
        {"10 00 13 00 02 03 00 01 86", std::nullopt, true},
        {"10 00 00 00 7C F8", std::nullopt, false},
        {"06 00 01 00 02", std::nullopt, false},
    };
    for (const Case& c : cases) {
        const Bytes pdu = HexBytes(c.pdu);
        EXPECT_EQ(RequestPduSize(pdu), c.size) << c.pdu;
        EXPECT_EQ(ReadRegisterRequest(pdu).has_value(), c.read) << c.pdu;
    }
    const Bytes preset = HexBytes("10 00 13 00 02 04 00 01 86 A0");
    const auto write = ReadRegisterRequest(preset);
    ASSERT_TRUE(write);
    EXPECT_EQ(write->block, (RegisterBlock{19, 2}));
    EXPECT_EQ(ToHex(Bytes(write->values.begin(), write->values.end())), "00 01 86 A0");
    // The index counts bytes, not registers: 2 is the start of the second word.
    EXPECT_EQ(PduWord(write->values, 2), 0x86A0);
}

TEST(Pdu, TheAnswerARequestExpects)
{
    const Bytes read = HexBytes("03 00 00 00 15");
    const Bytes write = HexBytes("10 00 13 00 02 04 00 01 86 A0");
    // 0x15 is 21 registers: function and byte count, then 42 bytes, make 44.
    EXPECT_EQ(ExpectedAnswerPduSize(read, {}), 44u);
    EXPECT_EQ(ExpectedAnswerPduSize(read, HexBytes("03 2A")), 44u);
    // A start that cannot belong to the request gives 0: here a byte count of 4 instead of 42,
    // below an exception to another function or a different first register.
    EXPECT_EQ(ExpectedAnswerPduSize(read, HexBytes("03 04")), 0u);
    EXPECT_EQ(ExpectedAnswerPduSize(read, HexBytes("83")), 2u);
    EXPECT_EQ(ExpectedAnswerPduSize(read, HexBytes("90")), 0u);
    EXPECT_EQ(ExpectedAnswerPduSize(write, HexBytes("10 00 13 00 02")), 5u);
    EXPECT_EQ(ExpectedAnswerPduSize(write, HexBytes("10 00 00")), 0u);
    EXPECT_EQ(LongestAnswerPduSize(read), 44u);
    EXPECT_EQ(LongestAnswerPduSize(write), 5u);
}

TEST(Rtu, AddressAndCrcAroundThePdu)
{
    const Bytes frame = RtuFrame(0, ReadPdu({21, 2}));
    EXPECT_EQ(ToHex(frame), "00 03 00 15 00 02 D4 1E");
    EXPECT_EQ(ToHex(Bytes(RtuPdu(frame).begin(), RtuPdu(frame).end())), "03 00 15 00 02");
    // Two bytes leave no room for a PDU between address and CRC.
    EXPECT_TRUE(RtuPdu(HexBytes("00 03")).empty());
    // The PDU takes 2 + 4 = 6 bytes; address and CRC add 3. For 21 registers it is 44 + 3 = 47.
    EXPECT_EQ(LongestAnswerSize(frame), 9u);
    EXPECT_EQ(LongestAnswerSize(HexBytes("00 03 00 00 00 15 85 D4")), 47u);
}

}  // namespace
}  // namespace corvanta
