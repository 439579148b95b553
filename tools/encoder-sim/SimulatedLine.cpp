/*
 * Runs one or more simulated encoders on a pseudo-terminal or serial device. The loop thread polls
 * the line together with a wake pipe, feeds what it reads to a RequestFramer, and passes each
 * complete request to the units under the mutex, then writes their answers with the mutex
 * released. The descriptors belong to the loop while it runs, so methods that open, replace or
 * reconfigure the line from outside stop it first or refuse to work. A lost line leaves its
 * descriptors at -1, and the loop then waits on the wake pipe alone until it is stopped.
 */
#include "tools/encoder-sim/SimulatedLine.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#if defined(__APPLE__) || defined(__FreeBSD__) || defined(__OpenBSD__) || defined(__NetBSD__)
#include <util.h>
#else
#include <pty.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <stdexcept>
#include <system_error>
#include <tuple>

#include "tools/encoder-sim/Fd.h"
#include "tools/encoder-sim/RequestFramer.h"

namespace corvanta::sim {
namespace {

// A client that stops reading must not hang the simulator for good.
constexpr int kWriteStallMs = 1000;

struct Speed {
    std::int32_t baud;
    speed_t code;
};
// termios speed codes need not equal the baud number, so this table translates both ways: MakeRaw
// looks up by baud, ViewOf by code.
constexpr std::array<Speed, kBaudRateItems.size()> kSpeeds{{{4800, B4800}, {9600, B9600}, {19200, B19200},
                                                        {38400, B38400}, {57600, B57600}, {115200, B115200}}};
// The array takes its length from kBaudRateItems, so a rate added only there leaves a zeroed last
// entry here, and its baud of 0 fails this comparison at compile time.
static_assert(
    [] {
        for (std::size_t i = 0; i < kSpeeds.size(); ++i) {
            if (kSpeeds[i].baud != kBaudRateItems[i].setting) {
                return false;
            }
        }
        return true;
    }(),
    "kSpeeds names the speeds of kBaudRateItems, in order");

// A pty (served as a device) never keeps PARENB, and tcsetattr reports
// EINVAL when PARENB was all that would have changed; the rest took.
bool TookAllButParenb(int fd, const termios& wanted)
{
    termios now{};
    // Every control flag except PARENB has to match, so an EINVAL with, say, a different PARODD or
    // character size still counts as a failure.
    const tcflag_t mask = ~static_cast<tcflag_t>(PARENB);
    return ::tcgetattr(fd, &now) == 0 && (now.c_cflag & mask) == (wanted.c_cflag & mask) &&
           ::cfgetospeed(&now) == ::cfgetospeed(&wanted);
}

// Raw bytes, 8 data bits, one stop bit, no flow control; by default the
// tool's 115200 without parity.
void MakeRaw(int fd, const std::string& what, std::int32_t baud = 115200, Parity parity = Parity::None)
{
    const auto speed = std::find_if(kSpeeds.begin(), kSpeeds.end(), [baud](const Speed& s) { return s.baud == baud; });
    if (speed == kSpeeds.end()) {
        // A unit whose register 1 holds an unknown code reports baud 0 and ends up here. The type
        // matters: Serve catches std::system_error and drops the line, whereas another exception
        // would escape the loop's thread.
        throw std::system_error(std::make_error_code(std::errc::invalid_argument),
                                what + ": no line speed " + std::to_string(baud));
    }
    termios tio{};
    if (::tcgetattr(fd, &tio) < 0) {
        ThrowErrno("tcgetattr " + what);
    }
    ::cfmakeraw(&tio);
    // The settings read back may come from an earlier call or another program, so parity and stop
    // bits are cleared before the wanted ones are set. Going from odd to even would otherwise
    // leave PARODD on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
#ifdef CRTSCTS
    tio.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
#endif
    // CLOCAL ignores the modem control lines, so a cable without carrier detect works; CREAD turns
    // the receiver on.
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    if (parity == Parity::Odd) {
        tio.c_cflag |= PARENB | PARODD;
    } else if (parity == Parity::Even) {
        tio.c_cflag |= PARENB;
    }
    // On a device, VMIN 0 would let a read without data return 0, which Run takes for a device
    // that went away.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed->code) < 0 || ::cfsetospeed(&tio, speed->code) < 0) {
        ThrowErrno("cfsetspeed " + what);
    }
    if (::tcsetattr(fd, TCSANOW, &tio) < 0 && !(errno == EINVAL && TookAllButParenb(fd, tio))) {
        ThrowErrno("tcsetattr " + what);
    }
}

// What the pty shows of the client's settings. The pair shares one termios,
// which the driver keeps with the speed and PARODD but with PARENB cleared.
LineView ViewOf(const termios& tio)
{
    const speed_t code = ::cfgetospeed(&tio);
    const auto speed = std::find_if(kSpeeds.begin(), kSpeeds.end(), [code](const Speed& s) { return s.code == code; });
    LineView view;
    view.baud = speed == kSpeeds.end() ? 0 : speed->baud;
    const bool enabled = (tio.c_cflag & PARENB) != 0;
    // PARODD is tested first because it survives on a pty without PARENB. A client at odd parity
    // there gives Odd with parityEnableShown false; one at even gives None with parityEnableShown
    // false.
    if ((tio.c_cflag & PARODD) != 0) {
        view.parity = Parity::Odd;
    } else if (enabled) {
        view.parity = Parity::Even;
    }
    view.parityEnableShown = enabled;
    return view;
}

}  // namespace

SimulatedLine::SimulatedLine(EncoderSimulator simulator, LineOptions options)
    : options_(options), epoch_(std::chrono::steady_clock::now()), simulator_(std::move(simulator))
{
    std::tie(wakeRead_, wakeWrite_) = OpenWakePipe();
}

SimulatedLine::~SimulatedLine()
{
    // The loop must be joined before its descriptors close, and destroying a thread that is still
    // joinable would end the process.
    Stop();
    CloseLine();
    CloseFd(wakeRead_);
    CloseFd(wakeWrite_);
}

std::string SimulatedLine::OpenPty()
{
    if (thread_.joinable()) {
        throw std::logic_error("SimulatedLine: stop the loop before opening a line");
    }
    CloseLine();
    int master = -1;
    int slave = -1;
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
        ThrowErrno("openpty");
    }
    // Both descriptors go into the members before anything below can throw, so CloseLine in the
    // catch block releases them.
    lineFd_ = master;
    slaveFd_ = slave;
    std::array<char, 256> name{};
    try {
        // The pair shares one set of line settings: raw here means raw for the client.
        MakeRaw(slave, "pty");
        SetNonBlockingCloseOnExec(master);
        SetNonBlockingCloseOnExec(slave);
        // ttyname_r returns its error number, while ThrowErrno reads errno, hence the copy.
        if (const int error = ::ttyname_r(slave, name.data(), name.size()); error != 0) {
            errno = error;
            ThrowErrno("ttyname_r");
        }
    } catch (...) {
        CloseLine();
        throw;
    }
    kind_ = Kind::Pty;
    lineOpen_ = true;
    std::lock_guard lock(mutex_);
    path_ = name.data();
    return path_;
}

void SimulatedLine::OpenDevice(const std::string& devicePath)
{
    if (thread_.joinable()) {
        throw std::logic_error("SimulatedLine: stop the loop before opening a line");
    }
    CloseLine();
    // O_NOCTTY keeps the device from becoming the process's controlling terminal, and O_NONBLOCK
    // keeps open() from waiting for a carrier.
    const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ThrowErrno("open " + devicePath);
    }
    lineFd_ = fd;
    devicePath_ = devicePath;
    try {
        SetDeviceToUnit();
    } catch (...) {
        CloseLine();
        throw;
    }
    ::tcflush(fd, TCIOFLUSH);
    kind_ = Kind::Device;
    lineOpen_ = true;
    std::lock_guard lock(mutex_);
    path_ = devicePath;
}

std::string SimulatedLine::path() const
{
    std::lock_guard lock(mutex_);
    return path_;
}

void SimulatedLine::SetTrafficLog(TrafficLog log)
{
    log_ = std::move(log);
}

void SimulatedLine::Start()
{
    if (thread_.joinable()) {
        return;
    }
    std::array<std::uint8_t, 16> sink{};
    // Neither Run nor PauseMs reads the wake byte, so the one from the last Stop is still in the
    // pipe. Left there, it would end the new loop at its first poll.
    while (::read(wakeRead_, sink.data(), sink.size()) > 0) {
    }
    thread_ = std::thread([this] { Run(); });
}

void SimulatedLine::Stop()
{
    if (!thread_.joinable()) {
        return;
    }
    const std::uint8_t wake = 1;
    while (::write(wakeWrite_, &wake, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
}

std::string SimulatedLine::Reopen()
{
    const bool running = thread_.joinable();
    Stop();
    CloseLine();
    // A line that was never opened has Kind::None and gets a pty as well. If opening throws, the
    // loop stays stopped.
    if (kind_ == Kind::Device) {
        OpenDevice(devicePath_);
    } else {
        OpenPty();
    }
    WithSimulator([](EncoderSimulator& simulator) { simulator.ReconnectLine(); });
    if (running) {
        Start();
    }
    return path();
}

void SimulatedLine::Restart()
{
    const bool running = thread_.joinable();
    Stop();
    WithSimulator([](EncoderSimulator& simulator) { simulator.Restart(); });
    if (kind_ == Kind::Device && lineFd_ >= 0) {
        SetDeviceToUnit();
    }
    if (running) {
        Start();
    }
}

void SimulatedLine::SetDeviceToUnit()
{
    // Both values are copied under one lock so they belong together; the lock is free again before
    // the termios calls.
    const auto [settings, fixed] = WithSimulator([](const EncoderSimulator& simulator) {
        return std::pair(simulator.SettingsInForce(), simulator.settingsTakeEffect() == SettingsTakeEffect::Never);
    });
    if (fixed) {
        MakeRaw(lineFd_, devicePath_);
    } else {
        // An unknown parity code falls back to no parity, but an unknown baud makes MakeRaw throw.
        MakeRaw(lineFd_, devicePath_, settings.baud, settings.parity.value_or(Parity::None));
    }
}

std::size_t SimulatedLine::AddUnit(EncoderSimulator unit)
{
    if (thread_.joinable()) {
        throw std::logic_error("SimulatedLine: stop the loop before adding a unit");
    }
    std::lock_guard lock(mutex_);
    others_.push_back(std::move(unit));
    // The size after the insertion is the number WithUnit expects: the first added unit gets 1 and
    // sits at others_[0].
    return others_.size();
}

void SimulatedLine::SetFault(FaultMode mode)
{
    std::lock_guard lock(mutex_);
    simulator_.SetFault(mode);
}

void SimulatedLine::SetSpeed(std::int32_t countsPerSecond)
{
    const std::int64_t now = NowMs();
    std::lock_guard lock(mutex_);
    simulator_.SetSpeed(countsPerSecond, now);
}

std::int64_t SimulatedLine::NowMs() const
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - epoch_).count();
}

LineCounters SimulatedLine::counters() const
{
    std::lock_guard lock(mutex_);
    return counters_;
}

bool SimulatedLine::WaitForCounters(const std::function<bool(const LineCounters&)>& done,
                                    std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(mutex_);
    // The predicate runs with mutex_ held, so it must look only at the counters passed in; calling
    // counters() or WithSimulator() from it would lock the mutex twice.
    return countersChanged_.wait_for(lock, timeout, [&] { return done(counters_); });
}

void SimulatedLine::Count(std::uint64_t LineCounters::*counter, std::uint64_t n)
{
    // Takes the mutex itself, so code that already holds it, such as the block in Serve,
    // increments the counters directly.
    std::lock_guard lock(mutex_);
    counters_.*counter += n;
    countersChanged_.notify_all();
}

bool SimulatedLine::lineOpen() const
{
    return lineOpen_;
}

void SimulatedLine::Run()
{
    RequestFramer framer(options_.frameGapMs);
    std::array<std::uint8_t, 512> buffer{};
    for (;;) {
        int timeout = -1;
        if (const auto deadline = framer.Deadline()) {
            // With the last byte at 100 ms, a gap of 5 and the time now 102, poll waits 3 ms; a
            // deadline already past gives 0. Without waiting bytes the timeout stays -1 and poll
            // sleeps until something happens.
            timeout = static_cast<int>(std::clamp<std::int64_t>(*deadline - NowMs(), 0, INT_MAX));
        }
        std::array<pollfd, 2> fds{{{lineFd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}}};  // fd -1 is skipped
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;  // Stop
        }
        const std::int64_t now = NowMs();
        // Hang-ups and errors set revents too, so the read is tried on those as well and its
        // result decides whether the line is gone.
        if (fds[0].revents != 0) {
            const ssize_t n = ::read(lineFd_, buffer.data(), buffer.size());
            if (n > 0) {
                framer.Push(std::span(buffer.data(), static_cast<std::size_t>(n)), now);
            } else if (n == 0 || !IsTransient(errno)) {
                // The loop goes on after a drop, so requests already framed still reach Serve,
                // which therefore checks lineFd_ before writing.
                DropLine();  // the device went away
            }
        }
        framer.Tick(now);
        while (auto piece = framer.Next()) {
            if (!piece->isRequest) {
                Count(&LineCounters::bytesDiscarded, piece->bytes.size());
                Log(Traffic::Discarded, piece->bytes);
                continue;
            }
            if (!Serve(piece->bytes)) {
                return;  // Stop during a split answer's pause
            }
        }
    }
}

bool SimulatedLine::Serve(std::span<const std::uint8_t> request)
{
    // A device's wire garbles what comes at other settings; a pty passes
    // every byte, so the client's settings are looked up for each request.
    termios tio{};
    const bool judged = kind_ == Kind::Pty && ::tcgetattr(slaveFd_, &tio) == 0;
    Answer answer;
    {
        // The lock ends with this block, before any write or pause, so a slow answer does not hold
        // up SetFault or counters().
        std::lock_guard lock(mutex_);
        ++counters_.requestsSeen;
        const auto handle = [&](EncoderSimulator& unit) {
            return judged ? unit.HandleRequest(request, NowMs(), ViewOf(tio)) : unit.HandleRequest(request, NowMs());
        };
        answer = handle(simulator_);
        if (answer.wrongLine) {
            ++counters_.requestsIgnored;
        }
        // The other units' answers follow on the line, each in its own bursts.
        for (EncoderSimulator& other : others_) {
            // Just the chunks are taken over; the flags in answer remain those of the first unit,
            // whose settings a device follows.
            const Answer more = handle(other);
            answer.chunks.insert(answer.chunks.end(), more.chunks.begin(), more.chunks.end());
        }
        countersChanged_.notify_all();
    }
    Log(Traffic::Request, request);
    // The adapter hands back what went out on the wire, whoever hears it.
    if (options_.echo && lineFd_ >= 0 && !WriteBurst(request)) {
        return true;
    }
    if (answer.wrongLine) {
        Log(Traffic::Ignored, {});
    }
    if (!answer.Empty()) {
        Log(Traffic::Answer, answer.Bytes());
    }
    bool complete = !answer.Empty();
    for (const AnswerChunk& chunk : answer.chunks) {
        // Chunks with delays 0 and 20 go out as one burst at once and another after 20 ms: two
        // bursts, but one in answersSent.
        if (chunk.delayMs > 0 && !PauseMs(chunk.delayMs)) {
            return false;
        }
        if (lineFd_ < 0 || !WriteBurst(chunk.bytes)) {
            complete = false;
            break;
        }
    }
    if (answer.settingsChanged && kind_ == Kind::Device && lineFd_ >= 0) {
        // The acknowledgement leaves at the old settings before the switch.
        ::tcdrain(lineFd_);
        try {
            SetDeviceToUnit();
        } catch (const std::system_error&) {
            DropLine();  // a device that refuses the settings is as good as gone
        }
    }
    // Counted after the switch above, so whoever waits for answersSent finds the device already at
    // its new settings.
    if (complete) {
        Count(&LineCounters::answersSent);
    }
    // A failed write may have dropped the line already; the check keeps it from being counted
    // twice.
    if (answer.dropLine && lineFd_ >= 0) {
        DropLine();
    }
    return true;
}

bool SimulatedLine::WriteBurst(std::span<const std::uint8_t> bytes)
{
    Count(&LineCounters::bursts);
    switch (WriteAll(lineFd_, bytes, kWriteStallMs)) {
    case WriteResult::Written:
        return true;
    case WriteResult::Failed:
        DropLine();
        return false;
    case WriteResult::Stalled:
        break;
    }
    return false;  // nobody reads: this answer is lost, as on a real bus
}

bool SimulatedLine::PauseMs(std::int64_t ms)
{
    // The end time is fixed once, so a poll interrupted by a signal resumes with the time left
    // instead of the full pause.
    const std::int64_t until = NowMs() + ms;
    for (std::int64_t left = ms; left > 0; left = until - NowMs()) {
        pollfd wake{wakeRead_, POLLIN, 0};
        const int r = ::poll(&wake, 1, static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
        if (r > 0) {
            return false;
        }
        if (r < 0 && errno != EINTR) {
            return false;
        }
    }
    return true;
}

void SimulatedLine::CloseLine()
{
    CloseFd(lineFd_);
    CloseFd(slaveFd_);
    lineOpen_ = false;
}

void SimulatedLine::DropLine()
{
    // Closing comes before counting, so a thread woken by the drops counter already sees
    // lineOpen() false.
    CloseLine();
    Count(&LineCounters::drops);
    Log(Traffic::LineDropped, {});
}

void SimulatedLine::Log(Traffic traffic, std::span<const std::uint8_t> bytes)
{
    // Calling an empty std::function would throw. Log is called without mutex_ held, so the
    // callback may use counters() or WithSimulator().
    if (log_) {
        log_(traffic, bytes);
    }
}

}  // namespace corvanta::sim
