/*
 * Drives one encoder over a serial line, a TCP serial server or a Modbus TCP gateway, as
 * asynchronous steps that end in a value or a Failure. A step's start function puts its callback
 * in work_, of which a line has one at a time. The client's replies come back through
 * ReplyFinished, ExchangeOf turns them into an Exchange, and Finish hands that to the callback.
 * Open or Reopen must succeed before an exchange or a poll can send. LineEnvironment reaches its
 * registered lines to stop them on a signal or to end just their polls and pauses.
 */
#include "tools/cli/EncoderLine.h"

#include <QByteArray>

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cstdio>
#include <string_view>
#include <utility>

#include "exchange/ExchangeControl.h"
#include "exchange/RequestFrames.h"
#include "serial/PortMapping.h"
#include "monitor/BusMonitor.h"
#include "serial/TcpAddress.h"
#include "tools/cli/CaptureFile.h"
#include "tools/cli/Commission.h"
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

// The floor for ConnectTimeout: a short answer wait, fit for a serial line, would give up on a TCP
// connection too early.
constexpr std::chrono::milliseconds kConnectTimeout{3000};

// Why a port could not be had, in a user's words.
std::string ReasonText(PortError error)
{
    // The switch has no default, so a compiler that checks enum switches can point out a PortError
    // added later; the return below it serves a value outside the enum.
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

// What --trace says of a received frame that is no answer.
const char* ReceivedNote(const TappedFrame& frame)
{
    // A damaged frame is named by its damage, whatever its role. A good frame gets a note only
    // when it is not the answer, and nullptr means there is nothing to say.
    switch (frame.status) {
    case FrameStatus::TooShort: return "(dropped: too short)";
    case FrameStatus::BadCrc: return "(dropped: CRC)";
    case FrameStatus::Overflow: return "(dropped: too long)";
    case FrameStatus::BadHeader: return "(dropped: not a Modbus TCP header)";
    case FrameStatus::Good: break;
    }
    return frame.role == FrameRole::Answer ? nullptr : "(not the answer to the request)";
}

// The wait of the port's own kind: a gateway's makes room for its own.
LineOptions WithPortTimeout(LineOptions options)
{
    // The constructor passes the options through here before it makes the answer timer, so later
    // code reads options_.timeout alone and need not ask which kind of port it has.
    if (IsGatewayPort(options.port)) {
        options.timeout = options.gatewayTimeout;
    }
    return options;
}

// Said with every silence through a gateway at unit id 0.
constexpr const char* kBroadcastHint =
    "; many gateways take unit id 0 as a broadcast and pass no answer back: give --address N (the unit's own "
    "address) or run scan";

// The COMn number of a port the command line has checked; a number past 16
// bits names no port.
std::optional<std::int16_t> PortNumber(const std::string& port)
{
    // Any count of digits may be typed: a number past 16 bits names no port.
    std::int16_t number = 0;
    // Skips the three letters of COM, so the name must have at least that many characters. COM12
    // gives 12; COM40000 is past 32767 and gives nothing.
    const char* first = port.data() + 3;
    const char* last = port.data() + port.size();
    const auto [end, error] = std::from_chars(first, last, number);
    // from_chars stops at the first character that is no digit, so the end is checked too: COM3x
    // parses as 3 but leaves the x, and is refused.
    if (error != std::errc{} || end != last) {
        return std::nullopt;
    }
    return number;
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

// Brings the names one device can go by to a single form, so that two ports can be compared as
// strings. It opens nothing, and a name it cannot resolve comes back as it was given.
std::string DeviceOfPort(const std::string& port)
{
    if (IsTcpPort(port)) {
        return port;
    }
    if (IsGatewayPort(port)) {
        const std::optional<std::string> connection = GatewayConnection(port);
        // GatewayConnection gives the connection under the plain TCP prefix; the gateway's own
        // prefix is put back, so a gateway does not compare equal to a serial server at the same
        // host and port.
        return connection ? std::string(kGatewayPortPrefix) + connection->substr(kTcpPortPrefix.size()) : port;
    }
    std::string device = port;
    if (!IsDevicePath(port)) {
        const std::optional<std::int16_t> number = PortNumber(port);
        device = number ? DefaultDeviceForPort(*number) : std::string();
        if (device.empty()) {
            return port;
        }
    }
#if defined(_WIN32)
    constexpr std::string_view kPrefix = "\\\\.\\";
    // The prefix and the letter case do not distinguish devices on Windows, so \\.\com7 and COM7
    // both become COM7.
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

// The longer of the floor and the answer wait: a timeout of 500 ms gives 3000 ms, one of 5000 ms
// gives 5000 ms. OpenFailure quotes the same figure.
std::chrono::milliseconds ConnectTimeout(const LineOptions& options)
{
    return std::max(kConnectTimeout, options.timeout);
}

// The step in progress. It exists from the step's start until Finish takes it away, and kind
// decides how Stop and EndPolls may end it. The request id is set while a reply is awaited, so
// that a reply to something else can be told apart; tick and take are filled for a poll only.
struct EncoderLine::Work {
    enum class Kind : std::uint8_t { Open, Exchange, Poll, Pause };
    Kind kind = Kind::Exchange;
    const char* what = "";  // an exchange's request, for messages
    std::optional<RequestId> request;
    std::function<void(Exchange)> done;
    // A poll: the tick sends, take looks at each reply and may Finish.
    std::function<void()> tick;
    std::function<void(const Reply&, const Exchange&)> take;
};

// Members are initialized in the order the class declares them, not the order written here:
// options_ must come before the port and the timers made from it, and gateway_, the framings and
// the timers before client_. The cast gives both framings one base type, so client_ is handed a
// reference to the member itself and not to a copy.
EncoderLine::EncoderLine(LineOptions options, LineEnvironment& environment)
    : options_(WithPortTimeout(std::move(options))),
      environment_(environment),
      settings_(options_.settings),
      address_(options_.address),
      port_(environment_.MakePort(options_)),
      answerTimer_(environment_.MakeTimer(options_.timeout)),
      gapTimer_(environment_.MakeTimer(kFrameGap)),
      silenceTimer_(environment_.MakeTimer(std::chrono::milliseconds(2))),
      tick_(environment_.MakeTimer(kTickInterval)),
      pause_(environment_.MakeTimer(std::chrono::milliseconds(0))),
      gateway_(IsGatewayPort(options_.port)),
      rtu_(settings_),
      client_(*port_, gateway_ ? static_cast<Framing&>(mbap_) : rtu_, {*answerTimer_, *gapTimer_, *silenceTimer_},
              [this] { return environment_.Now(); })
{
    // A line may be made after a stop or after the polls were ended. It registers for later calls
    // and then catches up on earlier ones, so its first step is refused just as an older line's
    // would be.
    environment_.lines_.push_back(this);
    if (const int signal = environment_.stopSignal_.load(); signal != 0) {
        Stop(signal);
    }
    if (environment_.pollsEnded_) {
        EndPolls(*environment_.pollsEnded_);
    }
    client_.SetEvents(this);
    // The tap is set only when someone reads it. tapStart_ is the zero of the times that --trace
    // prints.
    if (options_.trace || options_.capture) {
        tapStart_ = environment_.Now();
        if (options_.capture) {
            capturePort_ = options_.capture->AddPort(options_.port, tapStart_);
        }
        client_.SetTap([this](const TappedFrame& frame) { Tapped(frame); });
    }
}

// Sees sent and received frames alike and feeds the capture and the trace. The order matters: the
// gap needs the previous frame's time, and decoding an answer needs the previous request, so both
// are read before they are replaced.
void EncoderLine::Tapped(const TappedFrame& frame)
{
    const bool sent = frame.direction == Direction::Sent;
    const std::optional<std::chrono::microseconds> gap =
        lastFrame_ ? std::optional(frame.time - *lastFrame_) : std::nullopt;
    lastFrame_ = frame.time;
    // A gateway's ADU, seen as RTU lays it out (unit id, PDU and a CRC) for the values' names.
    std::vector<std::uint8_t> rtu(frame.bytes.begin(), frame.bytes.end());
    // A frame shorter than the MBAP header has no unit id or PDU to take out, so it keeps its raw
    // bytes.
    if (gateway_ && frame.bytes.size() >= kMbapHeaderSize) {
        rtu = RtuFrame(MbapUnit(frame.bytes), MbapPdu(frame.bytes));
    }
    // The capture gets a gateway's frame as it was on the wire, not the RTU form built above,
    // which serves only the decoder and lastSent_.
    if (options_.capture && gateway_) {
        options_.capture->AddAdu(capturePort_, frame.time, sent, frame.bytes);
    } else if (options_.capture) {
        options_.capture->Add(capturePort_, frame.time, sent, sent, frame.bytes, frame.status == FrameStatus::Good, gap);
    }
    if (options_.trace) {
        // An answer to a register read carries values but no register addresses, so it is decoded
        // together with the request sent last; a request is decoded alone.
        const char* note = sent ? nullptr : ReceivedNote(frame);
        // The values by name beside the hex: a request's, an answer's to the request sent last.
        const monitor::Decoded decoded =
            monitor::Decode(rtu, sent ? std::span<const std::uint8_t>() : std::span<const std::uint8_t>(lastSent_));
        const std::string values = monitor::ValuesText(decoded.values);
        std::fprintf(stderr, "%8lld ms %s %s%s%s%s%s\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(frame.time - tapStart_).count()),
                     sent ? ">" : "<", Hex(frame.bytes).c_str(), note != nullptr ? "  " : "", note != nullptr ? note : "",
                     values.empty() ? "" : "  ", values.c_str());
    }
    // Only a sent frame replaces lastSent_, so several frames received after one request are all
    // decoded against that request.
    if (sent) {
        lastSent_ = std::move(rtu);
    }
}

// The line leaves the environment's list first, so StopAll and EndPollsAll cannot reach it any
// more. The environment must outlive the line, since the list is still used here. Finish is not
// called here: a step still in progress is dropped with work_.
EncoderLine::~EncoderLine()
{
    std::erase(environment_.lines_, this);
    tick_->Stop();
    pause_->Stop();
    ClosePort();
    client_.SetEvents(nullptr);
}

void LineEnvironment::StopAll(int signal)
{
    int none = 0;
    // The exchange succeeds only while the stored signal is 0, so the first signal is kept: after
    // SIGINT a later SIGTERM does not change what a new line is told. The lines are told again all
    // the same, and each keeps its own first code.
    stopSignal_.compare_exchange_strong(none, signal);
    // A line's step ends now, and its flow goes on only on a later turn.
    for (EncoderLine* line : std::vector(lines_)) {
        line->Stop(signal);
    }
}

void LineEnvironment::EndPollsAll(const Failure& failure)
{
    // The first failure stays, and lines made later take it from here.
    if (!pollsEnded_) {
        pollsEnded_ = failure;
    }
    // Ending a poll runs its callback, which may add or remove lines; walking a copy keeps the
    // loop's iterators valid when lines_ changes.
    for (EncoderLine* line : std::vector(lines_)) {
        line->EndPolls(failure);
    }
}

bool EncoderLine::SetsLineSettings() const
{
    return !OverNetwork();
}

bool EncoderLine::OverNetwork() const
{
    return IsTcpPort(options_.port) || gateway_;
}

// A name that leads to no device is reported first, for networked and local ports alike. Otherwise
// a networked port gets connection wording, and a COM name is shown with the device behind it, so
// that the user can check that path.
Failure EncoderLine::OpenFailure(PortError error) const
{
    if (error == PortError::NoSuchPort) {
        return {ExitCode::Port, "no such port " + options_.port + kPortErrorWords};
    }
    if (OverNetwork()) {
        std::string reason = ReasonText(error);
        if (error == PortError::ConnectTimedOut) {
            reason += " within " + std::to_string(ConnectTimeout(options_).count()) + " ms";
        }
        return {ExitCode::Port, "cannot connect to " + options_.port + ": " + reason + kPortErrorWords};
    }
    std::string name = options_.port;
    if (!IsDevicePath(options_.port)) {
        name += " (" + DefaultDeviceForPort(PortNumber(options_.port).value_or(0)) + ")";
    }
    return {ExitCode::Port, "cannot open " + name + ": " + ReasonText(error) + kPortErrorWords};
}

Step<std::optional<Failure>> EncoderLine::Open()
{
    return MakeStep<std::optional<Failure>>(
        [this](std::function<void(std::optional<Failure>)> done) { StartOpening(std::move(done)); });
}

// The new settings and address are captured by value, because the step may start after the
// caller's own are gone. The port is closed before they change, so the old connection is never
// used with the new settings. options_ keeps the values first given.
Step<std::optional<Failure>> EncoderLine::Reopen(const LineSettings& settings, std::uint8_t address)
{
    return MakeStep<std::optional<Failure>>(
        [this, settings, address](std::function<void(std::optional<Failure>)> done) {
            ClosePort();
            settings_ = settings;
            address_ = address;
            StartOpening(std::move(done));
        });
}

void EncoderLine::StartOpening(std::function<void(std::optional<Failure>)> done)
{
    std::string device = options_.port;
    if (gateway_) {
        // The same TCP stream as to a serial server; the framing is the line's.
        device = GatewayConnection(options_.port).value_or(std::string());
    } else if (!IsDevicePath(options_.port) && !IsTcpPort(options_.port)) {
        const std::optional<std::int16_t> number = PortNumber(options_.port);
        device = number ? DefaultDeviceForPort(*number) : std::string();
    }
    // Reported straight to the callback: no Work exists yet, so there is nothing for Finish to
    // end.
    if (device.empty()) {
        done(OpenFailure(PortError::NoSuchPort));
        return;
    }
    // The Work must be in place before StartOpen, since Opened drops a result that finds no
    // opening. A port that reports within the call has already ended the step on return, which is
    // why Opening() is asked again below.
    work_ = std::make_unique<Work>();
    work_->kind = Work::Kind::Open;
    work_->done = [done = std::move(done)](Exchange exchange) { done(std::move(exchange.failure)); };
    port_->StartOpen(device, settings_, [this](PortError error) { Opened(error); });
    // A connection begun after a stop is not waited for.
    if (stopped_ && Opening()) {
        EndOpening();
    }
}

void EncoderLine::Opened(PortError error)
{
    // A result that arrives after the opening was interrupted or abandoned finds other work or
    // none, and must not mark the port open.
    if (!Opening()) {
        return;
    }
    if (error != PortError::None) {
        Finish({OpenFailure(error), {}, {}});
        return;
    }
    // The RTU framing gets the settings now in force, which Reopen may have changed. open_ is set
    // before Finish, so a step begun from the callback finds the port open.
    rtu_.SetSettings(settings_);
    open_ = true;
    Finish({});
}

bool EncoderLine::Opening() const
{
    return work_ && work_->kind == Work::Kind::Open;
}

// Call it only while Opening(). The port is closed first, so the attempt is no longer running when
// the callback learns of the interrupt.
void EncoderLine::EndOpening()
{
    port_->Close();
    const std::string doing = OverNetwork() ? "connecting to " : "opening ";
    Finish({Failure{stopped_.value_or(ExitCode::Interrupted), "interrupted while " + doing + options_.port}, {}, {}});
}

// Closes the port but does not end the step: a caller with one in progress must still call Finish,
// as PortFailed does.
void EncoderLine::ClosePort()
{
    // An opening in progress is abandoned.
    if (open_ || Opening()) {
        open_ = false;
        port_->Close();
    }
}

template <typename T>
Step<T> EncoderLine::MakeStep(std::function<void(std::function<void(T)>)> start)
{
    // The posting function captures the environment and not this, so it does not depend on the
    // line being alive.
    LineEnvironment& environment = environment_;
    return Step<T>([&environment](std::function<void()> fn) { environment.Post(std::move(fn)); }, std::move(start));
}

bool EncoderLine::SendRequest(std::span<const std::uint8_t> pdu)
{
    // The id goes into the Work so that ReplyFinished can match the reply. When the client takes
    // no request the id is empty: Transact fails on that at once, while a poll simply tries again
    // at a later tick.
    const std::optional<RequestId> id = client_.Send(address_, pdu, options_.timeout);
    if (work_) {
        work_->request = id;
    }
    return id.has_value();
}

std::string EncoderLine::PortFailureText(PortError error) const
{
    const std::string reason = OverNetwork() && error == PortError::LineGone
                                   ? "the connection to " + options_.port + " was closed"
                                   : ReasonText(error);
    return "the port failed: " + reason + kPortErrorWords;
}

// Turns a client's reply into values or a failure with its exit code. It reads the request's name
// from work_, so it must run before Finish takes that away.
Exchange EncoderLine::ExchangeOf(const Reply& reply) const
{
    Exchange exchange;
    exchange.sent = reply.sent;
    const std::string what = work_ ? work_->what : "";
    switch (reply.result) {
    case ReplyResult::Answer:
        // The values are keyed by each parameter's first register, the same key that Save and
        // Watch look them up by.
        exchange.kind = DecodeAnswerPdu(reply.pdu, [&exchange](const Parameter& parameter, std::uint32_t value) {
            exchange.values[parameter.firstRegister] = value;
            return true;
        });
        if (exchange.kind == ResponseKind::Failed) {
            exchange.failure = Failure{ExitCode::OutOfRange, std::string("the answer holds a value out of range") +
                                                                 kOutOfRangeWords + ": " + Hex(reply.frame)};
        }
        break;
    case ReplyResult::Exception:
        // A gateway reports a silent unit as an exception. This is asked first, so such a reply
        // ends as NoAnswer and not as a refusal by the device.
        exchange.failure = GatewaySilence(reply);
        if (exchange.failure) {
            break;
        }
        exchange.failure = Failure{ExitCode::Refused, "the device refused the request: " +
                                                          ExceptionText(ExceptionCode(reply.pdu).value_or(0)) +
                                                          " (exception answer " + Hex(reply.frame) + ")"};
        break;
    case ReplyResult::NoAnswer: {
        std::string message =
            "no answer to the " + what + " within " + std::to_string(options_.timeout.count()) + " ms";
        if (reply.dropped > 0) {
            message += " (" + std::to_string(reply.dropped) + " frame(s) failed the length or CRC check)";
        }
        if (reply.unmatched > 0) {
            message += " (" + std::to_string(reply.unmatched) + " frame(s) did not answer the request)";
        }
        exchange.failure = NoAnswerFailure(message);
        break;
    }
    case ReplyResult::PortFailed: exchange.failure = Failure{ExitCode::Port, PortFailureText(reply.error)}; break;
    case ReplyResult::Cancelled:
        // Stop sets stopped_ before it cancels, so the code of the signal is found here;
        // Interrupted covers a cancel without a stop.
        exchange.failure = Failure{stopped_.value_or(ExitCode::Interrupted),
                                   "interrupted while waiting for the answer to the " + what};
        break;
    }
    return exchange;
}

// Picks out the two exceptions by which a gateway speaks for itself. Code 0x0B from unit 5 becomes
// a NoAnswer failure that names unit 5; code 0x02 gives nothing, and ExchangeOf reports it as the
// device's refusal.
std::optional<Failure> EncoderLine::GatewaySilence(const Reply& reply) const
{
    if (!gateway_ || reply.result != ReplyResult::Exception) {
        return std::nullopt;
    }
    const std::string gateway = "the gateway " + options_.port;
    const std::string unit = "unit " + std::to_string(address_);
    switch (ExceptionCode(reply.pdu).value_or(0)) {
    case kGatewayTargetFailedToRespond:
        return NoAnswerFailure(gateway + " got no answer from " + unit +
                               " (exception 0x0B, gateway target device failed to respond)");
    case kGatewayPathUnavailable:
        return NoAnswerFailure(gateway + " has no path to " + unit + " (exception 0x0A, gateway path unavailable)");
    default: return std::nullopt;
    }
}

// Makes the client's own timeout and a gateway's report of silence count alike, so that polls ride
// out both.
bool EncoderLine::Silent(const Reply& reply) const
{
    return reply.result == ReplyResult::NoAnswer || GatewaySilence(reply).has_value();
}

Failure EncoderLine::NoAnswerFailure(std::string message) const
{
    if (gateway_ && address_ == 0) {
        message += kBroadcastHint;
    }
    return {ExitCode::NoAnswer, std::move(message)};
}

// The one way a step in work_ ends with its callback called; a second call finds no work and does
// nothing.
void EncoderLine::Finish(Exchange exchange)
{
    if (!work_) {
        return;
    }
    tick_->Stop();
    pause_->Stop();
    // The Work is moved out before anything else runs. A reply that the cancel below brings then
    // finds no work and is ignored, and the callback may start the next step without its Work
    // being overwritten. The old Work dies on return, together with the tick or take that may have
    // called Finish, so those must not touch their captures afterwards.
    const std::unique_ptr<Work> work = std::move(work_);
    // What a poll left out answers nothing now.
    if (client_.Pending() > 0) {
        client_.Cancel();
    }
    work->done(std::move(exchange));
}

void EncoderLine::ReplyFinished(const Reply& reply)
{
    // A reply that is late, or belongs to an earlier step, has another id and is dropped.
    if (!work_ || !work_->request || *work_->request != reply.id) {
        return;
    }
    // Cleared before the reply is passed on: it has been used, and a poll's next tick sets a new
    // id.
    work_->request.reset();
    const Exchange exchange = ExchangeOf(reply);
    if (work_->kind == Work::Kind::Exchange) {
        Finish(exchange);
    } else if (work_->take) {
        work_->take(reply, exchange);
    }
}

// With no step in progress nothing is reported here, but open_ is now false, so the next exchange
// or poll fails with the port not open.
void EncoderLine::PortFailed(PortError error)
{
    // The port broke: it is closed the normal way, and what waits for it ends.
    ClosePort();
    Finish({Failure{ExitCode::Port, PortFailureText(error)}, {}, {}, false});
}

// One request, one reply. A stop is checked before the port, so an interrupted run reports the
// interrupt even when the port is closed too. pollsEnded_ is not checked: a save or read still
// goes through after the polls were ended.
void EncoderLine::Transact(std::span<const std::uint8_t> pdu, const char* what, std::function<void(Exchange)> done)
{
    if (stopped_) {
        done({Failure{*stopped_, std::string("interrupted while waiting for the answer to the ") + what}, {}, {}});
        return;
    }
    if (!open_) {
        done({Failure{ExitCode::Port, std::string("the port is not open") + kPortErrorWords}, {}, {}});
        return;
    }
    work_ = std::make_unique<Work>();
    work_->what = what;
    work_->done = std::move(done);
    if (!SendRequest(pdu)) {
        Finish({Failure{ExitCode::Port, std::string("the port is not open") + kPortErrorWords}, {}, {}});
    }
}

// Repeats a request until tick or take calls Finish, or until a stop, EndPolls or a port failure
// ends it. Unlike Transact, it also refuses to begin once the polls were ended.
void EncoderLine::StartPoll(std::function<void()> tick, std::function<void(const Reply&, const Exchange&)> take,
                            std::function<void(Exchange)> done)
{
    if (stopped_) {
        done({Failure{*stopped_, "interrupted"}, {}, {}});
        return;
    }
    if (pollsEnded_) {
        done({pollsEnded_, {}, {}});
        return;
    }
    if (!open_) {
        done({Failure{ExitCode::Port, std::string("the port is not open") + kPortErrorWords}, {}, {}});
        return;
    }
    work_ = std::make_unique<Work>();
    work_->kind = Work::Kind::Poll;
    work_->done = std::move(done);
    work_->take = std::move(take);
    work_->tick = std::move(tick);
    tick_->SetHandler([this] {
        if (work_ && work_->tick) {
            work_->tick();
        }
    });
    // The first tick runs at once, not one interval later. It may already have ended the poll, and
    // then the timer must not start.
    work_->tick();
    if (work_) {
        tick_->Start();
    }
}

namespace {

// Neither request varies, so both are built once and shared by the lines.
const auto kReadConfigPdu = ReadPdu(kConfigBlock);
const auto kReadPositionPdu = ReadPdu(kPositionBlock);

}  // namespace

Step<Exchange> EncoderLine::ReadConfiguration()
{
    return MakeStep<Exchange>([this](std::function<void(Exchange)> done) {
        Transact(kReadConfigPdu, "configuration read", std::move(done));
    });
}

Step<Exchange> EncoderLine::ReadPosition()
{
    return MakeStep<Exchange>([this](std::function<void(Exchange)> done) {
        Transact(kReadPositionPdu, "position read", std::move(done));
    });
}

Step<Exchange> EncoderLine::Save(const Values& values)
{
    return MakeStep<Exchange>([this, values](std::function<void(Exchange)> done) {
        // A value missing from the map yields nothing, which makes the encoder stop and return
        // that parameter. The save then fails with the parameter's key before anything is sent.
        const auto source = [&values](const Parameter& parameter) -> std::optional<std::int64_t> {
            const auto found = values.find(parameter.firstRegister);
            return found == values.end() ? std::nullopt : std::optional(found->second);
        };
        auto pdu = WritePdu<kSaveBlock>();
        if (const Parameter* failed = EncodeSavePdu(pdu, source)) {
            done({Failure{ExitCode::InvalidInput, "no valid value for " + std::string(failed->key)}, {}, {}});
            return;
        }
        Transact(pdu, "save", std::move(done));
    });
}

Step<Exchange> EncoderLine::Preset(std::int64_t value)
{
    return MakeStep<Exchange>([this, value](std::function<void(Exchange)> done) {
        auto pdu = WritePdu<kPresetBlock>();
        if (EncodePresetPdu(pdu, [value](const Parameter&) { return value; }) != nullptr) {
            done({Failure{ExitCode::InvalidInput, "no valid preset value"}, {}, {}});
            return;
        }
        Transact(pdu, "preset", std::move(done));
    });
}

namespace {

// A poll's step ends with what ended it, if anything did.
std::function<void(Exchange)> FailureOnly(std::function<void(std::optional<Failure>)> done)
{
    return [done = std::move(done)](Exchange exchange) { done(std::move(exchange.failure)); };
}

}  // namespace

// Reports positions until onPosition returns false, which ends the watch without a failure. One
// lost answer does not end it; silence as long as options_.timeout does.
Step<std::optional<Failure>> EncoderLine::Watch(std::function<bool(std::int64_t position)> onPosition)
{
    return MakeStep<std::optional<Failure>>([this, onPosition](std::function<void(std::optional<Failure>)> done) {
        struct State {
            bool unanswered = false;
            std::chrono::microseconds pendingSince{0};
            // The gateway's last word that the unit said nothing, if it gave one.
            std::optional<Failure> gatewaySaid;
        };
        const auto state = std::make_shared<State>();
        // As the window's tick: one poll every 200 ms, nothing waits for its answer.
        const auto tick = [this, state] {
            // The silence is counted from the first unanswered request, not the latest. With a
            // timeout of 1000 ms, a request sent at 400 ms and a gateway's exception at 500 ms,
            // the tick at 600 ms sends again but keeps 400, and the tick at 1400 ms ends the watch
            // with the gateway's words.
            if (state->unanswered && environment_.Now() - state->pendingSince >= options_.timeout) {
                Finish({state->gatewaySaid ? state->gatewaySaid
                                           : NoAnswerFailure("no answer to the position read within " +
                                                             std::to_string(options_.timeout.count()) + " ms"),
                        {}, {}});
                return;
            }
            if (!state->unanswered) {
                state->unanswered = true;
                state->pendingSince = environment_.Now();
            }
            if (client_.Pending() == 0) {
                SendRequest(kReadPositionPdu);
            }
        };
        const auto take = [this, state, onPosition](const Reply& reply, const Exchange& exchange) {
            if (Silent(reply) || reply.result == ReplyResult::Cancelled) {
                // Each silent reply replaces the last, so a plain timeout clears what the gateway
                // said before it.
                state->gatewaySaid = GatewaySilence(reply);
                return;
            }
            if (exchange.failure) {
                Finish(exchange);
            } else if (exchange.kind == ResponseKind::Position) {
                state->unanswered = false;
                if (!onPosition(exchange.values.at(PositionParameter().firstRegister))) {
                    Finish({});
                }
            }
        };
        StartPoll(tick, take, FailureOnly(std::move(done)));
    });
}

// Has no time limit of its own: silence just leads to another request. It ends with the
// configuration, or with a failure such as a refusal, a value out of range or a broken port.
Step<Exchange> EncoderLine::WaitForUnit()
{
    return MakeStep<Exchange>([this](std::function<void(Exchange)> done) {
        const auto tick = [this] {
            if (client_.Pending() == 0) {
                SendRequest(kReadConfigPdu);
            }
        };
        const auto take = [this](const Reply& reply, const Exchange& exchange) {
            if (Silent(reply) || reply.result == ReplyResult::Cancelled) {
                return;
            }
            if (exchange.failure || exchange.kind == ResponseKind::Configuration) {
                Finish(exchange);
            }
        };
        StartPoll(tick, take, std::move(done));
    });
}

// Succeeds once nothing was heard for the given span, counted from the start of the step, so a
// unit already gone takes one full span. With 1000 ms and a last answer at 300 ms, it ends at the
// first tick from 1300 ms on.
Step<std::optional<Failure>> EncoderLine::WaitUntilGone(std::chrono::milliseconds silence)
{
    return MakeStep<std::optional<Failure>>([this, silence](std::function<void(std::optional<Failure>)> done) {
        const auto sinceHeard = std::make_shared<std::chrono::microseconds>(environment_.Now());
        const auto tick = [this, silence, sinceHeard] {
            if (environment_.Now() - *sinceHeard >= silence) {
                Finish({});
                return;
            }
            if (client_.Pending() == 0) {
                SendRequest(kReadPositionPdu);
            }
        };
        // Any answer at all, even a refusal, says the unit is still there;
        // not the gateway's word that it said nothing.
        const auto take = [this, sinceHeard](const Reply& reply, const Exchange& exchange) {
            if ((reply.result == ReplyResult::Answer || reply.result == ReplyResult::Exception) && !Silent(reply)) {
                *sinceHeard = environment_.Now();
            } else if (reply.result == ReplyResult::PortFailed) {
                Finish(exchange);
            }
        };
        StartPoll(tick, take, FailureOnly(std::move(done)));
    });
}

// Needs no open port, so it can stand between closing and reopening one. It is kept as Work so
// that Stop and EndPolls can cut it short.
Step<std::optional<Failure>> EncoderLine::Pause(std::chrono::milliseconds span)
{
    return MakeStep<std::optional<Failure>>([this, span](std::function<void(std::optional<Failure>)> done) {
        if (stopped_) {
            done(Failure{*stopped_, "interrupted"});
            return;
        }
        if (pollsEnded_) {
            done(pollsEnded_);
            return;
        }
        work_ = std::make_unique<Work>();
        work_->kind = Work::Kind::Pause;
        work_->done = FailureOnly(std::move(done));
        pause_->SetInterval(span);
        pause_->SetHandler([this] { Finish({}); });
        pause_->Start();
    });
}

void EncoderLine::Stop(int signal)
{
    // Set before any work is ended, because the failures built below and in ExchangeOf take their
    // exit code from it. The first signal's code stays.
    if (!stopped_) {
        stopped_ = StopCode(signal);
    }
    if (!work_) {
        return;
    }
    if (work_->kind == Work::Kind::Open) {
        EndOpening();
    } else if (work_->kind == Work::Kind::Exchange) {
        // Its reply ends it, as the interrupt.
        client_.Cancel();
    } else {
        // A poll is finished directly, since its take ignores a cancelled reply and a cancel alone
        // would leave it running; a pause has no request to cancel.
        Finish({Failure{*stopped_, "interrupted"}, {}, {}});
    }
}

// Milder than Stop: it ends waiting and refuses later polls and pauses, but an opening or an
// exchange may still begin, so a flow can finish what it has to write.
void EncoderLine::EndPolls(Failure failure)
{
    if (!pollsEnded_) {
        pollsEnded_ = std::move(failure);
    }
    // An opening, like an exchange, is begun: it is finished.
    if (work_ && (work_->kind == Work::Kind::Poll || work_->kind == Work::Kind::Pause)) {
        Finish({pollsEnded_, {}, {}});
    }
}

}  // namespace corvanta::cli
