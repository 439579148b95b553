#include "tools/cli/EncoderLine.h"

#include <QByteArray>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "serial/PortMapping.h"
#if !defined(_WIN32)
#include "serial/DeviceMarks.h"
#endif

namespace corvanta::cli {

namespace {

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

// A serial server across a network may take longer to connect than an answer takes.
constexpr std::chrono::milliseconds kConnectTimeout{3000};

std::unique_ptr<SerialPort> MakePort(const LineOptions& options)
{
    if (IsTcpPort(options.port)) {
        return std::make_unique<TcpSerialPort>(std::max(kConnectTimeout, options.timeout));
    }
    return std::make_unique<PlatformSerialPort>();
}

// Why a port could not be had, in a user's words.
std::string ReasonText(PortError error)
{
    switch (error) {
    case PortError::None: return "no error";
    case PortError::NoSuchPort: return "no such port";
    case PortError::NoSuchDevice: return "no such device";
    case PortError::HeldByLockFile: return "held by another program (its lock file)";
    case PortError::HeldByOddLockFile: return "held by another program (a lock file that cannot be read as one)";
    case PortError::HeldByFlock: return "held by another program (flock)";
    case PortError::HeldExclusive: return "held by another program (exclusive use)";
#if defined(_WIN32)
    case PortError::AccessDenied: return "permission denied";
#else
    case PortError::AccessDenied: return "permission denied; is the user in the dialout group?";
#endif
    case PortError::NotSerialPort: return "not a serial port";
    case PortError::SettingsRefused: return "the device refused the line settings";
    case PortError::LineGone: return "the line is gone";
    case PortError::Failed: return "the port failed";
    case PortError::ConnectionRefused: return "connection refused (nothing listens on that port)";
    case PortError::HostNotFound: return "host not found";
    case PortError::HostUnreachable: return "host unreachable";
    case PortError::ConnectTimedOut: return "the host did not answer";
    }
    return "the port failed";
}

// The longest answer a request waits for.
constexpr std::size_t kLongestAnswer = ReadAnswerSize(kConfigBlock);

// What an answer begun within the timeout may still take once it has passed:
// a pause such as a chunked adapter makes at its start, the longest answer on
// the line, and the silence after it. Then the exchange is over, whatever the line does.
std::chrono::milliseconds AnswerAllowance(const LineSettings& settings)
{
    return std::chrono::ceil<std::chrono::milliseconds>(kFrameGap + LineTime(settings, kLongestAnswer) +
                                                        RtuSilence(settings));
}

const char* DropText(DropReason reason)
{
    // By DropReason.
    constexpr const char* kTexts[] = {"(dropped: too short)", "(dropped: CRC)", "(dropped: too long)",
                                      "(dropped: echo of the request)"};
    return kTexts[static_cast<std::size_t>(reason)];
}

}  // namespace

bool IsDevicePath(const std::string& port)
{
#if defined(_WIN32)
    return port.rfind("\\\\.\\", 0) == 0;
#else
    return !port.empty() && port.front() == '/';
#endif
}

std::string DeviceOfPort(const std::string& port)
{
    if (IsTcpPort(port)) {
        return port;
    }
    std::string device = port;
    if (!IsDevicePath(port)) {
        // COMn, checked by the command line; a number past 16 bits names no port.
        const long number = std::stol(port.substr(3));
        device = number <= 32767 ? DefaultDeviceForPort(static_cast<std::int16_t>(number)) : std::string();
        if (device.empty()) {
            return port;
        }
    }
#if defined(_WIN32)
    constexpr std::string_view kPrefix = "\\\\.\\";
    if (device.starts_with(kPrefix)) {
        device.erase(0, kPrefix.size());
    }
    std::transform(device.begin(), device.end(), device.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return device;
#else
    return RealDevicePath(device);
#endif
}

struct EncoderLine::Wait {
    // Looks at each answer; Finish ends the wait.
    std::function<void(Wait&, Exchange&)> take;
    // Ends the wait for want of an answer.
    std::function<void()> timeout;
    // The timeout passed while an answer was arriving: its end decides, if
    // it comes within the answer's allowance.
    bool timedOut = false;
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
      settings_(options_.settings),
      port_(MakePort(options_)),
      link_(*port_, frameTimer_),
      frames_(options_.address)
{
    if (options_.stopSignals) {
        stopSignals_.emplace([this](int signal) { OnStop(signal); });
    }
    clock_.start();
    link_.SetListener(this);
    // The answer to the request ends as soon as it is whole.
    link_.SetQuickEnd(&silence_, [this](std::span<const std::uint8_t> bytes) { return CheckAnswer(lastRequest_, bytes); });
    silence_.SetInterval(RtuSilence(settings_));
}

void EncoderLine::OnStop(int signal)
{
    if (!stopped_) {
        stopped_ = StopCode(signal);
    }
    if (wait_ != nullptr) {
        wait_->Fail(*stopped_, "interrupted");
    }
}

void EncoderLine::Stop(int signal)
{
    // Into the line's own thread, where its waits run.
    QMetaObject::invokeMethod(&context_, [this, signal] { OnStop(signal); }, Qt::QueuedConnection);
}

EncoderLine::~EncoderLine()
{
    tick_.Stop();
    if (open_) {
        open_ = false;
        link_.ClosePort();
    }
    link_.SetListener(nullptr);
}

std::vector<std::pair<std::string, std::string>> EncoderLine::ProbePorts()
{
    std::vector<std::pair<std::string, std::string>> ports;
    for (const std::int16_t number : link_.ProbePorts()) {
        // Named as the window lists them.
        ports.emplace_back("COM" + std::to_string(number), link_.DeviceFor(number));
    }
    return ports;
}

Failure EncoderLine::OpenFailure(PortError error) const
{
    if (error == PortError::NoSuchPort) {
        return {ExitCode::Port, "no such port " + options_.port + kPortErrorWords};
    }
    if (IsTcpPort(options_.port)) {
        std::string reason = ReasonText(error);
        if (error == PortError::ConnectTimedOut) {
            reason += " within " + std::to_string(std::max(kConnectTimeout, options_.timeout).count()) + " ms";
        }
        return {ExitCode::Port, "cannot connect to " + options_.port + ": " + reason + kPortErrorWords};
    }
    std::string name = options_.port;
    if (!IsDevicePath(options_.port)) {
        const auto number = static_cast<std::int16_t>(std::stoi(options_.port.substr(3)));
        name += " (" + link_.DeviceFor(number) + ")";
    }
    return {ExitCode::Port, "cannot open " + name + ": " + ReasonText(error) + kPortErrorWords};
}

std::optional<Failure> EncoderLine::Reopen(const LineSettings& settings, std::uint8_t address)
{
    tick_.Stop();
    if (open_) {
        open_ = false;
        link_.ClosePort();
    }
    settings_ = settings;
    frames_ = RequestFrames(address);
    silence_.SetInterval(RtuSilence(settings_));
    return Open();
}

std::optional<Failure> EncoderLine::Open()
{
    PortError error = PortError::NoSuchPort;
    if (IsDevicePath(options_.port) || IsTcpPort(options_.port)) {
        error = link_.OpenDevice(options_.port, settings_);
    } else {
        // COMn, checked by the command line; a number past 16 bits names no port.
        const long number = std::stol(options_.port.substr(3));
        if (number <= 32767) {
            error = link_.OpenPort(static_cast<std::int16_t>(number), settings_);
        }
    }
    if (error != PortError::None) {
        return OpenFailure(error);
    }
    open_ = true;
    return std::nullopt;
}

void EncoderLine::PortFailed(PortError error)
{
    open_ = false;
    if (wait_ != nullptr) {
        const std::string reason = IsTcpPort(options_.port) && error == PortError::LineGone
                                       ? "the connection to " + options_.port + " was closed"
                                       : ReasonText(error);
        wait_->Fail(ExitCode::Port, "the port failed: " + reason + kPortErrorWords);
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
    lastRequest_.assign(frame.begin(), frame.end());
    requestSent_.start();
    link_.SendFrame(frame);  // a failure closes the port, and PortFailed reports it
}

bool EncoderLine::Awaiting() const
{
    return requestSent_.isValid() && requestSent_.elapsed() < options_.timeout.count();
}

void EncoderLine::EndAnswerWait()
{
    requestSent_.invalidate();
    // The answer began within the timeout, but its end was no answer.
    if (wait_ != nullptr && wait_->timedOut) {
        wait_->timeout();
    }
}

void EncoderLine::FrameDropped(DropReason reason, std::span<const std::uint8_t> bytes)
{
    ++dropped_;
    Trace("<", bytes, DropText(reason));
    EndAnswerWait();
}

void EncoderLine::FrameAccepted(std::span<const std::uint8_t> frame)
{
    // One request is out at a time, so only its answer counts.
    if (!AnswersRequest(lastRequest_, frame)) {
        ++unmatched_;
        Trace("<", frame, "(not the answer to the request)");
        EndAnswerWait();
        return;
    }
    Trace("<", frame);
    requestSent_.invalidate();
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
                                     std::string("the answer holds a value out of range") + kOutOfRangeWords +
                                         ": " + Hex(frame)};
        }
    }
    wait_->take(*wait_, answer);
}

void EncoderLine::RunUntilDone()
{
    if (stopped_) {
        wait_->Fail(*stopped_, "interrupted");
    }
    if (!open_) {
        wait_->Fail(ExitCode::Port, std::string("the port is not open") + kPortErrorWords);
    }
    if (!wait_->result) {
        wait_->loop.exec();
    }
}

void EncoderLine::Poll(Wait& wait, const Handler& tick)
{
    tick_.SetHandler(tick);
    wait_ = &wait;
    if (open_ && !stopped_) {
        tick();
        tick_.Start();
    }
    RunUntilDone();
    wait_ = nullptr;
    tick_.Stop();
    tick_.SetHandler({});
}

Exchange EncoderLine::Transact(std::span<const std::uint8_t> frame, ResponseKind wanted, const char* what)
{
    Wait wait;
    wait.take = [wanted](Wait& w, Exchange& answer) {
        if (answer.failure || answer.kind == wanted) {
            w.Finish(std::move(answer));
        }
    };
    wait.timeout = [&] {
        std::string message = "no answer to the " + std::string(what) + " within " +
                              std::to_string(options_.timeout.count()) + " ms";
        if (dropped_ > 0) {
            message += " (" + std::to_string(dropped_) + " frame(s) failed the length or CRC check)";
        }
        if (unmatched_ > 0) {
            message += " (" + std::to_string(unmatched_) + " frame(s) did not answer the request)";
        }
        wait.Fail(ExitCode::NoAnswer, message);
    };
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timeout, &QTimer::timeout, &timeout, [&] {
        if (link_.ReceiveCount() > 0 && !wait.timedOut) {
            wait.timedOut = true;
            timeout.start(AnswerAllowance(settings_));
        } else {
            wait.timeout();
        }
    });
    wait_ = &wait;
    dropped_ = 0;
    unmatched_ = 0;
    const bool sent = open_;
    if (open_) {
        Send(frame);
        timeout.start(options_.timeout);
    }
    RunUntilDone();
    wait_ = nullptr;
    Exchange result = std::move(*wait.result);
    result.sent = sent;
    if (result.failure && IsStop(result.failure->code)) {
        result.failure->message = "interrupted while waiting for the answer to the " + std::string(what);
    }
    return result;
}

Exchange EncoderLine::ReadConfiguration()
{
    return Transact(frames_.ReadConfigRequest, ResponseKind::Configuration, "configuration read");
}

Exchange EncoderLine::ReadPosition()
{
    return Transact(frames_.ReadPositionRequest, ResponseKind::Position, "position read");
}

Exchange EncoderLine::Save(const Values& values)
{
    const auto source = [&values](const Parameter& parameter) -> std::optional<std::int64_t> {
        const auto found = values.find(parameter.firstRegister);
        return found == values.end() ? std::nullopt : std::optional(found->second);
    };
    if (const Parameter* failed = EncodeSaveFrame(frames_.WriteConfigFrame, source)) {
        return {Failure{ExitCode::InvalidInput, "no valid value for " + std::string(failed->key)}, {}, {}};
    }
    return Transact(frames_.WriteConfigFrame, ResponseKind::Acknowledgement, "save");
}

Exchange EncoderLine::Preset(std::int64_t value)
{
    if (EncodePresetFrame(frames_.PresetFrame, [value](const Parameter&) { return value; }) != nullptr) {
        return {Failure{ExitCode::InvalidInput, "no valid preset value"}, {}, {}};
    }
    return Transact(frames_.PresetFrame, ResponseKind::Acknowledgement, "preset");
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
            if (!onPosition(answer.values.at(PositionParameter().firstRegister))) {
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
        if (!Awaiting()) {
            Send(frames_.ReadPositionRequest);
        }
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
    const auto tick = [this] {
        if (!Awaiting()) {
            Send(frames_.ReadConfigRequest);
        }
    };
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
        if (!Awaiting()) {
            Send(frames_.ReadPositionRequest);
        }
    };
    Poll(wait, tick);
    return wait.result->failure;
}

}  // namespace corvanta::cli
