// The register table on its own, with values instead of fields: what the
// command line's keys rest on.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "device/Parameters.h"
#include "protocol/Frame.h"
#include "tests/support/Frames.h"

namespace corvanta {
namespace {

using testing::Bytes;
using testing::HexBytes;
using testing::kConfigAnswer;
using testing::kPresetExample;
using testing::kSaveExample;
using testing::ToHex;

using Values = std::map<std::string, std::int64_t>;

// The source refers to the map and doesn't copy it: the map must outlive the source, and later
// changes to it are seen. A key that isn't in the map gives no value, which is how the tests stand
// for an empty field.
ValueSource From(const Values& values)
{
    return [&values](const Parameter& parameter) -> std::optional<std::int64_t> {
        // The map is ordered by std::string, so the parameter's key has to be turned into one for
        // the search.
        const auto found = values.find(std::string(parameter.key));
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
}

// The configuration example of the window's tests, by key.
const Values kExample{
    {"address", 1},      {"baud_rate", 5},      {"parity", 0},       {"protocol", 0},
    {"turn_counting", 1}, {"cycle_mode", 0},    {"direction", 0},    {"resolution", 3600},
    {"dac_resolution", 0}, {"current_upper", 3276}, {"current_lower", 0}, {"cycle_value", 4096},
    {"reciprocation_value", 4096}, {"upper_limit", 4096}, {"lower_limit", 0}, {"preset", 100000},
};

// Walks the table with the register that should come next. Width is in bytes and a register has
// two, so a 4-byte value moves on by 2. A gap, an overlap or a wrong order shows at the first
// entry after it.
TEST(Parameters, KeysAreUniqueAndRegistersAscend)
{
    std::set<std::string_view> keys;
    int next = 0;
    for (const Parameter& parameter : Parameters()) {
        EXPECT_TRUE(keys.insert(parameter.key).second) << parameter.key;
        EXPECT_EQ(parameter.firstRegister, next) << parameter.key;
        next += static_cast<int>(parameter.Width() / 2);
        // Compares addresses, not contents: both lookups return the table's own entry. Other tests
        // rely on this when they compare a returned parameter with FindParameter.
        EXPECT_EQ(FindParameter(parameter.key), &parameter);
        EXPECT_EQ(&ParameterAt(parameter.firstRegister), &parameter);
        EXPECT_EQ(parameter.IsList(), !parameter.items.empty()) << parameter.key;
    }
    // Registers 0 to 22, with none left out.
    EXPECT_EQ(next, 23);
    // Keys are matched with their case.
    EXPECT_EQ(FindParameter("Address"), nullptr);
}

TEST(Parameters, ChecksAndRules)
{
    struct Case {
        const char* key;
        std::int64_t value;
        bool valid;
    };
    // Pairs at both sides of each limit. A plain register takes 0 to 65535, cycle_value stops at
    // 2147483647 (2^31 - 1), and a list takes only the codes of its items, so 5 is a baud rate and
    // 6 is not.
    const Case cases[] = {
        {"address", 0, true},         {"address", 65535, true},        {"address", 65536, false},
        {"address", -1, false},       {"cycle_value", 2147483647, true}, {"cycle_value", 2147483648, false},
        {"baud_rate", 5, true},       {"baud_rate", 6, false},         {"parity", 2, true},
        {"parity", 3, false},         {"direction", -1, false},        {"dac_resolution", 1, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsValidValue(*FindParameter(c.key), c.value), c.valid) << c.key << " " << c.value;
    }
    EXPECT_EQ(RuleText(*FindParameter("current_upper")), "a whole number from 0 to 65535");
    EXPECT_EQ(RuleText(*FindParameter("parity")), "one of 无校验 (0), ODD (1), EVEN (2)");
    EXPECT_EQ(ItemText(*FindParameter("baud_rate"), 3), "38400");
    // An unknown code and a parameter without a list both give an empty text, not an error.
    EXPECT_EQ(ItemText(*FindParameter("baud_rate"), 6), "");
    EXPECT_EQ(ItemText(*FindParameter("address"), 1), "");
}

TEST(Parameters, NamedParametersAreTheirRegisters)
{
    const std::pair<const Parameter*, std::string_view> named[] = {
        {&AddressParameter(), "address"},     {&BaudParameter(), "baud_rate"}, {&ParityParameter(), "parity"},
        {&DacParameter(), "dac_resolution"},  {&PresetParameter(), "preset"},  {&PositionParameter(), "position"},
    };
    // The accessors must return the same table entries as the search by key, so pointers are
    // compared.
    for (const auto& [parameter, key] : named) {
        EXPECT_EQ(parameter, FindParameter(key)) << key;
    }
}

// Registers 1 and 2 select the unit's line: a code, its item and its setting.
TEST(Parameters, LineCodesStandForTheirSettings)
{
    struct BaudCase {
        std::int64_t code;
        std::optional<std::int32_t> baudRate;
    };
    // Each known code is followed there and back: 3 gives 38400, 38400 gives 3, and the item's
    // text is the same number. Codes just outside the list, -1 and 6, have no setting.
    for (const BaudCase& c : {BaudCase{0, 4800}, BaudCase{1, 9600}, BaudCase{2, 19200}, BaudCase{3, 38400},
                              BaudCase{4, 57600}, BaudCase{5, 115200}, BaudCase{6, std::nullopt},
                              BaudCase{-1, std::nullopt}}) {
        EXPECT_EQ(SettingOfCode(kBaudRateItems, c.code), c.baudRate) << c.code;
        if (c.baudRate) {
            EXPECT_EQ(CodeOfSetting(kBaudRateItems, *c.baudRate), c.code);
            EXPECT_EQ(ItemText(BaudParameter(), c.code), std::to_string(*c.baudRate));
        }
    }
    struct ParityCase {
        std::int64_t code;
        std::optional<Parity> parity;
        std::string_view item;
    };
    for (const ParityCase& c : {ParityCase{0, Parity::None, "无校验"}, ParityCase{1, Parity::Odd, "ODD"},
                                ParityCase{2, Parity::Even, "EVEN"}, ParityCase{3, std::nullopt, ""}}) {
        EXPECT_EQ(SettingOfCode(kParityItems, c.code), c.parity) << c.code;
        EXPECT_EQ(ItemText(ParityParameter(), c.code), c.item) << c.code;
        if (c.parity) {
            EXPECT_EQ(CodeOfSetting(kParityItems, *c.parity), c.code);
        }
    }
    // A rate that the unit has no code for gives nothing; it isn't rounded to a near one.
    EXPECT_EQ(CodeOfSetting(kBaudRateItems, 12345), std::nullopt);
}

// The PDUs of the reference frames: what the register map reads and writes,
// whatever framing carries it.
Bytes PduOf(const Bytes& frame)
{
    // Copies the PDU into its own bytes, so a caller may pass a temporary frame and may change the
    // result.
    const auto pdu = RtuPdu(frame);
    return {pdu.begin(), pdu.end()};
}

TEST(Parameters, EncodesTheSaveAndPresetExamples)
{
    auto save = WritePdu<kSaveBlock>();
    Values values = kExample;
    values["dac_resolution"] = 1;  // never consulted: register 8 goes out as 0
    // A null pointer means success; otherwise the encoder returns the parameter it stopped at.
    EXPECT_EQ(EncodeSavePdu(save, From(values)), nullptr);
    EXPECT_EQ(ToHex(save), ToHex(PduOf(HexBytes(kSaveExample))));
    auto preset = WritePdu<kPresetBlock>();
    EXPECT_EQ(EncodePresetPdu(preset, From(values)), nullptr);
    EXPECT_EQ(ToHex(preset), ToHex(PduOf(HexBytes(kPresetExample))));
}

// The save has its own order of checking, which isn't the register order: parity is register 2 but
// is looked at after current_lower. The returned parameter is therefore the first bad one in that
// order.
TEST(Parameters, EncodingStopsAtTheFirstBadValueInSaveOrderAndKeepsThePdu)
{
    auto pdu = WritePdu<kSaveBlock>();
    const auto before = pdu;
    Values values = kExample;
    values["parity"] = 3;           // step 10 of the save
    values["current_lower"] = -1;   // step 6: found first
    EXPECT_EQ(EncodeSavePdu(pdu, From(values)), FindParameter("current_lower"));
    // A missing value stops the encoding at the same place as an invalid one.
    values.erase("current_lower");
    EXPECT_EQ(EncodeSavePdu(pdu, From(values)), FindParameter("current_lower"));
    values["current_lower"] = 0;
    EXPECT_EQ(EncodeSavePdu(pdu, From(values)), FindParameter("parity"));
    // Three encodings have failed by now, the last after several good values. The PDU is still as
    // it began, so nothing may be written into it before all values have passed.
    EXPECT_EQ(pdu, before);
}

TEST(Parameters, DecodesTheConfigurationExampleInAnswerOrder)
{
    std::vector<std::string_view> order;
    Values decoded;
    const ResponseKind kind =
        DecodeAnswerPdu(PduOf(kConfigAnswer), [&](const Parameter& parameter, std::uint32_t value) {
            // The keys are kept in the order of the calls, because the map beside them sorts its
            // keys and would hide it.
            order.push_back(parameter.key);
            decoded[std::string(parameter.key)] = value;
            return true;
        });
    EXPECT_EQ(kind, ResponseKind::Configuration);
    // Equality also rules out extra values: position isn't part of this answer.
    EXPECT_EQ(decoded, kExample);
    const std::vector<std::string_view> expected{
        "baud_rate", "protocol", "turn_counting", "cycle_mode", "direction", "dac_resolution",
        "parity", "address", "cycle_value", "reciprocation_value", "resolution", "current_upper",
        "current_lower", "upper_limit", "lower_limit", "preset"};
    EXPECT_EQ(order, expected);
}

TEST(Parameters, OutOfRangeAndRefusedValuesFailTheAnswer)
{
    Bytes position = PduOf(testing::kPositionAnswer);
    int calls = 0;
    const ValueSink count = [&](const Parameter&, std::uint32_t) { return ++calls, true; };
    EXPECT_EQ(DecodeAnswerPdu(position, count), ResponseKind::Position);
    // Byte 2, after the function and the byte count, is the highest byte of the value. With 0x80
    // there the value is above 2147483647.
    position[2] = 0x80;
    EXPECT_EQ(DecodeAnswerPdu(position, count), ResponseKind::Failed);
    // Still 1 from the good answer: a value out of range fails before the sink sees it.
    EXPECT_EQ(calls, 1);
    // A sink that returns false refuses the value, and that fails the whole answer.
    EXPECT_EQ(DecodeAnswerPdu(PduOf(kConfigAnswer), [](const Parameter&, std::uint32_t) { return false; }),
              ResponseKind::Failed);
}

// None of these answers hands over a value, so the sinks can be left empty. The third has a byte
// count of 6, which fits neither the position (4) nor the configuration (42); it is ignored and
// not reported as failed.
TEST(Parameters, AnswersOfOtherKinds)
{
    EXPECT_EQ(DecodeAnswerPdu(HexBytes("10 00 00 00 13"), {}), ResponseKind::Acknowledgement);
    EXPECT_EQ(DecodeAnswerPdu(HexBytes("83 04"), {}), ResponseKind::Ignored);
    EXPECT_EQ(DecodeAnswerPdu(HexBytes("03 06 00 00 00 00 00 00"), {}), ResponseKind::Ignored);
    // A byte count whose bytes are not all there: an older frame's tail.
    EXPECT_EQ(DecodeAnswerPdu(HexBytes("03 04 00 01"), {}), ResponseKind::Ignored);
    EXPECT_EQ(DecodeAnswerPdu({}, {}), ResponseKind::Ignored);
}

TEST(Parameters, WhatASaveWrites)
{
    std::vector<std::string_view> written;
    for (const Parameter& parameter : Parameters()) {
        if (IsWrittenBySave(parameter)) {
            written.push_back(parameter.key);
        }
    }
    // All 17 parameters except the three below. dac_resolution is a special case: its register
    // lies inside the saved block and goes out as 0, but the parameter's value isn't written.
    EXPECT_EQ(written.size(), 14u);
    EXPECT_FALSE(IsWrittenBySave(*FindParameter("dac_resolution")));
    EXPECT_FALSE(IsWrittenBySave(*FindParameter("preset")));
    EXPECT_FALSE(IsWrittenBySave(*FindParameter("position")));
}

}  // namespace
}  // namespace corvanta
