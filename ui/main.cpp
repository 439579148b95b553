// corvanta: configures one rotary encoder over RS-485. No options, no files.

#include "serial/PortMapping.h"
#include "serial/QtSerialPort.h"
#include "ui/Application.h"
#include "ui/Form1.h"

int main(int argc, char** argv)
{
    corvanta::ToolApplication app(argc, argv);

    corvanta::QtSerialPort port(corvanta::DefaultDeviceForPort);
    corvanta::Form1 form(port);
    // The probe runs before the window is shown.
    form.Load();
    form.show();
    return app.Exec();
}
