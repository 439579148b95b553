#pragma once
// The exchange state machine: what the 200 ms tick sends, the 5 s load
// timeout, and the buttons and status texts that follow the state. Every
// change of ExchangeState is made here.

#include "device/ParameterCodec.h"
#include "protocol/Module1.h"
#include "serial/SerialLink.h"
#include "protocol/Controls.h"

namespace corvanta {

class ExchangeControl : public LinkListener {
public:
    ExchangeControl(Module1& module, FormControls& controls, SerialLink& link, ParameterCodec& codec);

    // Window load: action buttons disabled, StateClosed.
    void Start();

    void OnReadClick();    // Command2
    void OnSaveClick();    // Command3
    void OnPresetClick();  // Command4
    void OnTick();         // Timer2
    void OnLoadTimeout();  // Timer3

    void PortOpened() override;
    void PortClosed() override;
    void FrameAccepted() override;

private:
    void SetActionButtonsEnabled(bool enabled);
    void EndLoading();

    Module1& module_;
    FormControls& controls_;
    SerialLink& link_;
    ParameterCodec& codec_;
    bool timeoutBoxOpen_ = false;
};

}  // namespace corvanta
