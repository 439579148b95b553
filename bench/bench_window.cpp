// corvanta-bench-window: the tool's window with COM1 on a given device, that
// clicks "打开串口" itself once it is up and quits after a given time of
// polling. Started by corvanta-bench-processes, which owns the simulated
// encoder and measures this process from outside (wait4).
//
//   corvanta-bench-window DEVICE SECONDS
//
// Prints "@ cpu_at_click_s N" (this process's CPU time up to the click),
// "@ cpu_at_start_s N" (up to the end of the load) and "@ cpu_at_end_s N"
// (SECONDS of polling later, when it quits), so the start-up, the load and
// the exit can be told apart from the polling.

#include <QApplication>
#include <QPushButton>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bench/CountedSpan.h"
#include "bench/Measure.h"
#include "serial/QtSerialPort.h"
#include "ui/Form1.h"

namespace {

// A modal box would hold the event loop; the parent sees the failure in the
// simulator's counters instead.
class ReportingMessageBox : public corvanta::MessageBox {
public:
    void Show(std::string_view text) override
    {
        std::fprintf(stderr, "message box: %.*s\n", static_cast<int>(text.size()), text.data());
    }
};

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvanta-bench-window DEVICE SECONDS\n");
        return 2;
    }
    const std::string device = argv[1];
    const int seconds = std::atoi(argv[2]);

    corvanta::QtSerialPort port;
    ReportingMessageBox messageBox;
    corvanta::Form1 form(port, [&device](std::int16_t n) { return n == 1 ? device : std::string{}; }, &messageBox);
    form.Load();
    form.show();

    auto* command1 = form.findChild<QPushButton*>(QStringLiteral("Command1"));
    if (command1 == nullptr) {
        std::fprintf(stderr, "the window has no Command1\n");
        return 1;
    }
    // Once the window is up, as an operator's click would arrive.
    QTimer::singleShot(corvanta::bench::kPollAfterStartMs, Qt::PreciseTimer, &form, [&] {
        corvanta::bench::Figure("cpu_at_click_s", corvanta::bench::CpuSeconds());
        command1->click();
        corvanta::bench::CountPolling(&form, seconds);
    });
    return app.exec();
}
