#include "serial/SerialLink.h"

namespace corvanta {

SerialLink::SerialLink(Module1& module, SerialPort& port, FormControls& controls)
    : module_(module), port_(port), controls_(controls)
{
}

void SerialLink::SetListener(LinkListener* listener)
{
    listener_ = listener;
}

void SerialLink::ProbePorts() {}
void SerialLink::TogglePort() {}
bool SerialLink::SendFrame(std::span<const std::uint8_t>) { return false; }
void SerialLink::OnReceived() {}
void SerialLink::OnFrameEnd() {}
void SerialLink::OnPortFailed() {}

}  // namespace corvanta
