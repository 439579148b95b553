#include "tools/cli/QtLineEnvironment.h"

#include <QCoreApplication>
#include <QMetaObject>

#include "serial/PlatformPort.h"
#include "serial/QtTimer.h"
#include "serial/StopSignals.h"
#include "serial/TcpAddress.h"
#include "tools/cli/Modules.h"
#include "tools/cli/Output.h"
#include "tools/cli/TcpPortModule.h"

namespace corvanta::cli {

namespace {

// The TCP ports' factory, from the module loaded on the first call; nullptr,
// with why, when there is none.
TcpPortFactory TcpPorts(std::string& why)
{
    static TcpPortFactory factory = nullptr;
    static std::string failure;
    if (factory == nullptr && failure.empty()) {
        factory = reinterpret_cast<TcpPortFactory>(ResolveInModule(CORVANTA_TCP_MODULE, kTcpPortFactoryName, failure));
    }
    why = failure;
    return factory;
}

// Stands for a TCP port when the module is missing: every opening fails.
class NoPort final : public SerialPort {
public:
    PortError Probe(const std::string&) override { return PortError::Failed; }
    PortError Open(const std::string&, const LineSettings&) override { return PortError::Failed; }
    bool Close() override { return true; }
    bool IsOpen() const override { return false; }
    void DiscardInput() override {}
    void DiscardOutput() override {}
    PortError Write(std::span<const std::uint8_t>) override { return PortError::LineGone; }
    std::vector<std::uint8_t> ReadAll() override { return {}; }
    void SetEvents(PortEvents*) override {}
};

}  // namespace

QtLineEnvironment::QtLineEnvironment()
{
    clock_.start();
}

std::unique_ptr<SerialPort> QtLineEnvironment::MakePort(const LineOptions& options)
{
    // A gateway's connection is a TCP stream too; its framing is the line's.
    if (IsTcpPort(options.port) || IsGatewayPort(options.port)) {
        std::string why;
        if (const TcpPortFactory factory = TcpPorts(why)) {
            return std::unique_ptr<SerialPort>(factory(ConnectTimeout(options).count()));
        }
        static bool told = false;
        if (!told) {
            told = true;
            Note(std::string(IsTcpPort(options.port) ? kTcpPortPrefix : kGatewayPortPrefix) +
                 " ports cannot be used: " + why);
        }
        return std::make_unique<NoPort>();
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
