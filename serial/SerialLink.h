#pragma once
// Port probe, opening and closing, sending, and cutting received bytes into
// frames at 50 ms of silence.

#include <cstdint>
#include <span>

#include "protocol/Module1.h"
#include "serial/SerialPort.h"
#include "protocol/Controls.h"

namespace corvanta {

// What the exchange control does around the link's own steps.
class LinkListener {
public:
    virtual ~LinkListener() = default;
    // After a successful opening: timers, state, status line.
    virtual void PortOpened() = 0;
    // After a closing: timers, buttons, status line, state.
    virtual void PortClosed() = 0;
    // An accepted frame stands in ReceiveBuffer[0 .. ReceiveCount).
    virtual void FrameAccepted() = 0;
};

class SerialLink {
public:
    SerialLink(Module1& module, SerialPort& port, FormControls& controls);

    void SetListener(LinkListener* listener);

    void ProbePorts();
    void TogglePort();
    // Returns false when the port failed; the link has then closed it.
    bool SendFrame(std::span<const std::uint8_t> frame);

    void OnReceived();    // the port's receive notification
    void OnFrameEnd();    // Timer1
    void OnPortFailed();  // the port broke while open

private:
    void OpenPort();
    void ClosePort();
    // The caption, the port list and the listener once the port is closed.
    void AfterClosing();
    void ShowPortError();

    Module1& module_;
    SerialPort& port_;
    FormControls& controls_;
    LinkListener* listener_ = nullptr;
    // More bytes came than ReceiveBuffer holds; the whole frame is dropped.
    bool overflowed_ = false;
    // The port's failure is being handled; the box is modal and the toolkit
    // may deliver further failure notifications while it is open.
    bool handlingFailure_ = false;
    // The failure path could not release the port; it counts as closed, and
    // further failure notices about the same opening are ignored.
    bool abandoned_ = false;
};

}  // namespace corvanta
