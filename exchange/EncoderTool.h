#pragma once
// The whole tool behind the window: the program-wide data and the handlers of
// every event, wired to the given port and controls.

#include "device/ParameterCodec.h"
#include "exchange/ExchangeControl.h"
#include "protocol/Module1.h"
#include "serial/SerialLink.h"
#include "serial/SerialPort.h"
#include "protocol/Controls.h"

namespace corvanta {

class EncoderTool {
public:
    // Connects the buttons, the timers and the port's notifications.
    EncoderTool(SerialPort& port, FormControls& controls);
    // The port may outlive the tool; its notifications must not reach it then.
    ~EncoderTool();
    EncoderTool(const EncoderTool&) = delete;
    EncoderTool& operator=(const EncoderTool&) = delete;

    // The window's load event: request frames, buttons and state, port probe.
    void Load();

    Module1& module() { return module_; }
    const Module1& module() const { return module_; }

private:
    SerialPort& port_;
    Module1 module_;
    SerialLink link_;
    ParameterCodec codec_;
    ExchangeControl exchange_;
};

}  // namespace corvanta
