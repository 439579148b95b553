#include "tools/cli/EncoderLine.h"

#include <QByteArray>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include "serial/PortMapping.h"

namespace corvanta::cli {

namespace {

// The stop signals reach the event loop through a pipe: a handler may only write.
int gSignalPipe[2] = {-1, -1};

void OnStopSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
}

std::string Hex(std::span<const std::uint8_t> bytes)
{
    const QByteArray raw(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    return raw.toHex(' ').toUpper().toStdString();
}

std::string ExceptionText(std::uint8_t code)
{
    switch (code) {
    case 1: return "illegal function";
    case 2: return "illegal data address";
    case 3: return "illegal data value";
    case 4: return "device failure";
    default: return "code " + std::to_string(code);
    }
}

bool IsDevicePath(const std::string& port)
{
    return !port.empty() && port.front() == '/';
}

// A device path is opened as port 1 of a mapping that knows only it; COMn
// maps as in the window.
PortMapper MapperFor(const std::string& port)
{
    if (IsDevicePath(port)) {
        return [port](std::int16_t number) { return number == 1 ? port : std::string{}; };
    }
    return DefaultDeviceForPort;
}

}  // namespace

struct EncoderLine::Wait {
    // Looks at each answer; Finish ends the wait.
    std::function<void(Wait&, Exchange&)> take;
    QEventLoop loop;
    std::optional<Exchange> result;

    void Finish(Exchange exchange)
    {
        if (!result) {
            result = std::move(exchange);
            loop.quit();
        }
    }
    void Fail(ExitCode code, std::string message) { Finish({Failure{code, std::move(message)}, {}, {}}); }
};

EncoderLine::EncoderLine(LineOptions options)
    : options_(std::move(options)),
      port_(std::make_unique<QtSerialPort>(MapperFor(options_.port))),
      link_(module_, *port_, controls_.controls)
{
    clock_.start();
    module_.BuildRequestFrames();
    link_.SetListener(this);
    port_->SetHandlers([this] { link_.OnReceived(); }, [this] { link_.OnPortFailed(); });
    controls_.Timer1.SetHandler([this] { OnFrameEnd(); });

    if (gSignalPipe[0] < 0 && ::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
    }
    if (gSignalPipe[0] >= 0) {
        signalNotifier_ = std::make_unique<QSocketNotifier>(gSignalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier_.get(), &QSocketNotifier::activated, signalNotifier_.get(), [this] {
            char byte = 0;
            while (::read(gSignalPipe[0], &byte, 1) == 1) {
            }
            interrupted_ = true;
            if (wait_ != nullptr) {
                wait_->Fail(ExitCode::Interrupted, "interrupted");
            }
        });
    }
}

EncoderLine::~EncoderLine()
{
    controls_.Timer2.Stop();
    if (open_) {
        open_ = false;
        link_.TogglePort();
    }
    port_->SetHandlers({}, {});
}

std::vector<std::pair<std::string, std::string>> EncoderLine::ProbePorts()
{
    link_.ProbePorts();
    std::vector<std::pair<std::string, std::string>> ports;
    for (const std::string& entry : controls_.Combo1.items()) {
        // Entries are "COM" and the number, as the window lists them.
        const int number = std::stoi(entry.substr(3));
        ports.emplace_back(entry, DefaultDeviceForPort(static_cast<std::int16_t>(number)));
    }
    return ports;
}

std::string EncoderLine::PortName() const
{
    return IsDevicePath(options_.port) ? "COM1" : options_.port;
}

std::string EncoderLine::DeviceName() const
{
    if (IsDevicePath(options_.port)) {
        return options_.port;
    }
    bool ok = false;
    const int number = QString::fromStdString(options_.port.substr(3)).toInt(&ok);
    return ok && number <= 32767 ? DefaultDeviceForPort(static_cast<std::int16_t>(number)) : std::string{};
}

Failure EncoderLine::PortFailure() const
{
    const std::string device = DeviceName();
    if (device.empty()) {
        return {ExitCode::Port, "no such port " + options_.port + " (串口错误)"};
    }
    const std::string name = IsDevicePath(options_.port) ? device : options_.port + " (" + device + ")";
    if (!QFileInfo::exists(QString::fromStdString(device))) {
        return {ExitCode::Port, "cannot open " + name + ": no such device (串口错误)"};
    }
    if (::access(device.c_str(), R_OK | W_OK) != 0) {
        return {ExitCode::Port, "cannot open " + name + ": permission denied; is the user in the dialout group? (串口错误)"};
    }
    return {ExitCode::Port, "cannot open " + name + ": held by another program, or not a serial port (串口错误)"};
}

std::optional<Failure> EncoderLine::Open()
{
    controls_.Combo1.SetText(PortName());
    link_.TogglePort();
    if (!port_->IsOpen()) {
        return PortFailure();
    }
    open_ = true;
    return std::nullopt;
}

void EncoderLine::PortClosed()
{
    if (!open_) {
        return;  // closed by this program
    }
    open_ = false;
    if (wait_ != nullptr) {
        wait_->Fail(ExitCode::Port, "the port failed: the line is gone (串口错误)");
    }
}

void EncoderLine::Trace(const char* direction, std::span<const std::uint8_t> bytes, const char* note)
{
    if (!options_.trace) {
        return;
    }
    std::fprintf(stderr, "%8lld ms %s %s%s%s\n", static_cast<long long>(clock_.elapsed()), direction, Hex(bytes).c_str(),
                 note != nullptr ? "  " : "", note != nullptr ? note : "");
}

void EncoderLine::Send(std::span<const std::uint8_t> frame)
{
    Trace(">", frame);
    link_.SendFrame(frame);  // a failure closes the port, and PortClosed reports it
}

void EncoderLine::OnFrameEnd()
{
    const int count = module_.ReceiveCount;
    const std::vector<std::uint8_t> bytes(module_.ReceiveBuffer.begin(),
                                          module_.ReceiveBuffer.begin() + std::min(count, kReceiveBufferSize));
    accepted_ = false;
    link_.OnFrameEnd();
    if (count > 0 && !accepted_) {
        ++dropped_;
        Trace("<", bytes, count < 5 ? "(dropped: too short)" : count >= kReceiveBufferSize ? "(dropped: too long)"
                                                                                          : "(dropped: CRC)");
    }
}

void EncoderLine::FrameAccepted()
{
    accepted_ = true;
    const std::span<const std::uint8_t> frame =
        std::span(module_.ReceiveBuffer).first(static_cast<std::size_t>(module_.ReceiveCount));
    Trace("<", frame);
    if (wait_ == nullptr) {
        return;
    }
    Exchange answer;
    if (IsExceptionAnswer(frame)) {
        const std::uint8_t code = frame.size() > 2 ? frame[2] : 0;
        answer.failure = Failure{ExitCode::Refused, "the device refused the request: " + ExceptionText(code) +
                                                        " (exception answer " + Hex(frame) + ")"};
    } else {
        answer.kind = DecodeAnswer(frame, [&answer](const Parameter& parameter, std::uint32_t value) {
            answer.values[parameter.firstRegister] = value;
            return true;
        });
        if (answer.kind == ResponseKind::Failed) {
            answer.failure = Failure{ExitCode::OutOfRange,
                                     "the answer holds a value out of range (数据超范围溢出): " + Hex(frame)};
        }
    }
    wait_->take(*wait_, answer);
}

void EncoderLine::RunUntilDone()
{
    if (interrupted_) {
        wait_->Fail(ExitCode::Interrupted, "interrupted");
    }
    if (!open_) {
        wait_->Fail(ExitCode::Port, "the port is not open (串口错误)");
    }
    if (!wait_->result) {
        wait_->loop.exec();
    }
}

void EncoderLine::Poll(Wait& wait, const Handler& tick)
{
    controls_.Timer2.SetHandler(tick);
    wait_ = &wait;
    if (open_ && !interrupted_) {
        tick();
        controls_.Timer2.Start();
    }
    RunUntilDone();
    wait_ = nullptr;
    controls_.Timer2.Stop();
    controls_.Timer2.SetHandler({});
}

Exchange EncoderLine::Transact(std::span<const std::uint8_t> frame, ResponseKind wanted, const char* what)
{
    Wait wait;
    wait.take = [wanted](Wait& w, Exchange& answer) {
        if (answer.failure || answer.kind == wanted) {
            w.Finish(std::move(answer));
        }
    };
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, &timeout, [&] {
        std::string message = "no answer to the " + std::string(what) + " within " +
                              std::to_string(options_.timeout.count()) + " ms";
        if (dropped_ > 0) {
            message += " (" + std::to_string(dropped_) + " frame(s) failed the length or CRC check)";
        }
        wait.Fail(ExitCode::NoAnswer, message);
    });
    wait_ = &wait;
    dropped_ = 0;
    if (open_) {
        Send(frame);
        timeout.start(options_.timeout);
    }
    RunUntilDone();
    wait_ = nullptr;
    Exchange result = std::move(*wait.result);
    if (result.failure && result.failure->code == ExitCode::Interrupted) {
        result.failure->message = "interrupted while waiting for the answer to the " + std::string(what);
    }
    return result;
}

Exchange EncoderLine::ReadConfiguration()
{
    return Transact(module_.ReadConfigRequest, ResponseKind::Configuration, "configuration read");
}

Exchange EncoderLine::ReadPosition()
{
    return Transact(module_.ReadPositionRequest, ResponseKind::Position, "position read");
}

Exchange EncoderLine::Save(const Values& values)
{
    const auto source = [&values](const Parameter& parameter) -> std::optional<std::int64_t> {
        const auto found = values.find(parameter.firstRegister);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    if (const Parameter* failed = EncodeSaveFrame(module_.WriteConfigFrame, source)) {
        return {Failure{ExitCode::InvalidInput, "no valid value for " + std::string(failed->key)}, {}, {}};
    }
    return Transact(module_.WriteConfigFrame, ResponseKind::Acknowledgement, "save");
}

Exchange EncoderLine::Preset(std::int64_t value)
{
    if (EncodePresetFrame(module_.PresetFrame, [value](const Parameter&) { return value; }) != nullptr) {
        return {Failure{ExitCode::InvalidInput, "no valid preset value"}, {}, {}};
    }
    return Transact(module_.PresetFrame, ResponseKind::Acknowledgement, "preset");
}

std::optional<Failure> EncoderLine::Watch(const std::function<bool(std::int64_t position)>& onPosition)
{
    Wait wait;
    bool unanswered = false;
    QElapsedTimer pendingSince;
    wait.take = [&](Wait& w, Exchange& answer) {
        if (answer.failure) {
            w.Finish(std::move(answer));
        } else if (answer.kind == ResponseKind::Position) {
            unanswered = false;
            if (!onPosition(answer.values.at(ParameterAt(21).firstRegister))) {
                w.Finish({});
            }
        }
    };
    // As the window's tick: one poll every 200 ms, nothing waits for its answer.
    const auto tick = [&] {
        if (unanswered && pendingSince.elapsed() >= options_.timeout.count()) {
            wait.Fail(ExitCode::NoAnswer, "no answer to the position read within " +
                                              std::to_string(options_.timeout.count()) + " ms");
            return;
        }
        if (!unanswered) {
            unanswered = true;
            pendingSince.start();
        }
        Send(module_.ReadPositionRequest);
    };
    Poll(wait, tick);
    return wait.result->failure;
}

Exchange EncoderLine::WaitForUnit()
{
    Wait wait;
    wait.take = [](Wait& w, Exchange& answer) {
        if (answer.failure || answer.kind == ResponseKind::Configuration) {
            w.Finish(std::move(answer));
        }
    };
    const auto tick = [this] { Send(module_.ReadConfigRequest); };
    Poll(wait, tick);
    return std::move(*wait.result);
}

std::optional<Failure> EncoderLine::WaitUntilGone(std::chrono::milliseconds silence)
{
    Wait wait;
    QElapsedTimer sinceHeard;
    sinceHeard.start();
    // Any answer at all, even a refusal, says the unit is still there.
    wait.take = [&sinceHeard](Wait&, Exchange&) { sinceHeard.restart(); };
    const auto tick = [&] {
        if (sinceHeard.elapsed() >= silence.count()) {
            wait.Finish({});
            return;
        }
        Send(module_.ReadPositionRequest);
    };
    Poll(wait, tick);
    return wait.result->failure;
}

}  // namespace corvanta::cli
