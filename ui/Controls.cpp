/*
 * Finds a text box or list by its exact, case-sensitive name, through a table built from the
 * form's references on each call.
 */
#include "ui/Controls.h"

namespace corvanta {

EditControl* FormControls::Field(std::string_view name) const
{
    const std::pair<std::string_view, EditControl*> fields[] = {
        {"Combo1", &Combo1}, {"Combo2", &Combo2}, {"Combo3", &Combo3}, {"Combo4", &Combo4},
        {"Combo5", &Combo5}, {"Combo6", &Combo6}, {"Combo7", &Combo7}, {"Combo8", &Combo8},
        {"Text1", &Text1},   {"Text2", &Text2},   {"Text3", &Text3},   {"Text4", &Text4},
        {"Text5", &Text5},   {"Text6", &Text6},   {"Text7", &Text7},   {"Text8", &Text8},
        {"Text9", &Text9},   {"Text10", &Text10},
    };
    // The method is const, yet the result is writable, because constness does not reach through
    // reference members.
    for (const auto& [fieldName, field] : fields) {
        if (fieldName == name) {
            return field;
        }
    }
    return nullptr;
}

}  // namespace corvanta
