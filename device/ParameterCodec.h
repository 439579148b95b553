#pragma once
// The encoder's register map: the save and preset frames built from the
// fields, and answers turned back into field contents.

#include "protocol/Module1.h"
#include "protocol/Controls.h"

namespace corvanta {

enum class ResponseKind {
    Ignored,          // another kind of frame; nothing changed
    Position,         // Text10 rewritten
    Configuration,    // all 16 fields rewritten, "配置参数读取成功"
    Acknowledgement,  // function 16, "保存配置参数成功"
    Failed,           // a value out of range, "数据超范围溢出"
};

class ParameterCodec {
public:
    ParameterCodec(Module1& module, FormControls& controls);

    // Command3: fills WriteConfigFrame bytes 7..46. On a bad field the frame is
    // left as it was, the status line names the field, and false comes back.
    bool BuildSaveFrame();
    // Command4: fills PresetFrame bytes 7..12 from Text9, likewise.
    bool BuildPresetFrame();

    // Interprets the accepted frame in ReceiveBuffer[0 .. ReceiveCount).
    // Leaves ExchangeState, Timer3 and the buttons to the caller.
    ResponseKind HandleResponse();

private:
    Module1& module_;
    FormControls& controls_;
};

}  // namespace corvanta
