/*
 * Pins down the serial frame handling from the bottom up: the checksum, the building of requests,
 * the pairing of answers with requests, and the acceptance of received bytes. Frames are written
 * as hex text and turned into bytes by the test helpers. Tables of cases feed the parameterized
 * suites, while plain tests cover prefixes, odd counts and sizes. The checksum results come first
 * because the later checks rest on them: a frame carries its CRC low byte first, so 0x1ED4 for a
 * read request appears as D4 1E at its end.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "protocol/Frame.h"
#include "serial/SerialLink.h"
#include "tests/support/Frames.h"
#include "tests/support/Fakes.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::ToHex;

struct CrcCase {
    // Becomes part of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    const char* hex;
    // Signed 32 bits wide, so values from 0x8000 up, such as 0xD485, stay positive in the
    // comparison.
    std::int32_t crc;
};

class Crc16Vectors : public ::testing::TestWithParam<CrcCase> {};

TEST_P(Crc16Vectors, MatchesPublishedValue)
{
    const Bytes data = HexBytes(GetParam().hex);
    EXPECT_EQ(ComputeCrc16(data, static_cast<std::int16_t>(data.size())), GetParam().crc);
}

// The empty input yields 0xFFFF, the register's starting value, since no byte has changed it.
INSTANTIATE_TEST_SUITE_P(
    Frames, Crc16Vectors,
    ::testing::Values(CrcCase{"Empty", "", 0xFFFF}, CrcCase{"SingleZero", "00", 0x40BF},
                      CrcCase{"CheckValue", "31 32 33 34 35 36 37 38 39", 0x4B37},
                      CrcCase{"ReadPosition", "00 03 00 15 00 02", 0x1ED4},
                      CrcCase{"ReadConfig", "00 03 00 00 00 15", 0xD485},
                      CrcCase{"PresetZero", "00 10 00 13 00 02 04 00 00 00 00", 0x4AB6},
                      CrcCase{"Preset1000", "00 10 00 13 00 02 04 00 00 03 E8", 0xF4B6}),
    [](const auto& info) { return info.param.name; });

TEST(Crc16, CountBoundsTheBytesRead)
{
    // Nine bytes with a known CRC, then two more that would change the result if the count were
    // ignored.
    Bytes data = HexBytes("31 32 33 34 35 36 37 38 39 AA BB");
    EXPECT_EQ(ComputeCrc16(data, 9), 0x4B37);
    // A count of zero or below reads nothing and leaves the starting value; 12 is one more than
    // the 11 bytes present and throws.
    EXPECT_EQ(ComputeCrc16(data, 0), 0xFFFF);
    EXPECT_EQ(ComputeCrc16(data, -3), 0xFFFF);
    EXPECT_THROW(ComputeCrc16(data, 12), std::out_of_range);
    EXPECT_EQ(data, HexBytes("31 32 33 34 35 36 37 38 39 AA BB"));
}

TEST(Crc16, AgreesWithTheShiftRegisterFormOnEveryByte)
{
    // The two-halves algorithm must equal the 0xA001 register form.
    for (int first = 0; first < 256; ++first) {
        // Steps of 17 give the 16 values 00, 11, 22 up to FF, so 4096 pairs run instead of 65536.
        for (int second = 0; second < 256; second += 17) {
            const Bytes data{static_cast<std::uint8_t>(first), static_cast<std::uint8_t>(second)};
            std::uint32_t reg = 0xFFFF;
            for (std::uint8_t b : data) {
                reg ^= b;
                for (int k = 0; k < 8; ++k) {
                    // The register shifts towards its low bit, and the polynomial is applied only
                    // when the bit shifted out was 1.
                    reg = (reg & 1) ? (reg >> 1) ^ 0xA001 : reg >> 1;
                }
            }
            ASSERT_EQ(ComputeCrc16(data, 2), static_cast<std::int32_t>(reg)) << first << " " << second;
        }
    }
}

TEST(RequestBuilder, DerivesHeaderByteCountAndCrc)
{
    EXPECT_EQ(ToHex(ReadRequest(0x11, {0x006B, 3})), "11 03 00 6B 00 03 76 87");
    const auto write = WriteRequest<RegisterBlock{0x0001, 2}>(0x11);
    // Seven header bytes, four data bytes for two registers and two CRC bytes. Data and CRC are
    // still zero here: the template fixes only what follows from the register block.
    EXPECT_EQ(ToHex(write), "11 10 00 01 00 02 04 00 00 00 00 00 00");
    // Two bytes per register plus the framing: a write takes 7 + 38 + 2 = 47, a read answer 3 + 42
    // + 2 = 47, and two registers 3 + 4 + 2 = 9.
    EXPECT_EQ(WriteRequestSize({0, 19}), 47u);
    EXPECT_EQ(ReadAnswerSize({0, 21}), 47u);
    EXPECT_EQ(ReadAnswerSize({21, 2}), 9u);
}

struct MatchCase {
    const char* name;
    const char* request;  // without its CRC
    const char* answer;   // without its CRC
    bool answers;
};

class AnswerMatch : public ::testing::TestWithParam<MatchCase> {};

TEST_P(AnswerMatch, PairsAnAnswerWithItsRequest)
{
    const MatchCase& c = GetParam();
    EXPECT_EQ(AnswersRequest(testing::WithCrc(c.request), testing::WithCrc(c.answer)), c.answers);
}

// The write request of registers 19 and 20 at address 7.
constexpr const char* kPreset7 = "07 10 00 13 00 02 04 00 00 00 05";

// A read of two registers needs byte count 04, so an echoed read fails with 00 in that place. 2A
// is right for 21 registers, yet fails when only four data bytes follow. An exception carries the
// request's function with the top bit set: 83 answers 03, while 90 belongs to 10.
INSTANTIATE_TEST_SUITE_P(
    Frames, AnswerMatch,
    ::testing::Values(
        MatchCase{"Position", "00 03 00 15 00 02", "00 03 04 00 00 12 34", true},
        MatchCase{"AnyAddressAnswersAddressZero", "00 03 00 15 00 02", "07 03 04 00 00 12 34", true},
        MatchCase{"OtherAddress", "07 03 00 15 00 02", "08 03 04 00 00 12 34", false},
        MatchCase{"OwnAddress", "07 03 00 15 00 02", "07 03 04 00 00 12 34", true},
        MatchCase{"OtherByteCount", "00 03 00 15 00 02", "00 03 02 00 00", false},
        MatchCase{"ByteCountWithoutItsBytes", "00 03 00 00 00 15", "00 03 2A 00 00 12 34", false},
        MatchCase{"OtherFunction", "00 03 00 15 00 02", "00 10 00 13 00 02", false},
        MatchCase{"Exception", "00 03 00 15 00 02", "00 83 02", true},
        MatchCase{"ExceptionOfAnotherFunction", "00 03 00 15 00 02", "00 90 02", false},
        MatchCase{"Acknowledgement", kPreset7, "07 10 00 13 00 02", true},
        MatchCase{"AcknowledgementOfOtherRegisters", kPreset7, "07 10 00 00 00 13", false},
        MatchCase{"EchoOfTheWrite", kPreset7, kPreset7, false},
        MatchCase{"EchoOfTheRead", "00 03 00 15 00 02", "00 03 00 15 00 02", false}),
    [](const auto& info) { return info.param.name; });

TEST(AnswerCheck, TellsAWholeAnswerItsStartAndAnythingElse)
{
    const Bytes request = HexBytes("07 03 00 15 00 02 D5 A9");
    const Bytes answer = testing::WithCrc("07 03 04 00 00 12 34");
    const auto check = [&](const Bytes& bytes) { return CheckAnswer(request, bytes); };
    EXPECT_EQ(check(answer), FrameCheck::Complete);
    // The whole answer has nine bytes, so the prefixes of one to eight bytes must all ask for
    // more.
    for (std::size_t n = 1; n < answer.size(); ++n) {
        EXPECT_EQ(check(Bytes(answer.begin(), answer.begin() + static_cast<std::ptrdiff_t>(n))), FrameCheck::Partial) << n;
    }
    Bytes badCrc = answer;
    badCrc.back() ^= 1;
    EXPECT_EQ(check(badCrc), FrameCheck::Other);
    Bytes longer = answer;
    longer.push_back(0);
    EXPECT_EQ(check(longer), FrameCheck::Other);
    // A wrong address is refused at the first byte and a wrong byte count at the third, without
    // waiting for the rest.
    EXPECT_EQ(check(HexBytes("08")), FrameCheck::Other);
    EXPECT_EQ(check(HexBytes("07 03 02")), FrameCheck::Other);
    EXPECT_EQ(check(HexBytes("07 83")), FrameCheck::Partial);
    EXPECT_EQ(check(testing::WithCrc("07 83 02")), FrameCheck::Complete);
    // The echo of the request is a frame of its own, which answers nothing.
    EXPECT_EQ(check(request), FrameCheck::Complete);
    // As an answer, 07 03 00 would announce no data and be refused; it counts as partial because
    // it also begins the request's echo.
    EXPECT_EQ(check(Bytes(request.begin(), request.begin() + 3)), FrameCheck::Partial);
    EXPECT_FALSE(AnswersRequest(request, request));
}

struct AcceptCase {
    const char* name;
    const char* hex;
    bool accepted;
};

class Acceptance : public ::testing::TestWithParam<AcceptCase> {};

TEST_P(Acceptance, Rule)
{
    // The frame sits at the front of a zeroed buffer, so its length is known only from the count
    // passed along.
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    const Bytes frame = HexBytes(GetParam().hex);
    std::copy(frame.begin(), frame.end(), buffer.begin());
    EXPECT_EQ(IsFrameAccepted(buffer, static_cast<std::int16_t>(frame.size())), GetParam().accepted);
}

// Four zeros fail because the CRC of 00 00 is not zero: the register starts at 0xFFFF.
INSTANTIATE_TEST_SUITE_P(
    Frames, Acceptance,
    ::testing::Values(AcceptCase{"Request", "00 03 00 15 00 02 D4 1E", true},
                      AcceptCase{"CrcBytesSwapped", "00 03 00 15 00 02 1E D4", false},
                      AcceptCase{"OneByteChanged", "00 03 00 15 00 03 D4 1E", false},
                      AcceptCase{"Position", "00 03 04 00 00 12 34 E7 84", true},
                      AcceptCase{"PositionChanged", "00 03 04 00 00 12 35 E7 84", false},
                      AcceptCase{"Acknowledgement", "00 10 00 13 00 02 B1 DC", true},
                      // 00 and its CRC 40 BF: right CRC but only 3 bytes.
                      AcceptCase{"ThreeBytes", "00 BF 40", false}, AcceptCase{"FourZeros", "00 00 00 00", false},
                      AcceptCase{"Empty", "", false}),
    [](const auto& info) { return info.param.name; });

TEST(Acceptance, FiveByteFrameWithGoodCrc)
{
    std::array<std::uint8_t, kReceiveBufferSize> buffer{};
    // An exception answer, with its last two bytes kept free for the CRC.
    std::array<std::uint8_t, 5> frame{0x00, 0x83, 0x02, 0, 0};
    AppendCrc(frame);
    std::copy(frame.begin(), frame.end(), buffer.begin());
    EXPECT_TRUE(IsFrameAccepted(buffer, 5));
    EXPECT_FALSE(IsFrameAccepted(buffer, 82));
}

}  // namespace
}  // namespace corvanta
