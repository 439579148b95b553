// corvanta-demo: the tool's window with COM1 served by a simulated encoder on
// a pseudo-terminal, so the tool can be tried without hardware. Every other
// port number maps as in the real tool. It opens COM1 once shown, so a new
// user sees the configuration load and the position turn straight away.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <string>

#include "serial/PortMapping.h"
#include "serial/QtSerialPort.h"
#include "tools/encoder-sim/SimulatedLine.h"
#include "ui/Application.h"
#include "ui/Form1.h"

int main(int argc, char** argv)
{
    corvanta::ToolApplication app(argc, argv);

    corvanta::sim::SimulatedLine line;
    const std::string simulated = line.OpenPty();
    line.Start();
    std::fprintf(stderr, "simulated encoder on %s, shown as COM1\n", simulated.c_str());

    corvanta::QtSerialPort port;
    corvanta::Form1 form(port, [&simulated](std::int16_t number) {
        return number == 1 ? simulated : corvanta::DefaultDeviceForPort(number);
    });
    form.Load();
    form.show();
    QTimer::singleShot(0, &form, [&form, &port] {
        if (auto* open = form.findChild<QPushButton*>("Command1"); open != nullptr && !port.IsOpen()) {
            open->click();
        }
    });
    return app.Exec();
}
