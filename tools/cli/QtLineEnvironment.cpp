#include "tools/cli/QtLineEnvironment.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "serial/PlatformPort.h"
#include "serial/QtTimer.h"
#include "serial/StopSignals.h"
#include "serial/TcpSerialPort.h"

namespace corvanta::cli {

QtLineEnvironment::QtLineEnvironment()
{
    clock_.start();
}

std::unique_ptr<SerialPort> QtLineEnvironment::MakePort(const LineOptions& options)
{
    if (IsTcpPort(options.port) || IsGatewayPort(options.port)) {
        return std::make_unique<TcpSerialPort>(ConnectTimeout(options));
    }
    return std::make_unique<PlatformSerialPort>();
}

std::unique_ptr<Timer> QtLineEnvironment::MakeTimer(std::chrono::milliseconds interval)
{
    return std::make_unique<QtTimer>(interval);
}

std::chrono::microseconds QtLineEnvironment::Now()
{
    return std::chrono::microseconds(clock_.nsecsElapsed() / 1000);
}

void QtLineEnvironment::Post(std::function<void()> fn)
{
    QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection);
}

ExitCode RunFlow(const std::function<Task<ExitCode>(LineEnvironment&)>& flow)
{
    QtLineEnvironment environment;
    StopSignals stopSignals([&environment](int signal) { environment.StopAll(signal); });
    std::optional<ExitCode> code;
    Spawn<ExitCode>(flow(environment), [&code](ExitCode result) {
        code = result;
        QCoreApplication::exit();
    });
    if (!code) {
        QCoreApplication::exec();
    }
    return code.value_or(ExitCode::Internal);
}

}  // namespace corvanta::cli
