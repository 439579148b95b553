/*
 * Wires port notifications, timers and buttons to the link and the exchange logic, then starts
 * them in Load.
 */
#include "exchange/EncoderTool.h"

namespace corvanta {

EncoderTool::EncoderTool(SerialPort& port, FormControls& controls)
    : port_(port),
      link_(module_, port, controls), codec_(module_, controls), exchange_(module_, controls, link_, codec_)
{
    // The exchange is built from the link, so the link can learn its listener only once both
    // exist.
    link_.SetListener(&exchange_);
    port.SetHandlers([this] { link_.OnReceived(); }, [this] { link_.OnPortFailed(); });
    controls.Timer1.SetHandler([this] { link_.OnFrameEnd(); });
    controls.Timer2.SetHandler([this] { exchange_.OnTick(); });
    controls.Timer3.SetHandler([this] { exchange_.OnLoadTimeout(); });
    controls.Command1.SetClickHandler([this] { link_.TogglePort(); });
    controls.Command2.SetClickHandler([this] { exchange_.OnReadClick(); });
    controls.Command3.SetClickHandler([this] { exchange_.OnSaveClick(); });
    controls.Command4.SetClickHandler([this] { exchange_.OnPresetClick(); });
}

EncoderTool::~EncoderTool()
{
    port_.SetHandlers({}, {});
}

void EncoderTool::Load()
{
    // Start sets the closed state, so it comes before the link works with the ports.
    module_.BuildRequestFrames();
    exchange_.Start();
    link_.ProbePorts();
}

}  // namespace corvanta
