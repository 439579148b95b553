#include "device/Parameters.h"

#include <algorithm>


namespace corvanta {

namespace {

using Items = std::span<const std::string_view>;

template <typename Setting, std::size_t N>
constexpr std::array<std::string_view, N> ItemTexts(const std::array<LineItem<Setting>, N>& items)
{
    std::array<std::string_view, N> texts{};
    for (std::size_t code = 0; code < N; ++code) {
        texts[code] = items[code].item;
    }
    return texts;
}

// Index 0 first: the position of an item is the value exchanged with the device.
constexpr std::array<std::string_view, kBaudRateItems.size()> kBaudRates = ItemTexts(kBaudRateItems);
constexpr std::array<std::string_view, kParityItems.size()> kParities = ItemTexts(kParityItems);
constexpr std::array<std::string_view, 3> kProtocols{"主动", "被动", "MODBUS"};
constexpr std::array<std::string_view, 2> kTurnCounting{"单圈", "多圈"};
constexpr std::array<std::string_view, 2> kCycleModes{"往复", "循环"};
constexpr std::array<std::string_view, 2> kDirections{"顺时针", "逆时针"};
constexpr std::array<std::string_view, 2> kDacResolutions{"12位", "16位"};

constexpr Parameter Number16(int reg, std::string_view key, std::string_view caption)
{
    return {reg, ParameterKind::Number16, key, caption, {}};
}
constexpr Parameter Number32(int reg, std::string_view key, std::string_view caption)
{
    return {reg, ParameterKind::Number32, key, caption, {}};
}
// The items span refers to one of the constant arrays above, whose storage lasts as long as the
// program. The array's length also sets the largest code: six baud rates allow 0 to 5.
constexpr Parameter List(int reg, std::string_view key, std::string_view caption, Items items)
{
    return {reg, ParameterKind::List, key, caption, items};
}

// Register numbers skip where an entry is 32 bits wide: cycle_value takes 11 and 12, so the next
// entry starts at 13. The order lists below look entries up by these first registers.
constexpr std::array kParameters{
    Number16(0, "address", "通讯地址"),
    List(1, "baud_rate", "通讯波特率", kBaudRates),
    List(2, "parity", "校验位", kParities),
    List(3, "protocol", "通讯协议", kProtocols),
    List(4, "turn_counting", "计圈模式", kTurnCounting),
    List(5, "cycle_mode", "循环模式", kCycleModes),
    List(6, "direction", "旋转方向", kDirections),
    Number16(7, "resolution", "每圈分辨率"),
    Parameter{8, ParameterKind::ZeroOnWrite, "dac_resolution", "DAC分辨率", kDacResolutions},
    Number16(9, "current_upper", "电流上限"),
    Number16(10, "current_lower", "电流下限"),
    Number32(11, "cycle_value", "循环值"),
    Number32(13, "reciprocation_value", "往复值"),
    Number32(15, "upper_limit", "上限位置"),
    Number32(17, "lower_limit", "下限位置"),
    // No caption of its own: the field stands beside the preset button.
    Number32(19, "preset", "置位"),
    Number32(21, "position", "当前位置"),
};

// Matches first registers only, so 11 finds cycle_value but 12, its second half, ends in the
// throw.
constexpr const Parameter& At(int reg)
{
    for (const Parameter& parameter : kParameters) {
        if (parameter.firstRegister == reg) {
            return parameter;
        }
    }
    throw "no parameter starts at this register";  // a compile error in a constant expression
}

// Where a block's registers lie in a frame: each takes two bytes, high byte
// first, from the frame's data offset on.
struct RegisterRun {
    RegisterBlock block;
    std::size_t firstByte;

    constexpr std::size_t Offset(const Parameter& parameter) const
    {
        // The offset is relative to the block's start, so one table entry fits several frames. In
        // the save block, register 11 lies at firstByte + 22; in the position block, register 21
        // lies at firstByte itself.
        return firstByte + 2 * static_cast<std::size_t>(parameter.firstRegister - block.first);
    }
};

constexpr RegisterRun kWriteConfigData{kSaveBlock, kWritePduDataOffset};
constexpr RegisterRun kPresetData{kPresetBlock, kWritePduDataOffset};
constexpr RegisterRun kConfigAnswerData{kConfigBlock, kReadAnswerPduDataOffset};
constexpr RegisterRun kPositionAnswerData{kPositionBlock, kReadAnswerPduDataOffset};

using Order = std::span<const Parameter* const>;

// Not register order: a save stops at the first bad value in this order, and
// that is the field the operator is sent to.
constexpr std::array<const Parameter*, 15> kSaveOrder{
    &At(0), &At(11), &At(13), &At(7), &At(9), &At(10), &At(15), &At(17),
    &At(1), &At(2),  &At(3),  &At(4), &At(5), &At(6),  &At(8),
};
constexpr std::array<const Parameter*, 1> kPresetOrder{&At(19)};

// Also not register order, and it matters: when a value is out of range, the
// fields before it have already been rewritten and the rest have not.
constexpr std::array<const Parameter*, 16> kConfigAnswerOrder{
    &At(1), &At(3),  &At(4),  &At(5), &At(6),  &At(8),  &At(2),  &At(0),
    &At(11), &At(13), &At(7), &At(9), &At(10), &At(15), &At(17), &At(19),
};
constexpr std::array<const Parameter*, 1> kPositionAnswerOrder{&At(21)};

// Every register from first to last exactly once, and nothing else.
constexpr bool CoversOnce(Order order, RegisterBlock block)
{
    const int first = block.first;
    const int last = block.first + block.count - 1;
    // One counter for each of the registers 0 to 22; a block reaching past 22 needs a larger
    // array.
    std::array<int, 23> seen{};
    for (const Parameter* parameter : order) {
        for (int k = 0; k < static_cast<int>(parameter->Width() / 2); ++k) {
            const int reg = parameter->firstRegister + k;
            // The range test comes first so that a register outside the block never indexes the
            // array. The postfix increment yields the old count, so a second visit to a register
            // fails.
            if (reg < first || reg > last || seen[static_cast<std::size_t>(reg)]++ != 0) {
                return false;
            }
        }
    }
    return std::count(seen.begin(), seen.end(), 1) == last - first + 1;
}
static_assert(CoversOnce(kSaveOrder, kSaveBlock));
static_assert(CoversOnce(kPresetOrder, kPresetBlock));
static_assert(CoversOnce(kConfigAnswerOrder, kConfigBlock));
static_assert(CoversOnce(kPositionAnswerOrder, kPositionBlock));

// Binds a block's place in the answer to its decoding order and to the result reported once all
// its values have been taken. The position answer announces 4 bytes and the configuration 42; a
// further entry needs a byte count of its own.
struct ReadAnswer {
    RegisterRun data;
    Order order;
    ResponseKind kind;

    // A read answer is told apart by its byte count alone.
    constexpr std::uint8_t ByteCount() const { return static_cast<std::uint8_t>(2 * data.block.count); }
};

constexpr std::array kReadAnswers{
    ReadAnswer{kPositionAnswerData, kPositionAnswerOrder, ResponseKind::Position},
    ReadAnswer{kConfigAnswerData, kConfigAnswerOrder, ResponseKind::Configuration},
};

// Writes into a copy and commits it only whole, so a request still waiting
// to be sent from an earlier one goes out as it was built.
template <std::size_t N>
const Parameter* Encode(std::span<std::uint8_t, N> pdu, RegisterRun run, Order order, const ValueSource& source)
{
    std::array<std::uint8_t, N> scratch{};
    std::copy(pdu.begin(), pdu.end(), scratch.begin());
    for (const Parameter* parameter : order) {
        std::optional<std::int64_t> value = 0;
        if (parameter->kind != ParameterKind::ZeroOnWrite) {
            value = source(*parameter);
        }
        if (!value || !IsValidValue(*parameter, *value)) {
            return parameter;
        }
        const std::span<std::uint8_t> bytes = std::span(scratch).subspan(run.Offset(*parameter), parameter->Width());
        auto rest = static_cast<std::uint32_t>(*value);
        for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
            *byte = static_cast<std::uint8_t>(rest % 256);
            rest /= 256;
        }
    }
    std::copy(scratch.begin(), scratch.end(), pdu.begin());
    return nullptr;
}

// Takes exactly the parameter's own bytes, two or four, and returns nothing when the value exceeds
// what the parameter allows.
std::optional<std::uint32_t> DecodeValue(const Parameter& parameter, std::span<const std::uint8_t> bytes)
{
    if (parameter.IsList()) {
        // Only the low byte carries the position.
        const std::uint32_t position = bytes.back();
        // Codes count from 0, so the size itself is already outside: with three parities, 2 is
        // EVEN and 3 is refused.
        if (position >= parameter.items.size()) {
            return std::nullopt;
        }
        return position;
    }
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = value * 256 + byte;
    }
    // Two bytes cannot exceed 65535, so this refuses only 32-bit values with the top bit set, from
    // 2147483648 up.
    if (value > parameter.Max()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::span<const Parameter> Parameters()
{
    return kParameters;
}

// Compares the whole key, case included, and gives nullptr for an unknown one. The pointer leads
// into the constant table, so it stays valid and may be compared with other table pointers.
const Parameter* FindParameter(std::string_view key)
{
    const auto found = std::find_if(kParameters.begin(), kParameters.end(),
                                    [key](const Parameter& parameter) { return parameter.key == key; });
    return found == kParameters.end() ? nullptr : &*found;
}

const Parameter& ParameterAt(int firstRegister)
{
    return At(firstRegister);
}

const Parameter& AddressParameter() { return At(0); }
const Parameter& BaudParameter() { return At(1); }
const Parameter& ParityParameter() { return At(2); }
const Parameter& DacParameter() { return At(8); }
const Parameter& PresetParameter() { return At(19); }
const Parameter& PositionParameter() { return At(21); }

// Tells whether a save carries the caller's own value: true for register 17, false for 19, which
// belongs to the preset, and false for 8, although SaveOrder lists it.
bool IsWrittenBySave(const Parameter& parameter)
{
    return parameter.firstRegister < kSaveBlock.first + kSaveBlock.count &&
           parameter.kind != ParameterKind::ZeroOnWrite;
}

// Works on 64 bits so that negative and oversized input is refused before anything narrows it;
// 65536 fails for a 16-bit parameter instead of wrapping to 0.
bool IsValidValue(const Parameter& parameter, std::int64_t value)
{
    return value >= 0 && value <= parameter.Max();
}

std::string RuleText(const Parameter& parameter)
{
    if (!parameter.IsList()) {
        return "a whole number from 0 to " + std::to_string(parameter.Max());
    }
    // For the parity list this builds "one of 无校验 (0), ODD (1), EVEN (2)", showing each item with
    // the code that selects it.
    std::string text = "one of";
    for (std::size_t code = 0; code < parameter.items.size(); ++code) {
        text += (code == 0 ? " " : ", ") + std::string(parameter.items[code]) + " (" + std::to_string(code) + ")";
    }
    return text;
}

std::string InvalidValueText(const Parameter& parameter)
{
    if (parameter.IsList()) {
        return "请选择" + std::string(parameter.caption);
    }
    return std::string(parameter.caption) + "数值无效";
}

std::span<const Parameter* const> SaveOrder()
{
    return kSaveOrder;
}

std::string_view ItemText(const Parameter& parameter, std::int64_t value)
{
    // The range check also guards the index below. The returned view points at constant text, so
    // the caller need not copy it to keep it.
    if (!parameter.IsList() || !IsValidValue(parameter, value)) {
        return {};
    }
    return parameter.items[static_cast<std::size_t>(value)];
}

std::string ValueText(const Parameter& parameter, std::int64_t value)
{
    if (parameter.IsList()) {
        return std::string(ItemText(parameter, value)) + " (" + std::to_string(value) + ")";
    }
    return std::to_string(value);
}

const Parameter* EncodeSavePdu(std::span<std::uint8_t, WritePduSize(kSaveBlock)> pdu, const ValueSource& source)
{
    return Encode(pdu, kWriteConfigData, kSaveOrder, source);
}

const Parameter* EncodePresetPdu(std::span<std::uint8_t, WritePduSize(kPresetBlock)> pdu, const ValueSource& source)
{
    return Encode(pdu, kPresetData, kPresetOrder, source);
}

ResponseKind DecodeAnswerPdu(std::span<const std::uint8_t> pdu, const ValueSink& sink)
{
    if (pdu.empty()) {
        return ResponseKind::Ignored;
    }
    if (pdu[0] == kWriteFunction) {
        return ResponseKind::Acknowledgement;
    }
    if (pdu[0] != kReadFunction || pdu.size() < kReadAnswerPduDataOffset) {
        return ResponseKind::Ignored;
    }
    const auto answer = std::find_if(kReadAnswers.begin(), kReadAnswers.end(),
                                     [&](const ReadAnswer& a) { return a.ByteCount() == pdu[1]; });
    // Too short for its byte count: the rest of the buffer is an older frame's.
    if (answer == kReadAnswers.end() || pdu.size() < ReadAnswerPduSize(answer->data.block)) {
        return ResponseKind::Ignored;
    }
    for (const Parameter* parameter : answer->order) {
        const std::optional<std::uint32_t> value =
            DecodeValue(*parameter, pdu.subspan(answer->data.Offset(*parameter), parameter->Width()));
        if (!value || !sink(*parameter, *value)) {
            return ResponseKind::Failed;
        }
    }
    return answer->kind;
}

}  // namespace corvanta
