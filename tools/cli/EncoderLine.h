#pragma once
// The encoder on the line, for a program without a window: the window's own
// port layer, serial link (50 ms end of frame, length and CRC rule) and
// register map, driven request by request. Each exchange sends one frame and
// runs the event loop until the answer it waits for, a timeout, the port
// failing or an interrupt.

#include <QElapsedTimer>
#include <QObject>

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

#include "device/Parameters.h"
#include "exchange/ExchangeControl.h"
#include "serial/PlatformPort.h"
#include "serial/QtTimer.h"
#include "serial/SerialLink.h"
#include "serial/StopSignals.h"
#include "serial/TcpSerialPort.h"
#include "tools/cli/Failure.h"

class QEventLoop;

namespace corvanta::cli {

// Decoded values by first register.
using Values = std::map<int, std::int64_t>;

// A device named by its path rather than as COMn: /dev/... on Unix,
// \\.\... on Windows.
bool IsDevicePath(const std::string& port);

// The device a port stands for, so that two names of one device are told
// as one: COMn mapped as the window maps it, then on Unix a link or a path
// through ".." resolved (Windows' names in any letter case, \\.\ or not).
// A tcp:// port, or a COMn that names no device, is its text.
std::string DeviceOfPort(const std::string& port);

struct LineOptions {
    std::string port = "COM1";  // COMn, a device path or tcp://HOST:PORT
    // The wait for an answer to begin; the end of an answer begun in time
    // comes on top, within a bound its length on the line sets.
    std::chrono::milliseconds timeout{400};
    bool trace = false;
    // The unit's line and address; the window's 115200 8N1 and address 0 unless given.
    LineSettings settings;
    std::uint8_t address = 0;
    // Whether the line hears the stop signals itself; a program running
    // several lines hears them once and calls Stop on each.
    bool stopSignals = true;
};

// What an exchange ended with.
struct Exchange {
    std::optional<Failure> failure;
    ResponseKind kind = ResponseKind::Ignored;
    Values values;
    // The request went out on the line; a failure may come after the device took it.
    bool sent = false;
};

class EncoderLine : public LinkListener {
public:
    explicit EncoderLine(LineOptions options);
    // Ends the exchange in progress, and every later one, as the signal
    // would; from any thread.
    void Stop(int signal);
    // Whether Stop has been called, for work of the line's thread outside
    // its waits; from any thread.
    bool StopRequested() const { return stopRequested_; }
    // Ends the poll in progress (WaitForUnit, WaitUntilGone, Watch, Pause)
    // and every later one with failure, while single exchanges go on: what
    // was begun is finished, nothing new is begun. From any thread.
    void EndPolls(Failure failure);
    ~EncoderLine() override;
    EncoderLine(const EncoderLine&) = delete;
    EncoderLine& operator=(const EncoderLine&) = delete;

    // The ports the window's probe lists, each with its device.
    std::vector<std::pair<std::string, std::string>> ProbePorts();

    std::optional<Failure> Open();
    // Closes the port and opens it again at other settings, requests going to address.
    std::optional<Failure> Reopen(const LineSettings& settings, std::uint8_t address);
    const LineSettings& settings() const { return settings_; }
    // False for a tcp:// port: its server's serial side has settings of its own.
    bool SetsLineSettings() const { return !IsTcpPort(options_.port); }
    std::uint8_t address() const { return frames_.ReadConfigRequest[0]; }

    // One request and its answer of the given kind.
    Exchange ReadConfiguration();
    Exchange ReadPosition();
    // values: registers 0 to 18 by first register (register 8 is not asked).
    Exchange Save(const Values& values);
    Exchange Preset(std::int64_t value);

    // Polls the position on the window's 200 ms tick; onPosition runs for
    // each answer and returns false to stop. Ends with a failure when no
    // answer has come for the timeout, or nothing once onPosition stops it.
    std::optional<Failure> Watch(const std::function<bool(std::int64_t position)>& onPosition);
    // Polls the configuration on the tick, without a timeout, until an answer comes.
    Exchange WaitForUnit();
    // Polls the position until no answer at all has come for the given span.
    std::optional<Failure> WaitUntilGone(std::chrono::milliseconds silence);
    // Waits for the span, ended early as a poll is; needs no open port.
    std::optional<Failure> Pause(std::chrono::milliseconds span);
    // Every wait also ends with the stop code (StopCode) of SIGINT, SIGTERM,
    // SIGHUP or SIGQUIT, and with ExitCode::Port when the port fails; the
    // line's owner then closes the port the normal way.
    const LineOptions& options() const { return options_; }

    void PortOpened() override {}
    void PortClosed() override {}
    void PortFailed(PortError error) override;
    void FrameAccepted(std::span<const std::uint8_t> frame) override;
    void FrameDropped(DropReason reason, std::span<const std::uint8_t> bytes) override;

private:
    struct Wait;
    Exchange Transact(std::span<const std::uint8_t> frame, ResponseKind wanted, const char* what);
    void Send(std::span<const std::uint8_t> frame);
    void Trace(const char* direction, std::span<const std::uint8_t> bytes, const char* note = nullptr);
    // needsPort: a wait that ends at once when the port is not open.
    void RunUntilDone(bool needsPort = true);
    // Runs tick now and on every tick of the window's 200 ms timer until wait ends.
    void Poll(Wait& wait, const Handler& tick);
    Failure OpenFailure(PortError error) const;
    void OnStop(int signal);
    void OnEndPolls(Failure failure);
    // Whether a request is out whose answer has not come and whose wait is not over.
    bool Awaiting() const;
    void EndAnswerWait();

    LineOptions options_;
    LineSettings settings_;
    // Lives on the line's thread, for what other threads hand to it.
    QObject context_;
    // The serial layer, or a TCP connection for a tcp:// port.
    std::unique_ptr<SerialPort> port_;
    QtTimer frameTimer_{kFrameGap};
    // The RTU silence that ends a frame which is no answer to the request.
    QtTimer silence_{std::chrono::milliseconds(2)};
    // The window's 200 ms tick, for the commands that poll.
    QtTimer tick_{kTickInterval};
    SerialLink link_;
    RequestFrames frames_;
    QElapsedTimer clock_;
    // Since the last request went out; invalid once its answer has come.
    QElapsedTimer requestSent_;

    // The exchange waiting for its answer, if any.
    Wait* wait_ = nullptr;
    // The last request sent; an answer must match it.
    std::vector<std::uint8_t> lastRequest_;
    int dropped_ = 0;    // frames that failed the length or CRC rule since the last send
    int unmatched_ = 0;  // accepted frames that did not answer the request
    bool open_ = false;
    // The stop code of the first stop signal, once one has come.
    std::optional<ExitCode> stopped_;
    std::atomic<bool> stopRequested_{false};
    // What ends every poll, once EndPolls has been called.
    std::optional<Failure> pollsEnded_;
    std::optional<StopSignals> stopSignals_;
};

}  // namespace corvanta::cli
