#pragma once
// The window's view of the register map: the save and preset frames built
// from its fields, and answers turned back into field contents and status texts.

#include "device/Parameters.h"
#include "protocol/Controls.h"
#include "protocol/Module1.h"

namespace corvanta {

// Gives each parameter's list field the parameter's items, position 0 first.
void AddParameterItems(FormControls& controls);

class ParameterCodec {
public:
    ParameterCodec(Module1& module, FormControls& controls);

    // Command3: fills WriteConfigFrame bytes 7..46. On a bad field the frame is
    // left as it was, the status line names the field, and false comes back.
    bool BuildSaveFrame();
    // Command4: fills PresetFrame bytes 7..12 from Text9, likewise.
    bool BuildPresetFrame();

    // Interprets the accepted frame in ReceiveBuffer[0 .. ReceiveCount): the
    // fields in the answer's order, then "配置参数读取成功", "保存配置参数成功" or
    // "数据超范围溢出" in the status line. Leaves ExchangeState, Timer3 and the
    // buttons to the caller.
    ResponseKind HandleResponse();

private:
    // Each parameter's value as its field holds it, for the frame encoders.
    ValueSource FieldValues();

    Module1& module_;
    FormControls& controls_;
};

}  // namespace corvanta
