#pragma once
// The encoder on the line, for a program without a window: the client of the
// line (RTU framing, one request at a time, the echo skipped, a bounded wait)
// on the port layer, and the register map, step by step. Each step starts an
// exchange and returns; its end comes back to the flow that awaits it (see
// Task.h), so any number of lines run on one thread and none blocks.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "client/ModbusClient.h"
#include "device/Parameters.h"
#include "serial/SerialPort.h"
#include "serial/Timer.h"
#include "tools/cli/Failure.h"
#include "tools/cli/GatewayPort.h"
#include "tools/cli/Task.h"

namespace corvanta::cli {

class CaptureFile;

// Decoded values by first register.
using Values = std::map<int, std::int64_t>;

// A device named by its path rather than as COMn: /dev/... on Unix,
// \\.\... on Windows.
bool IsDevicePath(const std::string& port);

// The device a port stands for, so that two names of one device are told
// as one: COMn mapped as the window maps it, then on Unix a link or a path
// through ".." resolved (Windows' names in any letter case, \\.\ or not).
// A modbus-tcp:// port with its PORT; a tcp:// port, or a COMn that names no
// device, is its text.
std::string DeviceOfPort(const std::string& port);

struct LineOptions {
    std::string port = "COM1";  // COMn, a device path, tcp://HOST:PORT or modbus-tcp://HOST[:PORT]
    // The wait for an answer to begin; the end of an answer begun in time
    // comes on top, within a bound its length on the line sets.
    std::chrono::milliseconds timeout{400};
    // The same on a modbus-tcp:// port, where it makes room for the gateway's own wait.
    std::chrono::milliseconds gatewayTimeout = kGatewayTimeout;
    // A save may change a unit's baud rate or parity through a gateway: its
    // line will be set to them (--gateway-will-be-reset).
    bool gatewayWillBeReset = false;
    bool trace = false;
    // The unit's line and address; the window's 115200 8N1 and address 0 unless given.
    LineSettings settings;
    std::uint8_t address = 0;
    // --pcap: every frame of every line of the run.
    std::shared_ptr<CaptureFile> capture;
};

// A serial server across a network may take longer to connect than an
// answer takes: the bound of a tcp:// port's connection.
std::chrono::milliseconds ConnectTimeout(const LineOptions& options);

// What an exchange ended with.
struct Exchange {
    std::optional<Failure> failure;
    ResponseKind kind = ResponseKind::Ignored;
    Values values;
    // The request went out on the line; a failure may come after the device took it.
    bool sent = false;
};

class EncoderLine;

// What lines run on: the program's ports, timers, clock and event loop, or
// a test's fakes on virtual time. It knows its lines, so that one stop
// reaches every line of a run.
class LineEnvironment {
public:
    virtual ~LineEnvironment() = default;
    // Stops every line made on it, now and later, as the signal would.
    void StopAll(int signal);
    // Whether a stop has come; from any thread, for work done beside the lines.
    bool Stopping() const { return stopSignal_.load() != 0; }
    // Ends the polls of every line made on it, now and later (EncoderLine::EndPolls).
    void EndPollsAll(const Failure& failure);

    // The port layer for a port as the command line names it.
    virtual std::unique_ptr<SerialPort> MakePort(const LineOptions& options) = 0;
    virtual std::unique_ptr<Timer> MakeTimer(std::chrono::milliseconds interval) = 0;
    // Since the program started.
    virtual std::chrono::microseconds Now() = 0;
    // Runs fn on a later turn of the event loop.
    virtual void Post(std::function<void()> fn) = 0;

private:
    friend class EncoderLine;
    std::vector<EncoderLine*> lines_;
    std::atomic<int> stopSignal_{0};
    std::optional<Failure> pollsEnded_;
};

class EncoderLine final : public ClientEvents {
public:
    EncoderLine(LineOptions options, LineEnvironment& environment);
    ~EncoderLine() override;
    EncoderLine(const EncoderLine&) = delete;
    EncoderLine& operator=(const EncoderLine&) = delete;

    // Opens the port: at once for a serial device, once connected for a
    // tcp:// port. A stop ends a connection in progress with the stop code.
    Step<std::optional<Failure>> Open();
    // Closes the port and opens it again at other settings, requests going to address.
    Step<std::optional<Failure>> Reopen(const LineSettings& settings, std::uint8_t address);
    bool IsOpen() const { return open_; }
    const LineSettings& settings() const { return settings_; }
    // False for a tcp:// or modbus-tcp:// port: its server's or gateway's
    // serial side has settings of its own.
    bool SetsLineSettings() const;
    // A modbus-tcp:// port.
    bool ThroughGateway() const { return gateway_; }
    std::uint8_t address() const { return address_; }
    // Requests from now on go to address; the port stays as it is.
    void SetAddress(std::uint8_t address) { address_ = address; }
    const LineOptions& options() const { return options_; }
    // The port itself, for a listener that only reads it.
    SerialPort& port() { return *port_; }
    // "the port failed: ..." in the user's words.
    std::string PortFailureText(PortError error) const;

    // One request and its answer. Each step is awaited by one flow at a
    // time, and ends with the stop code (StopCode) of a Stop, and with
    // ExitCode::Port when the port fails or is not open.
    Step<Exchange> ReadConfiguration();
    Step<Exchange> ReadPosition();
    // values: registers 0 to 18 by first register (register 8 is not asked).
    Step<Exchange> Save(const Values& values);
    Step<Exchange> Preset(std::int64_t value);

    // Polls the position on the window's 200 ms tick; onPosition runs for
    // each answer and returns false to stop. Ends with a failure when no
    // answer has come for the timeout, or nothing once onPosition stops it.
    Step<std::optional<Failure>> Watch(std::function<bool(std::int64_t position)> onPosition);
    // Polls the configuration on the tick, without a timeout, until an answer comes.
    Step<Exchange> WaitForUnit();
    // Polls the position until no answer at all has come for the given span.
    Step<std::optional<Failure>> WaitUntilGone(std::chrono::milliseconds silence);
    // Waits for the span; needs no open port.
    Step<std::optional<Failure>> Pause(std::chrono::milliseconds span);

    // Ends the step in progress, and every later one, as the signal would.
    void Stop(int signal);
    bool Stopped() const { return stopped_.has_value(); }
    // Ends the poll in progress (WaitForUnit, WaitUntilGone, Watch, Pause)
    // and every later one with failure, while single exchanges go on: what
    // was begun is finished, nothing new is begun.
    void EndPolls(Failure failure);

    void ReplyFinished(const Reply& reply) override;
    void PortFailed(PortError error) override;

private:
    // The step in progress: a single exchange, or a poll on the tick.
    struct Work;

    template <typename T>
    Step<T> MakeStep(std::function<void(std::function<void(T)>)> start);
    void StartOpening(std::function<void(std::optional<Failure>)> done);
    void Opened(PortError error);
    bool Opening() const;
    // Ends the opening in progress once a stop has come.
    void EndOpening();
    void Transact(std::span<const std::uint8_t> pdu, const char* what, std::function<void(Exchange)> done);
    void StartPoll(std::function<void()> tick, std::function<void(const Reply&, const Exchange&)> take,
                   std::function<void(Exchange)> done);
    Exchange ExchangeOf(const Reply& reply) const;
    // The gateway's own word that the unit said nothing (0x0B) or cannot be
    // reached (0x0A), on a gateway port; nothing for any other reply.
    std::optional<Failure> GatewaySilence(const Reply& reply) const;
    // No answer came: the reply's own, or the gateway's word for it.
    bool Silent(const Reply& reply) const;
    // No answer, in words; through a gateway at unit id 0, with the hint
    // that many gateways take it as a broadcast.
    Failure NoAnswerFailure(std::string message) const;
    bool SendRequest(std::span<const std::uint8_t> pdu);
    void Finish(Exchange exchange);
    // --trace and --pcap, from the client's tap.
    void Tapped(const TappedFrame& frame);
    // A tcp:// or modbus-tcp:// port: a TCP connection rather than a device.
    bool OverNetwork() const;
    Failure OpenFailure(PortError error) const;
    void ClosePort();

    LineOptions options_;
    LineEnvironment& environment_;
    LineSettings settings_;
    std::uint8_t address_;
    std::unique_ptr<SerialPort> port_;
    std::unique_ptr<Timer> answerTimer_;
    std::unique_ptr<Timer> gapTimer_;
    std::unique_ptr<Timer> silenceTimer_;
    // The window's 200 ms tick, for the steps that poll; and Pause's timer.
    std::unique_ptr<Timer> tick_;
    std::unique_ptr<Timer> pause_;
    bool gateway_;
    RtuFraming rtu_;
    MbapFraming mbap_;
    ModbusClient client_;
    std::unique_ptr<Work> work_;
    bool open_ = false;
    // The stop code of the first Stop, once one has come.
    std::optional<ExitCode> stopped_;
    // What ends every poll, once EndPolls has been called.
    std::optional<Failure> pollsEnded_;
    // The tap's: the run's start, the request sent last, the end of the frame before.
    std::chrono::microseconds tapStart_{0};
    std::vector<std::uint8_t> lastSent_;
    std::optional<std::chrono::microseconds> lastFrame_;
    std::uint32_t capturePort_ = 0;
};

}  // namespace corvanta::cli
