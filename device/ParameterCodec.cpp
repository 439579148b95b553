/*
 * Ties the parameters of the register map to the window's fields, in both directions. One table,
 * keyed by first register, leads from a parameter to its text box or list. For a save or preset
 * frame the encoder pulls values through a callback that reads the fields, and a rejected
 * parameter comes back to be named and focused. For an answer the decoder pushes values through
 * another callback into the same fields, and the resulting kind selects the status text. No field
 * value is cached here; the controls hold them.
 */
#include "device/ParameterCodec.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/Parameters.h"
#include "protocol/NumberText.h"

namespace corvanta {

namespace {

using TextField = TextBox& (*)(FormControls&);
using ListField = ListBox& (*)(FormControls&);

// The window's field for each parameter: a text box for a number, a list for
// a list parameter.
struct Field {
    // The lookup key, not a table position: the entry at position 12 of kFields has register 13.
    int firstRegister;
    // Exactly one of the two pointers is set. Readers test list and otherwise call text without a
    // further check.
    TextField text;
    ListField list;
};

constexpr Field Text(int reg, TextField field)
{
    return {reg, field, nullptr};
}
constexpr Field List(int reg, ListField field)
{
    return {reg, nullptr, field};
}

// The lambdas capture nothing, so they convert to plain function pointers and the table can be
// constexpr. The spelled-out reference return types matter: a deduced type would be a copy of the
// control.
constexpr std::array kFields{
    Text(0, [](FormControls& c) -> TextBox& { return c.Text1; }),
    List(1, [](FormControls& c) -> ListBox& { return c.Combo2; }),
    List(2, [](FormControls& c) -> ListBox& { return c.Combo8; }),
    List(3, [](FormControls& c) -> ListBox& { return c.Combo3; }),
    List(4, [](FormControls& c) -> ListBox& { return c.Combo4; }),
    List(5, [](FormControls& c) -> ListBox& { return c.Combo5; }),
    List(6, [](FormControls& c) -> ListBox& { return c.Combo6; }),
    Text(7, [](FormControls& c) -> TextBox& { return c.Text4; }),
    List(8, [](FormControls& c) -> ListBox& { return c.Combo7; }),
    Text(9, [](FormControls& c) -> TextBox& { return c.Text5; }),
    Text(10, [](FormControls& c) -> TextBox& { return c.Text6; }),
    Text(11, [](FormControls& c) -> TextBox& { return c.Text2; }),
    Text(13, [](FormControls& c) -> TextBox& { return c.Text3; }),
    Text(15, [](FormControls& c) -> TextBox& { return c.Text7; }),
    Text(17, [](FormControls& c) -> TextBox& { return c.Text8; }),
    Text(19, [](FormControls& c) -> TextBox& { return c.Text9; }),
    Text(21, [](FormControls& c) -> TextBox& { return c.Text10; }),
};

// Precondition: kFields has a row with the parameter's firstRegister, so a new parameter needs its
// row there too.
const Field& FieldOf(const Parameter& parameter)
{
    const auto found = std::find_if(kFields.begin(), kFields.end(),
                                    [&](const Field& f) { return f.firstRegister == parameter.firstRegister; });
    return *found;  // every parameter has its field
}

EditControl& ControlOf(const Parameter& parameter, FormControls& controls)
{
    const Field& field = FieldOf(parameter);
    if (field.list != nullptr) {
        return field.list(controls);
    }
    return field.text(controls);
}

constexpr std::string_view kConfigReadText = "配置参数读取成功";
constexpr std::string_view kSavedText = "保存配置参数成功";
constexpr std::string_view kOverflowText = "数据超范围溢出";

std::string InvalidText(const Parameter& parameter)
{
    if (parameter.IsList()) {
        return "请选择" + std::string(parameter.caption);
    }
    return std::string(parameter.caption) + "数值无效";
}

// A number field's text as a signed 32-bit number, a list's selected position
// (-1 when none); the core's check then applies the range.
std::optional<std::int64_t> FieldValue(const Parameter& parameter, FormControls& controls)
{
    const Field& field = FieldOf(parameter);
    if (field.list != nullptr) {
        // No selection travels on as the number -1, not as an empty optional.
        return field.list(controls).ListIndex();
    }
    return ParseInt32(field.text(controls).Text());
}

// The result goes back to the decoder: a list passes on whether it took the position, a number
// field always succeeds.
bool ShowValue(const Parameter& parameter, FormControls& controls, std::uint32_t value)
{
    const Field& field = FieldOf(parameter);
    if (field.list != nullptr) {
        return field.list(controls).SetListIndex(static_cast<int>(value));
    }
    // An unchanged text is not written again: the live position repeats
    // five times a second, and rewriting it costs a layout and a repaint
    // and throws away the operator's selection in it.
    TextBox& box = field.text(controls);
    const std::string text = std::to_string(value);
    // The comparison is of exact text, so for value 7 a box holding "007" is rewritten as "7".
    if (box.Text() != text) {
        box.SetText(text);
    }
    return true;
}

// On a bad field the status line names it and the operator is sent there.
bool Report(const Parameter* failed, FormControls& controls)
{
    // Null means that the encoder found no bad field.
    if (failed == nullptr) {
        return true;
    }
    controls.Label18.SetCaption(InvalidText(*failed));
    ControlOf(*failed, controls).FocusAndSelectAll();
    return false;
}

}  // namespace

// Item order carries meaning: positions pass between list and codec untranslated, so reordering
// items changes what a position stands for.
void AddParameterItems(FormControls& controls)
{
    for (const Field& field : kFields) {
        if (field.list != nullptr) {
            ListBox& list = field.list(controls);
            for (std::string_view item : ParameterAt(field.firstRegister).items) {
                list.AddItem(item);
            }
        }
    }
}

// Both references are kept, so the module and the controls must outlive the codec.
ParameterCodec::ParameterCodec(Module1& module, FormControls& controls) : module_(module), controls_(controls) {}

bool ParameterCodec::BuildSaveFrame()
{
    return Report(EncodeSaveFrame(module_.WriteConfigFrame, FieldValues()), controls_);
}

bool ParameterCodec::BuildPresetFrame()
{
    return Report(EncodePresetFrame(module_.PresetFrame, FieldValues()), controls_);
}

ValueSource ParameterCodec::FieldValues()
{
    // Captures this, and reads each field when the encoder asks for it, not when the callback is
    // made.
    return [this](const Parameter& parameter) { return FieldValue(parameter, controls_); };
}

ResponseKind ParameterCodec::HandleResponse()
{
    // A negative count such as -1 becomes 0 here; cast directly to size_t it would be a huge
    // length. The upper bound limits the span to kReceiveBufferSize.
    const auto length = static_cast<std::size_t>(std::clamp<int>(module_.ReceiveCount, 0, kReceiveBufferSize));
    const ResponseKind kind =
        DecodeAnswer(std::span(module_.ReceiveBuffer).first(length), [this](const Parameter& parameter, std::uint32_t value) {
            return ShowValue(parameter, controls_, value);
        });
    switch (kind) {
    case ResponseKind::Configuration:
        controls_.Label18.SetCaption(kConfigReadText);
        break;
    case ResponseKind::Acknowledgement:
        controls_.Label18.SetCaption(kSavedText);
        break;
    case ResponseKind::Failed:
        controls_.Label18.SetCaption(kOverflowText);
        break;
    // Label18 keeps its earlier message for these kinds, so repeated position answers don't wipe
    // out a result the operator is reading.
    case ResponseKind::Position:
    case ResponseKind::Ignored:
        break;
    }
    return kind;
}

}  // namespace corvanta
