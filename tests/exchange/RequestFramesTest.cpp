// The tool's RTU requests byte for byte, and the register map's PDUs inside
// the frames that carry them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>

#include "exchange/RequestFrames.h"
#include "tests/support/Frames.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::kConfigAnswer;
using testing::ToHex;

// Every parameter the save and the preset ask for, at the configuration of
// the reference frames.
std::optional<std::int64_t> ReferenceValue(const Parameter& parameter)
{
    // Holds only the values that differ from 0. A parameter not listed gives 0 and not an empty
    // optional, so the encoders find a value for every parameter and can't stop for a missing one.
    const std::map<std::string_view, std::int64_t> values{
        {"address", 1},       {"baud_rate", 5},       {"resolution", 3600},         {"turn_counting", 1},
        {"current_upper", 3276}, {"cycle_value", 4096}, {"reciprocation_value", 4096}, {"upper_limit", 4096},
        {"preset", 100000}};
    const auto found = values.find(parameter.key);
    return found == values.end() ? 0 : found->second;
}

TEST(RequestFrames, FourFramesByteForByte)
{
    const RequestFrames frames;
    // The default address is 0, and the read requests are complete with their CRC from
    // construction.
    EXPECT_EQ(ToHex(frames.ReadPositionRequest), "00 03 00 15 00 02 D4 1E");
    EXPECT_EQ(ToHex(frames.ReadConfigRequest), "00 03 00 00 00 15 85 D4");
    // The data and CRC of the write frames are 0 until the first request.
    Bytes write(47, 0);
    // The header of 7 bytes announces 0x13 (19) registers and 0x26 (38) data bytes. With the CRC
    // that makes 7 + 38 + 2 = 47.
    std::copy_n(HexBytes("00 10 00 00 00 13 26").begin(), 7, write.begin());
    EXPECT_EQ(Bytes(frames.WriteConfigFrame.begin(), frames.WriteConfigFrame.end()), write);
    Bytes preset(13, 0);
    // Two registers from 0x13, 4 data bytes: 7 + 4 + 2 = 13.
    std::copy_n(HexBytes("00 10 00 13 00 02 04").begin(), 7, preset.begin());
    EXPECT_EQ(Bytes(frames.PresetFrame.begin(), frames.PresetFrame.end()), preset);
}

TEST(RequestFrames, AnotherAddress)
{
    const RequestFrames frames(7);
    // Only the address differs from the default request, and the CRC with it, because the CRC
    // covers the address.
    EXPECT_EQ(ToHex(frames.ReadConfigRequest), "07 03 00 00 00 15 84 63");
    EXPECT_EQ(frames.WriteConfigFrame[0], 7);
    EXPECT_EQ(frames.PresetFrame[0], 7);
}

TEST(RequestFrames, AppendCrcIgnoresOldCrcBytes)
{
    RequestFrames frames;
    // Leaves false bytes where the CRC goes, the last two of the 47. The sum must cover only the
    // 45 before them, or a frame encoded a second time would get a different CRC.
    frames.WriteConfigFrame[45] = 0x12;
    frames.WriteConfigFrame[46] = 0x34;
    AppendCrc(frames.WriteConfigFrame);
    EXPECT_EQ(frames.WriteConfigFrame[45], 0x1E);
    EXPECT_EQ(frames.WriteConfigFrame[46], 0x5B);
    AppendCrc(frames.PresetFrame);
    EXPECT_EQ(frames.PresetFrame[11], 0xB6);
    EXPECT_EQ(frames.PresetFrame[12], 0x4A);
}

TEST(RequestFrames, SaveAndPresetCarryTheirValuesAndCrc)
{
    RequestFrames frames;
    EXPECT_EQ(EncodeSaveFrame(frames.WriteConfigFrame, ReferenceValue), nullptr);
    // The comparison includes the CRC, so encoding a frame also has to renew it.
    EXPECT_EQ(ToHex(frames.WriteConfigFrame), testing::kSaveExample);
    EXPECT_EQ(EncodePresetFrame(frames.PresetFrame, ReferenceValue), nullptr);
    EXPECT_EQ(ToHex(frames.PresetFrame), testing::kPresetExample);
}

TEST(RequestFrames, AFailedEncodingLeavesTheFrameAndItsCrc)
{
    RequestFrames frames;
    // Fills the frame with real data first. Against a frame of zeros, a failed encoding that
    // cleared the data could pass unnoticed.
    ASSERT_EQ(EncodeSaveFrame(frames.WriteConfigFrame, ReferenceValue), nullptr);
    const auto before = frames.WriteConfigFrame;
    // Everything is valid except parity, which is checked late in the save. Values accepted before
    // it must not have reached the frame.
    const auto noParity = [](const Parameter& parameter) -> std::optional<std::int64_t> {
        return parameter.key == "parity" ? std::nullopt : ReferenceValue(parameter);
    };
    EXPECT_EQ(EncodeSaveFrame(frames.WriteConfigFrame, noParity), FindParameter("parity"));
    EXPECT_EQ(frames.WriteConfigFrame, before);
}

TEST(RequestFrames, AnswersAreReadFromTheirPdu)
{
    int values = 0;
    EXPECT_EQ(DecodeAnswer(kConfigAnswer, [&](const Parameter&, std::uint32_t) { return ++values, true; }),
              ResponseKind::Configuration);
    // The 16 parameters of the configuration, each handed over once.
    EXPECT_EQ(values, 16);
    EXPECT_EQ(DecodeAnswer(testing::kSaveAck, {}), ResponseKind::Acknowledgement);
    EXPECT_FALSE(IsExceptionAnswer(testing::kSaveAck));
    const Bytes refused = testing::WithCrc("00 83 04");
    // An exception answer carries the request's function with the high bit set: 03 becomes 83, and
    // 10 becomes 90.
    EXPECT_TRUE(IsExceptionAnswer(refused));
    EXPECT_TRUE(IsExceptionAnswer(testing::WithCrc("00 90 02")));
    // Decoding doesn't tell a refusal from other frames without values, so a caller that needs to
    // know has to ask IsExceptionAnswer.
    EXPECT_EQ(DecodeAnswer(refused, {}), ResponseKind::Ignored);
}

}  // namespace
}  // namespace corvanta
