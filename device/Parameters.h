#pragma once
// The encoder's register map as one table: every parameter with its registers,
// kind, stable key, the window's caption and, for a list, its items; the value
// checks; and the parameters' places in the PDUs of the save, the preset and
// the answers, whatever framing carries them. The window's fields and the
// command line's keys are two views of it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/Pdu.h"
#include "serial/SerialPort.h"

namespace corvanta {

// The four exchanges of the register map.
inline constexpr RegisterBlock kConfigBlock{0, 21};    // read: the configuration
inline constexpr RegisterBlock kPositionBlock{21, 2};  // read: the current position
inline constexpr RegisterBlock kSaveBlock{0, 19};      // write: the configuration
inline constexpr RegisterBlock kPresetBlock{19, 2};    // write: the preset value

enum class ParameterKind : std::uint8_t {
    Number16,  // one register, 0..65535
    Number32,  // two registers, high word first, 0..2147483647
    List,      // low byte is the item's position (its code), high byte 0
    // Register 8: read like a list, but the device is always sent 0 there.
    ZeroOnWrite,
};

struct Parameter {
    int firstRegister;
    ParameterKind kind;
    std::string_view key;      // stable English name for files and scripts
    std::string_view caption;  // the window's caption
    std::span<const std::string_view> items;  // list kinds: the item whose code is its position

    constexpr std::size_t Width() const { return kind == ParameterKind::Number32 ? 4 : 2; }
    constexpr bool IsList() const { return kind == ParameterKind::List || kind == ParameterKind::ZeroOnWrite; }
    // The largest value a save accepts and an answer may carry.
    constexpr std::int64_t Max() const
    {
        switch (kind) {
        case ParameterKind::Number16: return 65535;
        case ParameterKind::Number32: return 2147483647;
        case ParameterKind::List:
        case ParameterKind::ZeroOnWrite: return static_cast<std::int64_t>(items.size()) - 1;
        }
        return -1;
    }
};

// Parameters in register order, registers 0 to 22.
std::span<const Parameter> Parameters();
const Parameter* FindParameter(std::string_view key);
const Parameter& ParameterAt(int firstRegister);

// The parameters other code names by what they are.
const Parameter& AddressParameter();
const Parameter& BaudParameter();
const Parameter& ParityParameter();
const Parameter& DacParameter();
const Parameter& PresetParameter();
const Parameter& PositionParameter();

// An item of a list that sets the unit's line, with the setting it stands for.
template <typename Setting>
struct LineItem {
    std::string_view item;  // the window's item text
    Setting setting;
};

// The items of registers 1 and 2: a code is its item's position.
inline constexpr std::array<LineItem<std::int32_t>, 6> kBaudRateItems{{
    {"4800", 4800}, {"9600", 9600}, {"19200", 19200}, {"38400", 38400}, {"57600", 57600}, {"115200", 115200},
}};
inline constexpr std::array<LineItem<Parity>, 3> kParityItems{{
    {"无校验", Parity::None}, {"ODD", Parity::Odd}, {"EVEN", Parity::Even},
}};

// The setting a code stands for; nothing for a code outside the list.
template <typename Setting, std::size_t N>
constexpr std::optional<Setting> SettingOfCode(const std::array<LineItem<Setting>, N>& items, std::int64_t code)
{
    if (code < 0 || code >= static_cast<std::int64_t>(N)) {
        return std::nullopt;
    }
    return items[static_cast<std::size_t>(code)].setting;
}

// The code of a setting; nothing for one the list does not offer.
template <typename Setting, std::size_t N>
constexpr std::optional<std::int64_t> CodeOfSetting(const std::array<LineItem<Setting>, N>& items, Setting setting)
{
    for (std::size_t code = 0; code < N; ++code) {
        if (items[code].setting == setting) {
            return static_cast<std::int64_t>(code);
        }
    }
    return std::nullopt;
}

// A save writes registers 0 to 18; register 8 goes out as 0 whatever it holds.
// Presetting writes 19 and 20; 21 and 22 (the position) are only read.
bool IsWrittenBySave(const Parameter& parameter);

// The check every value passes before it goes into a frame.
bool IsValidValue(const Parameter& parameter, std::int64_t value);
// What the check asks for, for a message: "a whole number from 0 to 65535".
std::string RuleText(const Parameter& parameter);
// The window's words for a refused value, which a technician knows:
// "请选择校验位" for a list, "通讯地址数值无效" for a number.
std::string InvalidValueText(const Parameter& parameter);
// The item text of a list value, empty for numbers and codes outside the list.
std::string_view ItemText(const Parameter& parameter, std::int64_t value);
// "115200 (5)" for a list, "3600" for a number.
std::string ValueText(const Parameter& parameter, std::int64_t value);

// The parameters a save writes, in the order it checks them: a save stops at
// the first bad value in this order (not register order).
std::span<const Parameter* const> SaveOrder();

// A value for a parameter, or nothing when there is none to give.
using ValueSource = std::function<std::optional<std::int64_t>(const Parameter&)>;

// Fills the register values of the save's PDU (registers 0..18) from
// source, asked in the save's order; register 8 is written as 0 without
// asking. Stops at the first parameter without a valid value and returns it,
// leaving the PDU as it was; nullptr once the PDU is complete.
const Parameter* EncodeSavePdu(std::span<std::uint8_t, WritePduSize(kSaveBlock)> pdu, const ValueSource& source);
// Fills the register values of the preset's PDU (registers 19 and 20), likewise.
const Parameter* EncodePresetPdu(std::span<std::uint8_t, WritePduSize(kPresetBlock)> pdu, const ValueSource& source);

enum class ResponseKind {
    Ignored,          // another kind of frame
    Position,         // registers 21 and 22 decoded
    Configuration,    // registers 0 to 20 decoded
    Acknowledgement,  // function 16
    Failed,           // a value out of range
};

// Takes each decoded value; false fails it like a value out of range.
using ValueSink = std::function<bool(const Parameter&, std::uint32_t value)>;

// Decodes an answer's PDU, handing sink each value in the answer's order
// and stopping at the first value that is out of range or that sink refuses.
ResponseKind DecodeAnswerPdu(std::span<const std::uint8_t> pdu, const ValueSink& sink);

}  // namespace corvanta
