/*
 * Ties each device parameter to its on-screen control by matching the parameter's first register
 * against the layout table. Lookups go from parameter to design, then by the design's name to the
 * control, so no second mapping needs upkeep. Filling, reading, showing and reporting all take
 * that route, and list fields are handled by position, number fields by decimal text.
 */
#include "ui/FieldBinding.h"

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "input/NumberText.h"
#include "ui/Layout.h"

namespace corvanta {

namespace {

const ControlDesign& FieldDesignOf(const Parameter& parameter)
{
    for (const ControlDesign& design : kControls) {
        // Captions can carry a parameter's register too, so the kind check keeps a label from
        // being taken for the field.
        if (design.parameter == parameter.firstRegister &&
            (design.kind == ControlKind::Text || design.kind == ControlKind::List)) {
            return design;
        }
    }
    throw std::logic_error("no field for " + std::string(parameter.key));
}

// Null when the parameter's field is a plain text box; callers branch on that.
ListBox* ListOf(const Parameter& parameter, const FormControls& controls)
{
    return dynamic_cast<ListBox*>(&FieldOf(parameter, controls));
}

}  // namespace

EditControl& FieldOf(const Parameter& parameter, const FormControls& controls)
{
    return *controls.Field(FieldDesignOf(parameter).name);
}

void FillLists(const FormControls& controls)
{
    // Nothing is cleared first, so a second call would add the items again.
    for (const Parameter& parameter : Parameters()) {
        if (ListBox* list = ListOf(parameter, controls); list != nullptr && parameter.IsList()) {
            for (std::string_view item : parameter.items) {
                list->AddItem(item);
            }
        }
    }
    // The default text shows, but no item counts as selected.
    for (const ControlDesign& design : kControls) {
        if (design.kind == ControlKind::List) {
            controls.Field(design.name)->SetText(design.text);
        }
    }
}

ValueSource FieldValues(const FormControls& controls)
{
    // Holds the controls by reference, so they must outlive the returned source.
    return [&controls](const Parameter& parameter) -> std::optional<std::int64_t> {
        if (ListBox* list = ListOf(parameter, controls)) {
            return list->ListIndex();
        }
        return ParseInt32(FieldOf(parameter, controls).Text());
    };
}

bool ShowValue(const Parameter& parameter, std::uint32_t value, const FormControls& controls)
{
    if (ListBox* list = ListOf(parameter, controls)) {
        // With three items, 2 selects the last and 5 yields false.
        return list->SetListIndex(static_cast<int>(value));
    }
    // An unchanged text is not written again: the live position repeats
    // five times a second, and rewriting it costs a layout and a repaint
    // and throws away the operator's selection in it.
    EditControl& box = FieldOf(parameter, controls);
    const std::string text = std::to_string(value);
    if (box.Text() != text) {
        box.SetText(text);
    }
    return true;
}

void ReportInvalid(const Parameter& parameter, const FormControls& controls)
{
    controls.Label18.SetCaption(InvalidValueText(parameter));
    FieldOf(parameter, controls).FocusAndSelectAll();
}

}  // namespace corvanta
