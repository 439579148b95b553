#pragma once
// The window's fields as views of the register map: each parameter's field is
// the control the layout gives it; the save and preset read their values from
// there and decoded answers are written back there.

#include <cstdint>

#include "device/Parameters.h"
#include "ui/Controls.h"

namespace corvanta {

// The field that shows a parameter.
EditControl& FieldOf(const Parameter& parameter, const FormControls& controls);

// Gives each parameter's list field the parameter's items, position 0 first,
// and each list the default text of its design, with no item selected.
void FillLists(const FormControls& controls);

// Each parameter's value as its field holds it: a number field's text as a
// signed 32-bit number, a list's selected position (-1 when none).
ValueSource FieldValues(const FormControls& controls);

// Writes a decoded value into the parameter's field; false when the field
// cannot take it.
bool ShowValue(const Parameter& parameter, std::uint32_t value, const FormControls& controls);

// A value the save or preset refused: the status line names the field and
// the operator is sent there.
void ReportInvalid(const Parameter& parameter, const FormControls& controls);

}  // namespace corvanta
