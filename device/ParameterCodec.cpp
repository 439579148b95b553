#include "device/ParameterCodec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/NumberText.h"

namespace corvanta {

namespace {

enum class Kind : std::uint8_t {
    Number16,  // one register, 0..65535
    Number32,  // two registers, high word first, 0..2147483647
    List,      // low byte is the selected position, high byte 0
    // Register 8: read into the hidden DAC list, but the device must always
    // be sent 0 there, whatever the list shows.
    ZeroOnWrite,
};

using TextField = TextBox& (*)(FormControls&);
using ListField = ListBox& (*)(FormControls&);

struct Register {
    int number;  // the first register of the parameter
    Kind kind;
    TextField text;  // number kinds
    ListField list;  // list kinds
    std::string_view caption;

    constexpr std::size_t Width() const { return kind == Kind::Number32 ? 4 : 2; }
    constexpr bool IsList() const { return kind == Kind::List || kind == Kind::ZeroOnWrite; }
};

constexpr Register Number16(int number, TextField field, std::string_view caption)
{
    return {number, Kind::Number16, field, nullptr, caption};
}
constexpr Register Number32(int number, TextField field, std::string_view caption)
{
    return {number, Kind::Number32, field, nullptr, caption};
}
constexpr Register List(int number, ListField field, std::string_view caption)
{
    return {number, Kind::List, nullptr, field, caption};
}

// Registers 0..22 and the field each one is shown in.
constexpr std::array kRegisters{
    Number16(0, [](FormControls& c) -> TextBox& { return c.Text1; }, "通讯地址"),
    List(1, [](FormControls& c) -> ListBox& { return c.Combo2; }, "通讯波特率"),
    List(2, [](FormControls& c) -> ListBox& { return c.Combo8; }, "校验位"),
    List(3, [](FormControls& c) -> ListBox& { return c.Combo3; }, "通讯协议"),
    List(4, [](FormControls& c) -> ListBox& { return c.Combo4; }, "计圈模式"),
    List(5, [](FormControls& c) -> ListBox& { return c.Combo5; }, "循环模式"),
    List(6, [](FormControls& c) -> ListBox& { return c.Combo6; }, "旋转方向"),
    Number16(7, [](FormControls& c) -> TextBox& { return c.Text4; }, "每圈分辨率"),
    Register{8, Kind::ZeroOnWrite, nullptr, [](FormControls& c) -> ListBox& { return c.Combo7; }, "DAC分辨率"},
    Number16(9, [](FormControls& c) -> TextBox& { return c.Text5; }, "电流上限"),
    Number16(10, [](FormControls& c) -> TextBox& { return c.Text6; }, "电流下限"),
    Number32(11, [](FormControls& c) -> TextBox& { return c.Text2; }, "循环值"),
    Number32(13, [](FormControls& c) -> TextBox& { return c.Text3; }, "往复值"),
    Number32(15, [](FormControls& c) -> TextBox& { return c.Text7; }, "上限位置"),
    Number32(17, [](FormControls& c) -> TextBox& { return c.Text8; }, "下限位置"),
    // No caption of its own: the field stands beside the preset button.
    Number32(19, [](FormControls& c) -> TextBox& { return c.Text9; }, "置位"),
    Number32(21, [](FormControls& c) -> TextBox& { return c.Text10; }, "当前位置"),
};

constexpr const Register& At(int number)
{
    for (const Register& reg : kRegisters) {
        if (reg.number == number) {
            return reg;
        }
    }
    throw "no parameter starts at this register";  // a compile error in a constant expression
}

// Where a run of registers lies in a frame: each register takes two bytes,
// high byte first, counted from the run's first register.
struct RegisterRun {
    int firstRegister;
    std::size_t firstByte;

    constexpr std::size_t Offset(const Register& reg) const
    {
        return firstByte + 2 * static_cast<std::size_t>(reg.number - firstRegister);
    }
};

constexpr RegisterRun kWriteConfigData{0, 7};
constexpr RegisterRun kPresetData{19, 7};
constexpr RegisterRun kConfigAnswerData{0, 3};
constexpr RegisterRun kPositionAnswerData{21, 3};

using Fields = std::span<const Register* const>;

// Not register order: a save stops at the first bad field in this order, and
// that is the field the operator is sent to.
constexpr std::array<const Register*, 15> kSaveOrder{
    &At(0), &At(11), &At(13), &At(7), &At(9), &At(10), &At(15), &At(17),
    &At(1), &At(2),  &At(3),  &At(4), &At(5), &At(6),  &At(8),
};
constexpr std::array<const Register*, 1> kPresetOrder{&At(19)};

// Also not register order, and it matters: when a value is out of range, the
// fields before it have already been rewritten and the rest have not.
constexpr std::array<const Register*, 16> kConfigAnswerOrder{
    &At(1), &At(3),  &At(4),  &At(5), &At(6),  &At(8),  &At(2),  &At(0),
    &At(11), &At(13), &At(7), &At(9), &At(10), &At(15), &At(17), &At(19),
};
constexpr std::array<const Register*, 1> kPositionAnswerOrder{&At(21)};

// Every register from first to last exactly once, and nothing else.
constexpr bool CoversOnce(Fields fields, int first, int last)
{
    std::array<int, 23> seen{};
    for (const Register* reg : fields) {
        for (int k = 0; k < static_cast<int>(reg->Width() / 2); ++k) {
            const int number = reg->number + k;
            if (number < first || number > last || seen[static_cast<std::size_t>(number)]++ != 0) {
                return false;
            }
        }
    }
    return std::count(seen.begin(), seen.end(), 1) == last - first + 1;
}
static_assert(CoversOnce(kSaveOrder, 0, 18));
static_assert(CoversOnce(kPresetOrder, 19, 20));
static_assert(CoversOnce(kConfigAnswerOrder, 0, 20));
static_assert(CoversOnce(kPositionAnswerOrder, 21, 22));

constexpr std::uint8_t kReadFunction = 3;
constexpr std::uint8_t kWriteFunction = 16;
// Address, function and byte count before the data; the CRC after it.
constexpr std::size_t kReadAnswerOverhead = 5;

struct ReadAnswer {
    std::uint8_t byteCount;
    RegisterRun data;
    Fields fields;
    ResponseKind kind;
    std::string_view status;  // empty: the status line stays as it is
};

constexpr std::array kReadAnswers{
    ReadAnswer{4, kPositionAnswerData, kPositionAnswerOrder, ResponseKind::Position, {}},
    ReadAnswer{42, kConfigAnswerData, kConfigAnswerOrder, ResponseKind::Configuration, "配置参数读取成功"},
};

constexpr std::string_view kSavedText = "保存配置参数成功";
constexpr std::string_view kOverflowText = "数据超范围溢出";

EditControl& FieldOf(const Register& reg, FormControls& controls)
{
    if (reg.IsList()) {
        return reg.list(controls);
    }
    return reg.text(controls);
}

std::string InvalidText(const Register& reg)
{
    if (reg.IsList()) {
        return "请选择" + std::string(reg.caption);
    }
    return std::string(reg.caption) + "数值无效";
}

std::optional<std::uint32_t> FieldValue(const Register& reg, FormControls& controls)
{
    switch (reg.kind) {
    case Kind::Number16:
    case Kind::Number32: {
        const std::int64_t max = reg.kind == Kind::Number16 ? 65535 : 2147483647;
        const std::optional<std::int32_t> value = ParseInt32(reg.text(controls).Text());
        if (!value || *value < 0 || *value > max) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(*value);
    }
    case Kind::List: {
        // Only the low byte carries the position.
        const int index = reg.list(controls).ListIndex();
        if (index < 0 || index > 255) {
            return std::nullopt;
        }
        return static_cast<std::uint32_t>(index);
    }
    case Kind::ZeroOnWrite:
        return 0;
    }
    return std::nullopt;
}

bool ShowValue(const Register& reg, FormControls& controls, std::span<const std::uint8_t> bytes)
{
    std::uint32_t value = 0;
    for (std::uint8_t byte : bytes) {
        value = value * 256 + byte;
    }
    switch (reg.kind) {
    case Kind::Number32:
        if (value > 2147483647) {
            return false;
        }
        [[fallthrough]];
    case Kind::Number16: {
        // An unchanged text is not written again: the live position repeats
        // five times a second, and rewriting it costs a layout and a repaint
        // and throws away the operator's selection in it.
        TextBox& field = reg.text(controls);
        const std::string text = std::to_string(value);
        if (field.Text() != text) {
            field.SetText(text);
        }
        return true;
    }
    case Kind::List:
    case Kind::ZeroOnWrite: {
        ListBox& list = reg.list(controls);
        const int position = bytes.back();
        return position < list.ListCount() && list.SetListIndex(position);
    }
    }
    return false;
}

// Fills a copy and commits it only whole, so a frame still waiting for the
// tick from an earlier click goes out as it was built.
template <std::size_t N>
bool FillFrame(std::array<std::uint8_t, N>& frame, RegisterRun run, Fields fields, FormControls& controls)
{
    std::array<std::uint8_t, N> scratch = frame;
    for (const Register* reg : fields) {
        const std::optional<std::uint32_t> value = FieldValue(*reg, controls);
        if (!value) {
            controls.Label18.SetCaption(InvalidText(*reg));
            FieldOf(*reg, controls).FocusAndSelectAll();
            return false;
        }
        const std::span<std::uint8_t> bytes = std::span(scratch).subspan(run.Offset(*reg), reg->Width());
        std::uint32_t rest = *value;
        for (auto byte = bytes.rbegin(); byte != bytes.rend(); ++byte) {
            *byte = static_cast<std::uint8_t>(rest % 256);
            rest /= 256;
        }
    }
    AppendCrc(scratch);
    frame = scratch;
    return true;
}

}  // namespace

ParameterCodec::ParameterCodec(Module1& module, FormControls& controls) : module_(module), controls_(controls) {}

bool ParameterCodec::BuildSaveFrame()
{
    return FillFrame(module_.WriteConfigFrame, kWriteConfigData, kSaveOrder, controls_);
}

bool ParameterCodec::BuildPresetFrame()
{
    return FillFrame(module_.PresetFrame, kPresetData, kPresetOrder, controls_);
}

ResponseKind ParameterCodec::HandleResponse()
{
    const auto length = static_cast<std::size_t>(std::clamp<int>(module_.ReceiveCount, 0, kReceiveBufferSize));
    const std::span<const std::uint8_t> frame = std::span(module_.ReceiveBuffer).first(length);
    if (frame.size() < 2) {
        return ResponseKind::Ignored;
    }
    if (frame[1] == kWriteFunction) {
        controls_.Label18.SetCaption(kSavedText);
        return ResponseKind::Acknowledgement;
    }
    if (frame[1] != kReadFunction || frame.size() < 3) {
        return ResponseKind::Ignored;
    }
    const auto answer = std::find_if(kReadAnswers.begin(), kReadAnswers.end(),
                                     [&](const ReadAnswer& a) { return a.byteCount == frame[2]; });
    // Too short for its byte count: the rest of the buffer is an older frame's.
    if (answer == kReadAnswers.end() || frame.size() < kReadAnswerOverhead + answer->byteCount) {
        return ResponseKind::Ignored;
    }
    for (const Register* reg : answer->fields) {
        if (!ShowValue(*reg, controls_, frame.subspan(answer->data.Offset(*reg), reg->Width()))) {
            controls_.Label18.SetCaption(kOverflowText);
            return ResponseKind::Failed;
        }
    }
    if (!answer->status.empty()) {
        controls_.Label18.SetCaption(answer->status);
    }
    return answer->kind;
}

}  // namespace corvanta
