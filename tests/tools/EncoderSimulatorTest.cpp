/*
 * Hands whole request frames to an EncoderSimulator and compares the answer bytes, its registers
 * and its position with fixed values. Time is a millisecond number passed with each call, so no
 * test waits or opens a line. The fixture gives every test a new simulator with default registers,
 * and the classes derived from it add tables of cases or helpers. Expected frames are written out
 * as hex, or get their checksum from WithCrc where only the content matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

#include "protocol/Frame.h"
#include "tests/support/Fakes.h"
#include "tools/encoder-sim/EncoderSimulator.h"

namespace corvanta::sim {
namespace {

using corvanta::testing::Bytes;
using corvanta::testing::HexBytes;

// Reads 21 registers (0x15) from register 0: the 19 that a save writes and the two of the preset.
constexpr const char* kReadConfig = "00 03 00 00 00 15 85 D4";
// The position is registers 21 and 22, high word first.
constexpr const char* kReadPosition = "00 03 00 15 00 02 D4 1E";
// Writes 19 registers (0x13) from register 0 in 38 data bytes (0x26), so the frame is 7 + 38 + 2 =
// 47 bytes long.
constexpr const char* kSaveDefaults =
    "00 10 00 00 00 13 26 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 "
    "00 10 00 00 00 10 00 00 00 00 00 97 CB";
// Writes registers 19 and 20 with 0x000186A0, which is 100000.
constexpr const char* kPreset100000 = "00 10 00 13 00 02 04 00 01 86 A0 85 92";
constexpr const char* kDefaultConfigAnswer =
    "00 03 2A 00 01 00 05 00 00 00 00 00 01 00 00 00 00 0E 10 00 00 0C CC 00 00 00 00 10 00 00 00 10 00 00 "
    "00 10 00 00 00 00 00 00 00 00 00 95 F9";

// Registers 0 to 18 as the save of the window's defaults writes them.
constexpr std::array<std::uint16_t, 19> kSavedValues{1, 5, 0, 0, 1, 0, 0, 3600, 0, 3276, 0, 0, 4096, 0, 4096, 0, 4096, 0, 0};

// Frame from hex without its CRC.
Bytes WithCrc(std::string_view hex)
{
    // AppendCrc fills the last two bytes of the frame it is given, so the room for them has to be
    // made first.
    Bytes frame = HexBytes(hex);
    frame.resize(frame.size() + 2);
    AppendCrc(frame);
    return frame;
}

std::uint32_t Wide(const Bytes& bytes, std::size_t at)
{
    // High byte first, as the registers go over the line. Each byte is widened before its shift,
    // because 0x80 or more shifted by 24 would not fit a signed int.
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

class EncoderSimulatorTest : public ::testing::Test {
protected:
    // Joins the answer's parts into one run of bytes; an empty result means that the device kept
    // silent.
    Bytes Ask(const Bytes& request, std::int64_t nowMs = 0) { return sim.HandleRequest(request, nowMs).Bytes(); }
    Bytes Ask(std::string_view hex, std::int64_t nowMs = 0) { return Ask(HexBytes(hex), nowMs); }

    // The position as the tool reads it.
    std::uint32_t ReadPosition(std::int64_t nowMs)
    {
        const Bytes answer = Ask(kReadPosition, nowMs);
        EXPECT_EQ(answer.size(), 9u);
        EXPECT_TRUE(IsFrameAccepted(answer, static_cast<std::int16_t>(answer.size())));
        return answer.size() == 9 ? Wide(answer, 3) : 0xFFFFFFFF;
    }

    EncoderSimulator sim;
};

TEST_F(EncoderSimulatorTest, DefaultConfigurationReadShowsTheWindowDefaults)
{
    const Bytes answer = Ask(kReadConfig);
    // Address, function and byte count make 3 bytes, 21 registers make 42, and the checksum makes
    // 2.
    ASSERT_EQ(answer.size(), 47u);
    EXPECT_EQ(answer[2], 42);
    EXPECT_EQ(answer, HexBytes(kDefaultConfigAnswer));
}

TEST_F(EncoderSimulatorTest, SaveIsAcknowledgedAndStored)
{
    // No saved value equals 0xABCD, so a register that the save missed would show, and so would
    // one that it should have left alone.
    for (int i = 0; i < 21; ++i) {
        sim.SetRegister(i, 0xABCD);
    }
    EXPECT_EQ(Ask(kSaveDefaults), HexBytes("00 10 00 00 00 13 80 15"));
    for (int i = 0; i < 19; ++i) {
        EXPECT_EQ(sim.Register(i), kSavedValues[static_cast<std::size_t>(i)]) << "register " << i;
    }
    EXPECT_EQ(sim.Register(19), 0xABCD);  // the preset is not part of a save
    EXPECT_EQ(sim.Register(20), 0xABCD);
}

TEST_F(EncoderSimulatorTest, PresetJumpsThePositionWhichTurnsOnFromThere)
{
    // Speed is in steps per second: 1000 from time 0 gives 5000 at 5000 ms. After the preset the
    // count goes on from 100000, and 500 ms later it has gained 500.
    sim.SetSpeed(1000, 0);
    EXPECT_EQ(ReadPosition(5000), 5000u);
    EXPECT_EQ(Ask(kPreset100000, 5000), HexBytes("00 10 00 13 00 02 B1 DC"));
    EXPECT_EQ(sim.Position(5000), 100000u);
    // The preset stays readable in its registers, high word first: 1 * 65536 + 0x86A0 = 100000.
    EXPECT_EQ(sim.Register(19), 0x0001);
    EXPECT_EQ(sim.Register(20), 0x86A0);
    EXPECT_EQ(ReadPosition(5500), 100500u);
}

TEST_F(EncoderSimulatorTest, ChangingTheSpeedKeepsThePositionReached)
{
    sim.SetSpeed(1000, 0);
    // The 2000 steps made by then must stay while the encoder stands still. From 10000 ms on, -500
    // a second for two seconds takes off 1000.
    sim.SetSpeed(0, 2000);
    EXPECT_EQ(ReadPosition(10000), 2000u);
    sim.SetSpeed(-500, 10000);
    EXPECT_EQ(ReadPosition(12000), 1000u);
}

struct MotionCase {
    const char* name;
    std::uint32_t preset;
    std::int32_t speed;
    std::int64_t elapsedMs;
    std::uint32_t expected;
};

class PositionMotion : public EncoderSimulatorTest, public ::testing::WithParamInterface<MotionCase> {};

TEST_P(PositionMotion, FollowsVirtualTimeWithinThirtyOneBits)
{
    const MotionCase& c = GetParam();
    // Starts at 100 ms rather than 0, so that a position worked out from the absolute time instead
    // of the time elapsed would be wrong.
    sim.PresetPosition(c.preset, 100);
    sim.SetSpeed(c.speed, 100);
    EXPECT_EQ(ReadPosition(100 + c.elapsedMs), c.expected);
}

// Positions wrap at 2^31 = 2147483648. 2147483000 + 1000 passes that by 352, and 1000 below zero
// is 2147482648. At 2147483647 a second, each second falls one step short of a full turn of the
// range, so 31536000 seconds end at 2147483648 - 31536000 = 2115947648. In that last case speed
// times milliseconds no longer fits 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Speeds, PositionMotion,
    ::testing::Values(MotionCase{"StandsStill", 1234, 0, 10000, 1234}, MotionCase{"OneSecond", 0, 1000, 1000, 1000},
                      MotionCase{"QuarterSecond", 0, 1000, 250, 250},
                      MotionCase{"WrapsPastTheTop", 2147483000, 1000, 1000, 352},
                      MotionCase{"BackwardsWrapsBelowZero", 0, -1000, 1000, 2147482648},
                      MotionCase{"FullSpeedForAYear", 0, 2147483647, 31536000000, 2115947648}),
    [](const auto& info) { return info.param.name; });

struct AddressCase {
    const char* name;
    std::uint16_t registerAddress;
    std::uint8_t requestAddress;
    bool answered;
};

class Addressing : public EncoderSimulatorTest, public ::testing::WithParamInterface<AddressCase> {};

TEST_P(Addressing, AnswersZeroAndTheAddressInRegisterZero)
{
    const AddressCase& c = GetParam();
    sim.SetRegister(kAddressRegister, c.registerAddress);
    Bytes request = HexBytes("00 03 00 15 00 02");
    // The address is set before the checksum is added, since the checksum covers it.
    request[0] = c.requestAddress;
    request.resize(8);
    AppendCrc(request);

    const Bytes answer = Ask(request);
    if (c.answered) {
        ASSERT_EQ(answer.size(), 9u);
        // The answer carries the address that was asked, so a request to 0 is answered as 0 and
        // not with the unit's own address.
        EXPECT_EQ(answer[0], c.requestAddress);
    } else {
        EXPECT_TRUE(answer.empty());
    }
}

// Address 0 reaches the unit whatever register 0 holds. Any other address must equal the register
// as it is now, so after a change to 7 the former address 1 gets silence.
INSTANTIATE_TEST_SUITE_P(Addresses, Addressing,
                         ::testing::Values(AddressCase{"ToolAddressZero", 1, 0, true},
                                           AddressCase{"AddressInRegister", 1, 1, true},
                                           AddressCase{"OtherAddress", 1, 7, false},
                                           AddressCase{"ChangedAddress", 7, 7, true},
                                           AddressCase{"FormerAddress", 7, 1, false}),
                         [](const auto& info) { return info.param.name; });

TEST_F(EncoderSimulatorTest, WritingTheAddressRegisterMovesTheDevice)
{
    // The acknowledgement repeats the start and count without the data, and still carries the
    // address 0 of the request. The new address counts from the next request on.
    EXPECT_EQ(Ask(WithCrc("00 10 00 00 00 01 02 00 07")), WithCrc("00 10 00 00 00 01"));
    EXPECT_EQ(Ask(WithCrc("07 03 00 00 00 01")), WithCrc("07 03 02 00 07"));
    EXPECT_TRUE(Ask(WithCrc("01 03 00 00 00 01")).empty());
}

// A pty shows the speed and PARODD only; a fake line may show the parity whole.
constexpr LineView PtyView(std::int32_t baud, bool parodd)
{
    // The last field says whether the parity is shown whole. Here it is not, so None means no more
    // than PARODD being clear, which an even line looks like too.
    return {baud, parodd ? Parity::Odd : Parity::None, false};
}
constexpr LineView FullView(std::int32_t baud, Parity parity)
{
    return {baud, parity, true};
}

struct ReachCase {
    const char* name;
    UnitSettings unit;
    LineView seen;
    bool reachable;
};

class Reachability : public ::testing::TestWithParam<ReachCase> {};

TEST_P(Reachability, NeedsTheSpeedAndTheParityAsFarAsTheLineShowsIt)
{
    EXPECT_EQ(Reachable(GetParam().unit, GetParam().seen), GetParam().reachable);
}

// On a pty an even unit cannot be told from one without parity, so it is reachable while PARODD is
// clear; on a full line the parities must be equal. Speed 0 and an empty parity stand for register
// codes outside the lists. They match nothing, not even a line that itself shows 0.
INSTANTIATE_TEST_SUITE_P(
    Lines, Reachability,
    ::testing::Values(
        ReachCase{"DefaultsOnAPty", {1, 115200, Parity::None}, PtyView(115200, false), true},
        ReachCase{"OtherSpeed", {1, 115200, Parity::None}, PtyView(38400, false), false},
        ReachCase{"OddOnAPty", {7, 38400, Parity::Odd}, PtyView(38400, true), true},
        ReachCase{"OddUnitPtyWithoutParodd", {7, 38400, Parity::Odd}, PtyView(38400, false), false},
        ReachCase{"EvenUnitLooksLikeNoneOnAPty", {7, 38400, Parity::Even}, PtyView(38400, false), true},
        ReachCase{"EvenUnitPtyWithParodd", {7, 38400, Parity::Even}, PtyView(38400, true), false},
        ReachCase{"NoneUnitPtyWithParodd", {7, 38400, Parity::None}, PtyView(38400, true), false},
        ReachCase{"OddUnitOtherSpeed", {7, 38400, Parity::Odd}, PtyView(115200, true), false},
        ReachCase{"EvenOnAFullLine", {7, 9600, Parity::Even}, FullView(9600, Parity::Even), true},
        ReachCase{"EvenUnitNoneOnAFullLine", {7, 9600, Parity::Even}, FullView(9600, Parity::None), false},
        ReachCase{"NoneUnitEvenOnAFullLine", {7, 9600, Parity::None}, FullView(9600, Parity::Even), false},
        ReachCase{"OddUnitEvenOnAFullLine", {7, 9600, Parity::Odd}, FullView(9600, Parity::Even), false},
        ReachCase{"SpeedCodeOutsideTheList", {1, 0, Parity::None}, PtyView(0, false), false},
        ReachCase{"ParityCodeOutsideTheList", {1, 115200, std::nullopt}, PtyView(115200, false), false}),
    [](const auto& info) { return info.param.name; });

// Registers 0 to 2 saved as address 7, 38400 (code 3), odd (code 1).
constexpr const char* kSaveLine7Odd38400 = "00 10 00 00 00 03 06 00 07 00 03 00 01";
// The line of a unit with default settings. The new line differs from it in both speed and parity,
// so no unit setting fits the two at once.
constexpr LineView kOldLine = PtyView(115200, false);
constexpr LineView kNewLine = PtyView(38400, true);

struct TakeEffectCase {
    const char* name;
    SettingsTakeEffect when;
    bool settingsChanged;  // reported with the acknowledgement
    // Who is answered after the save, then after a restart: a read at
    // address 1 on the old line, a read at address 7 on the new one.
    bool oldAfterSave, newAfterSave, oldAfterRestart, newAfterRestart;
};

class TakeEffect : public EncoderSimulatorTest, public ::testing::WithParamInterface<TakeEffectCase> {
protected:
    // Sends a position read as a master on the given line would. Silence counts as not answered,
    // and so does an answer under another address.
    bool Answered(std::uint8_t address, const LineView& seen)
    {
        Bytes request = HexBytes("00 03 00 15 00 02");
        request[0] = address;
        request.resize(8);
        AppendCrc(request);
        const Bytes answer = sim.HandleRequest(request, 0, seen).Bytes();
        return !answer.empty() && answer[0] == address;
    }
};

TEST_P(TakeEffect, ASaveOfTheLineSettingsMovesTheUnitWhenItSays)
{
    const TakeEffectCase& c = GetParam();
    sim.SetSettingsTakeEffect(c.when);
    ASSERT_TRUE(Answered(1, kOldLine));

    // The save goes out on the old line to address 0, and its acknowledgement is due there in
    // every mode, whatever moves afterwards.
    const Answer ack = sim.HandleRequest(WithCrc(kSaveLine7Odd38400), 0, kOldLine);
    EXPECT_EQ(ack.Bytes(), WithCrc("00 10 00 00 00 03"));
    EXPECT_EQ(ack.settingsChanged, c.settingsChanged);
    EXPECT_EQ(Answered(1, kOldLine), c.oldAfterSave);
    EXPECT_EQ(Answered(7, kNewLine), c.newAfterSave);

    sim.Restart();
    EXPECT_EQ(Answered(1, kOldLine), c.oldAfterRestart);
    EXPECT_EQ(Answered(7, kNewLine), c.newAfterRestart);
    // The restart must keep the saved code: 3 stands for 38400.
    EXPECT_EQ(sim.Register(kBaudRegister), 3);
}

// After the save, Never and AfterAnswer give the same answers, at address 7 and no longer at 1,
// but only AfterAnswer reports a change of settings. OnRestart keeps the unit at address 1 on the
// old line until Restart.
INSTANTIATE_TEST_SUITE_P(
    Modes, TakeEffect,
    ::testing::Values(TakeEffectCase{"Never", SettingsTakeEffect::Never, false, false, true, false, true},
                      TakeEffectCase{"AfterAnswer", SettingsTakeEffect::AfterAnswer, true, false, true, false, true},
                      TakeEffectCase{"OnRestart", SettingsTakeEffect::OnRestart, false, true, false, false, true}),
    [](const auto& info) { return info.param.name; });

TEST_F(EncoderSimulatorTest, UnitSettingsAreRegistersZeroToTwoInForceAtOnce)
{
    sim.SetSettingsTakeEffect(SettingsTakeEffect::OnRestart);
    // Unlike a save over the line, this call does not wait for the restart that the mode asks for.
    sim.SetUnitSettings({7, 38400, Parity::Odd});
    EXPECT_EQ(sim.SettingsInForce(), (UnitSettings{7, 38400, Parity::Odd}));
    // The registers hold codes, not the settings themselves: address 7, 3 for 38400 and 1 for odd.
    EXPECT_EQ(Ask(WithCrc("07 03 00 00 00 03")), WithCrc("07 03 06 00 07 00 03 00 01"));
    EXPECT_TRUE(sim.ReachableAt(kNewLine));
    EXPECT_FALSE(sim.ReachableAt(kOldLine));
    // A setting without a register code cannot be stored: 12345 is no listed speed, and an empty
    // parity has no code either.
    EXPECT_THROW(sim.SetUnitSettings({7, 12345, Parity::Odd}), std::invalid_argument);
    EXPECT_THROW(sim.SetUnitSettings({7, 38400, std::nullopt}), std::invalid_argument);
}

TEST_F(EncoderSimulatorTest, CodesOutsideTheListsAreKeptAndMatchNoLine)
{
    sim.SetSettingsTakeEffect(SettingsTakeEffect::AfterAnswer);
    // Parity codes run from 0 to 2, so 3 is the first one outside; it reads back as an empty
    // parity while address and speed stay valid.
    sim.SetRegister(kParityRegister, 3);
    EXPECT_EQ(sim.SettingsInForce(), (UnitSettings{1, 115200, std::nullopt}));
    EXPECT_FALSE(sim.ReachableAt(kOldLine));
    // Parity is made valid again (2 is even), so the next check turns on the speed alone. Speed
    // codes end at 5, and 6 reads as 0 while the register keeps the 6.
    sim.SetRegister(kParityRegister, 2);
    sim.SetRegister(kBaudRegister, 6);
    EXPECT_EQ(sim.SettingsInForce(), (UnitSettings{1, 0, Parity::Even}));
    EXPECT_EQ(sim.Register(kBaudRegister), 6);
}

TEST_F(EncoderSimulatorTest, AWriteAtTheWrongLineIsNeverHeard)
{
    sim.SetSettingsTakeEffect(SettingsTakeEffect::AfterAnswer);
    // The frame itself is valid and would set register 7 to 256. Only the line is wrong, so the
    // default 3600 must remain, and wrongLine tells this silence from other kinds.
    const Answer answer = sim.HandleRequest(WithCrc("00 10 00 07 00 01 02 01 00"), 0, kNewLine);
    EXPECT_TRUE(answer.Empty());
    EXPECT_TRUE(answer.wrongLine);
    EXPECT_EQ(sim.Register(7), 3600);
}

struct CorruptCase {
    const char* name;
    const char* frame;
    std::size_t byte;  // flipped
};

class CorruptRequests : public EncoderSimulatorTest, public ::testing::WithParamInterface<CorruptCase> {};

TEST_P(CorruptRequests, AreIgnoredAndChangeNothing)
{
    Bytes request = HexBytes(GetParam().frame);
    // Flips a single bit, which the checksum always detects. The checksum is not worked out again
    // afterwards.
    request[GetParam().byte] ^= 0x01;
    // Differs from the 3600 that the save would write, so a save carried out in spite of the
    // damage would show here, as a preset would in the position.
    sim.SetRegister(7, 1);
    sim.SetSpeed(0, 0);

    EXPECT_TRUE(sim.HandleRequest(request, 0).Empty());
    EXPECT_EQ(sim.Register(7), 1);
    EXPECT_EQ(sim.Position(0), 0u);
}

// Bytes count from 0. Byte 22 of the save is the low byte of register 7, byte 9 of the preset lies
// in its value, and the checksum goes low byte first, so byte 46 is the high one.
INSTANTIATE_TEST_SUITE_P(Frames, CorruptRequests,
                         ::testing::Values(CorruptCase{"ReadCrcLow", kReadConfig, 6},
                                           CorruptCase{"ReadCount", kReadConfig, 5},
                                           CorruptCase{"SaveData", kSaveDefaults, 22},
                                           CorruptCase{"SaveCrcHigh", kSaveDefaults, 46},
                                           CorruptCase{"PresetData", kPreset100000, 9}),
                         [](const auto& info) { return info.param.name; });

struct ExchangeCase {
    const char* name;
    const char* request;  // without CRC
    const char* answer;   // without CRC
};

class Exchanges : public EncoderSimulatorTest, public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(Exchanges, AnswerAsModbusSays)
{
    // Standing still keeps the position at 0, which the read of the last register expects.
    sim.SetSpeed(0, 0);
    EXPECT_EQ(Ask(WithCrc(GetParam().request)), WithCrc(GetParam().answer));
}

// Registers end at 22 (0x16). A refusal sets the top bit of the function, so 03 becomes 83, and
// adds a code: 01 for an unknown function, 02 for addresses and counts the device does not take.
// 0x7E is 126 registers, one more than a Modbus read may ask for. In WriteCountDisagrees two
// registers would need 4 data bytes, but 2 are given.
INSTANTIATE_TEST_SUITE_P(
    Requests, Exchanges,
    ::testing::Values(ExchangeCase{"ReadLastRegister", "00 03 00 16 00 01", "00 03 02 00 00"},
                      ExchangeCase{"ReadPastTheEnd", "00 03 00 16 00 02", "00 83 02"},
                      ExchangeCase{"ReadOutside", "00 03 00 17 00 01", "00 83 02"},
                      ExchangeCase{"ReadNothing", "00 03 00 00 00 00", "00 83 02"},
                      ExchangeCase{"ReadTooMany", "00 03 00 00 00 7E", "00 83 02"},
                      ExchangeCase{"WriteOneRegister", "00 10 00 07 00 01 02 01 00", "00 10 00 07 00 01"},
                      ExchangeCase{"WriteThePosition", "00 10 00 15 00 02 04 00 00 00 01", "00 90 02"},
                      ExchangeCase{"WriteCountDisagrees", "00 10 00 00 00 02 02 00 01", "00 90 02"},
                      ExchangeCase{"WriteNothing", "00 10 00 00 00 00 00", "00 90 02"},
                      ExchangeCase{"UnknownFunction", "00 04 00 00 00 01", "00 84 01"},
                      ExchangeCase{"ExceptionAtOwnAddress", "01 03 00 17 00 01", "01 83 02"}),
    [](const auto& info) { return info.param.name; });

// The faults: each compared with what the healthy device answers.
class FaultModes : public EncoderSimulatorTest {
protected:
    static Bytes Healthy(std::string_view request)
    {
        // A new simulator with default registers at time 0, so the comparison holds only for
        // requests whose answer does not depend on what a test has changed in sim.
        EncoderSimulator healthy;
        return healthy.HandleRequest(HexBytes(request), 0).Bytes();
    }
};

TEST_F(FaultModes, SilentNeitherAnswersNorActs)
{
    sim.SetFault(FaultMode::Silent());
    // Not the 3600 of the save, so a save carried out silently would be noticed.
    sim.SetRegister(7, 1);
    EXPECT_TRUE(sim.HandleRequest(HexBytes(kReadConfig), 0).Empty());
    EXPECT_TRUE(sim.HandleRequest(HexBytes(kSaveDefaults), 0).Empty());
    EXPECT_EQ(sim.Register(7), 1);
}

TEST_F(FaultModes, BadCrcCorruptsOnlyTheChecksum)
{
    sim.SetFault(FaultMode::BadCrc());
    const Bytes answer = Ask(kReadConfig);
    const Bytes healthy = Healthy(kReadConfig);
    ASSERT_EQ(answer.size(), healthy.size());
    // All but the two checksum bytes must match, so a client can reject the answer on its checksum
    // alone.
    EXPECT_TRUE(std::equal(answer.begin(), answer.end() - 2, healthy.begin()));
    EXPECT_FALSE(IsFrameAccepted(answer, static_cast<std::int16_t>(answer.size())));
}

TEST_F(FaultModes, SplitSendsTwoPartsWithThePauseBetween)
{
    sim.SetFault(FaultMode::Split(30));
    const Answer answer = sim.HandleRequest(HexBytes(kReadConfig), 0);
    // The pause belongs to the second part; the first goes out at once. Joined, the two give the
    // healthy answer, so only the timing differs.
    ASSERT_EQ(answer.chunks.size(), 2u);
    EXPECT_EQ(answer.chunks[0].delayMs, 0);
    EXPECT_EQ(answer.chunks[1].delayMs, 30);
    EXPECT_FALSE(answer.chunks[0].bytes.empty());
    EXPECT_FALSE(answer.chunks[1].bytes.empty());
    EXPECT_EQ(answer.Bytes(), Healthy(kReadConfig));
}

TEST_F(FaultModes, ExceptionsAnswerEveryRequestAndExecuteNone)
{
    sim.SetFault(FaultMode::Exceptions());
    sim.SetRegister(7, 1);
    // Exception 4, device failure, under the request's function with its top bit set.
    EXPECT_EQ(Ask(kReadConfig), HexBytes("00 83 04 11 33"));
    EXPECT_EQ(Ask(kSaveDefaults), HexBytes("00 90 04 1C 03"));
    EXPECT_EQ(sim.Register(7), 1);
}

TEST_F(FaultModes, OutOfRangeReportsUndecodableValuesInValidFrames)
{
    sim.SetFault(FaultMode::OutOfRange());
    const Bytes config = Ask(kReadConfig);
    ASSERT_EQ(config.size(), 47u);
    EXPECT_TRUE(IsFrameAccepted(config, 47));
    // Every list register's low byte at or past its number of entries.
    const std::array<std::pair<int, int>, 7> lists{{{1, 6}, {2, 3}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {8, 2}}};
    // Register i has its high byte at 3 + 2 * i and its low byte at 4 + 2 * i. With n entries the
    // valid codes are 0 to n - 1, so n is already outside.
    for (const auto& [index, entries] : lists) {
        EXPECT_GE(config[static_cast<std::size_t>(4 + 2 * index)], entries) << "register " << index;
    }
    EXPECT_EQ(config[6], 6);  // the baud rate fails first in the window
    // These registers are the high words of 32-bit values. A first byte of 0x80 or more sets the
    // top bit, which puts the value beyond 31 bits.
    for (int high : {11, 13, 15, 17, 19}) {
        EXPECT_GE(config[static_cast<std::size_t>(3 + 2 * high)], 0x80) << "register " << high;
    }
    const Bytes position = Ask(kReadPosition);
    ASSERT_EQ(position.size(), 9u);
    EXPECT_GE(position[3], 0x80);

    EXPECT_EQ(sim.Register(1), 5);  // only the report is wrong
    sim.SetFault(FaultMode::None());
    EXPECT_EQ(Ask(kReadConfig), HexBytes(kDefaultConfigAnswer));
}

TEST_F(FaultModes, DropAfterAnswersThatManyThenTakesTheLineAway)
{
    sim.SetFault(FaultMode::DropAfter(2));
    for (int i = 0; i < 2; ++i) {
        const Answer answer = sim.HandleRequest(HexBytes(kReadPosition), 0);
        EXPECT_EQ(answer.Bytes(), Healthy(kReadPosition));
        EXPECT_FALSE(answer.dropLine);
    }
    // The request after the last one allowed gets no answer, and dropLine tells the caller to take
    // the line away. From then on requests meet silence until ReconnectLine.
    const Answer third = sim.HandleRequest(HexBytes(kReadPosition), 0);
    EXPECT_TRUE(third.Empty());
    EXPECT_TRUE(third.dropLine);
    EXPECT_TRUE(sim.LineDropped());
    EXPECT_TRUE(sim.HandleRequest(HexBytes(kReadPosition), 0).Empty());

    sim.ReconnectLine();
    EXPECT_EQ(Ask(kReadPosition), Healthy(kReadPosition));
}

TEST_F(FaultModes, IgnoreRegisterAcknowledgesButKeepsThatOneRegister)
{
    sim.SetFault(FaultMode::IgnoreRegister(9));
    // Both start with values the save does not hold (3276 and 0), so keeping register 9 and
    // writing its neighbour 10 can each be seen.
    sim.SetRegister(9, 1000);
    sim.SetRegister(10, 7);
    EXPECT_EQ(Ask(kSaveDefaults), Healthy(kSaveDefaults));
    for (int index = 0; index < 19; ++index) {
        EXPECT_EQ(sim.Register(index), index == 9 ? 1000 : kSavedValues[static_cast<std::size_t>(index)])
            << "register " << index;
    }
    EXPECT_EQ(FaultName(Fault::IgnoreRegister), "ignore-register");
}

TEST_F(FaultModes, DropAfterZeroTakesTheLineAtTheFirstRequest)
{
    // The lower bound of the count: nothing is answered before the line goes.
    sim.SetFault(FaultMode::DropAfter(0));
    const Answer first = sim.HandleRequest(HexBytes(kReadConfig), 0);
    EXPECT_TRUE(first.Empty());
    EXPECT_TRUE(first.dropLine);
}

}  // namespace
}  // namespace corvanta::sim
