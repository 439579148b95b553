// corvanta: configures one rotary encoder over RS-485. No options, no files.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT close it, the port released, with the
// exit code 128 + the signal.

#include <QApplication>

#include "serial/PortMapping.h"
#include "serial/PlatformPort.h"
#include "ui/Application.h"
#include "ui/Form1.h"

#if !defined(_WIN32)
#include "serial/DeviceMarks.h"
#endif

int main(int argc, char** argv)
{
#if !defined(_WIN32)
    // For the probe below, read while the window is built.
    corvanta::PrefetchFlocks();
#endif
    corvanta::ToolApplication app(argc, argv);

    corvanta::PlatformSerialPort port;
    corvanta::Form1 form(port);
    // The probe runs before the window is shown.
    form.Load();
    form.show();
    return app.Exec();
}
