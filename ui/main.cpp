// corvanta: configures one rotary encoder over RS-485. No options, no files.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT close it, the port released, with the
// exit code 128 + the signal.

#include <QApplication>

#include "serial/PortMapping.h"
#include "serial/PlatformPort.h"
#include "ui/Application.h"
#include "ui/Form1.h"

#if defined(__unix__)
#include "serial/DeviceMarks.h"
#include "serial/StopSignals.h"
#endif

int main(int argc, char** argv)
{
#if defined(__unix__)
    // For the probe below, read while the window is built.
    corvanta::PrefetchFlocks();
#endif
    corvanta::ToolApplication app(argc, argv);

#if defined(__unix__)
    // A stop signal closes the windows as the operator would, message boxes
    // too, and the port goes with them, released as on any close.
    const corvanta::StopSignals stop([](int signal) {
        QCoreApplication::exit(corvanta::StopSignals::ExitCode(signal));
        QApplication::closeAllWindows();
    });
#endif

    corvanta::PlatformSerialPort port;
    corvanta::Form1 form(port);
    // The probe runs before the window is shown.
    form.Load();
    form.show();
    return app.Exec();
}
