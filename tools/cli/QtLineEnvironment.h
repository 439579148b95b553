#pragma once
// The program's lines: the platform's port layer or a TCP connection to a
// serial server, Qt's precise timers and its event loop.

#include <QElapsedTimer>
#include <QObject>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/Task.h"

namespace corvanta::cli {

class QtLineEnvironment final : public LineEnvironment {
public:
    QtLineEnvironment();
    std::unique_ptr<SerialPort> MakePort(const LineOptions& options) override;
    std::unique_ptr<Timer> MakeTimer(std::chrono::milliseconds interval) override;
    std::chrono::microseconds Now() override;
    void Post(std::function<void()> fn) override;

private:
    QObject context_;
    QElapsedTimer clock_;
};

// Runs flow to its end on the application's event loop, with the stop
// signals stopping its lines, and returns its exit code.
ExitCode RunFlow(const std::function<Task<ExitCode>(LineEnvironment&)>& flow);

}  // namespace corvanta::cli
