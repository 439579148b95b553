#pragma once
// The window's binding to the logic: the serial link and the exchange control
// wired to the window's controls, and what each reported event means on
// screen (captions, enabling, fields, the status line and the boxes).

#include <cstdint>

#include "exchange/ExchangeControl.h"
#include "serial/PortMapping.h"
#include "serial/SerialLink.h"
#include "serial/SerialPort.h"
#include "ui/Controls.h"

namespace corvanta {

class EncoderTool final : public ExchangeListener {
public:
    // Connects the buttons, the timers and the port's notifications.
    EncoderTool(SerialPort& port, FormControls& controls, PortMapper mapper = DefaultDeviceForPort);
    ~EncoderTool() override;
    EncoderTool(const EncoderTool&) = delete;
    EncoderTool& operator=(const EncoderTool&) = delete;

    // The window's load event: buttons and state, then the port probe.
    void Load();

    // Command1 and the load timeout: opens the port named in Combo1, or
    // closes the open one; shows "串口错误" when that fails.
    void TogglePort();
    // Lists the ports that could be opened in Combo1 and selects the first.
    void ProbePorts();

    const SerialLink& link() const { return link_; }
    const ExchangeControl& exchange() const { return exchange_; }
    ExchangeControl& exchange() { return exchange_; }

    void PortOpened() override;
    void PortClosed() override;
    void PortFailed(PortError error) override;
    void StatusChanged(ExchangeStatus status) override;
    void ActionsEnabled(bool enabled) override;
    bool ValueDecoded(const Parameter& parameter, std::uint32_t value) override;
    void LoadTimedOut() override;

private:
    void OpenPort();
    void ClosePort();
    void ShowPortCaption(bool open);
    void ShowPortError();

    FormControls& controls_;
    SerialLink link_;
    ExchangeControl exchange_;
    // The load timeout's box is open; the toolkit may deliver further
    // expiries while it is.
    bool timeoutBoxOpen_ = false;
};

}  // namespace corvanta
