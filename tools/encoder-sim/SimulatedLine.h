#pragma once
// The simulated encoder on a serial line: a loop on its own thread that reads
// requests from a pseudo-terminal (or a real serial device), hands each frame
// to an EncoderSimulator and writes every answer part as one write() burst.
//
// The line's time is milliseconds since construction on the steady clock.
// OpenPty, OpenDevice, SetTrafficLog, Start, Stop and Reopen belong to the
// owner's thread; everything else may be called from any thread while the
// loop runs.
//
// The unit's line settings (EncoderSimulator::SettingsInForce) decide what it
// hears unless they take effect Never: on a pseudo-terminal each request is
// judged by what the slave's termios show of the client's settings; a serial
// device is set to the unit's settings when opened, after a save that
// changes them and at Restart(), and the wire does the rest.
//
// After a drop (Fault::DropAfter, or a real device that went away) the line
// stays closed and the loop idles; Reopen() gives a fresh line: a new
// pseudo-terminal with a new slave path, or the same device opened again.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tools/encoder-sim/EncoderSimulator.h"

namespace corvanta::sim {

enum class Traffic {
    Request,      // a frame handed to the simulator
    Answer,       // an answer, all parts joined, before it is written
    Discarded,    // bytes thrown away while resynchronising
    Ignored,      // the request just logged came at other line settings than the unit's (no bytes)
    LineDropped,  // the line was closed (no bytes)
};

// Called on the loop's thread; keep it short.
using TrafficLog = std::function<void(Traffic, std::span<const std::uint8_t>)>;

struct LineCounters {
    std::uint64_t requestsSeen = 0;  // frames handed to the simulator
    std::uint64_t requestsIgnored = 0;  // of those, sent at other line settings than the unit's
    std::uint64_t answersSent = 0;   // answers written completely
    std::uint64_t bursts = 0;        // write() bursts (a split answer makes two)
    std::uint64_t bytesDiscarded = 0;
    std::uint64_t drops = 0;
};

struct LineOptions {
    // Silence after which unfinished bytes are dropped. A frame written in
    // one go arrives within far less; the tool's own end-of-frame gap is 50 ms.
    std::int64_t frameGapMs = 5;
    // Every request comes back on the line before its answer, as through an
    // RS-485 adapter without echo suppression.
    bool echo = false;
};

class SimulatedLine {
public:
    explicit SimulatedLine(EncoderSimulator simulator = {}, LineOptions options = {});
    ~SimulatedLine();  // stops the loop and closes the line
    SimulatedLine(const SimulatedLine&) = delete;
    SimulatedLine& operator=(const SimulatedLine&) = delete;

    // Creates a raw pseudo-terminal and returns the slave path for the client
    // (e.g. /dev/pts/3). Throws std::system_error.
    std::string OpenPty();
    // Opens a serial device raw at 115200 8N1, or at the unit's settings
    // unless they take effect Never. Throws std::system_error.
    void OpenDevice(const std::string& path);
    // The path a client opens: the slave of the pty or the device itself.
    std::string path() const;

    // Set before Start.
    void SetTrafficLog(TrafficLog log);

    void Start();
    void Stop();  // idempotent; the line stays open

    // Closes the current line and opens a fresh one of the same kind,
    // resetting the simulator's drop state. Returns the new path.
    std::string Reopen();

    // The unit is switched off and on: its registers 0 to 2 come into force
    // (EncoderSimulator::Restart) and a device is set to them. Cuts short an
    // answer on its way, as a power cycle would.
    void Restart();

    // Run-time control, applied from the next request on.
    void SetFault(FaultMode mode);
    void SetSpeed(std::int32_t countsPerSecond);

    // Runs fn on the simulator under the line's lock (register access).
    template <typename Fn>
    auto WithSimulator(Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        return fn(simulator_);
    }

    // Another unit on the same line, as on an RS-485 bus: every unit hears
    // every request and each answers as it would alone, so units at other
    // addresses keep out of each other's way (requests to address 0 they
    // all answer, as on a bus). Before Start; the first unit is the
    // simulator, the one SetFault and SetSpeed act on, and the one whose
    // settings a serial device follows. Returns its number, from 1.
    std::size_t AddUnit(EncoderSimulator unit);
    // Runs fn on unit number (0: the simulator) under the line's lock.
    template <typename Fn>
    auto WithUnit(std::size_t number, Fn&& fn)
    {
        std::lock_guard lock(mutex_);
        return fn(number == 0 ? simulator_ : others_.at(number - 1));
    }

    std::int64_t NowMs() const;
    LineCounters counters() const;
    // Blocks until done(counters) holds or the timeout passes; false on timeout.
    bool WaitForCounters(const std::function<bool(const LineCounters&)>& done,
                         std::chrono::milliseconds timeout) const;
    bool lineOpen() const;

private:
    enum class Kind { None, Pty, Device };

    void Run();
    bool Serve(std::span<const std::uint8_t> request);  // false when stopped meanwhile
    bool WriteBurst(std::span<const std::uint8_t> bytes);
    void SetDeviceToUnit();  // the device at the unit's settings in force
    bool PauseMs(std::int64_t ms);  // false when woken to stop
    void CloseLine();
    void DropLine();  // CloseLine on the loop's own initiative, counted and logged
    void Count(std::uint64_t LineCounters::*counter, std::uint64_t n = 1);
    void Log(Traffic traffic, std::span<const std::uint8_t> bytes);

    const LineOptions options_;
    const std::chrono::steady_clock::time_point epoch_;

    mutable std::mutex mutex_;  // guards simulator_, others_, counters_, path_
    mutable std::condition_variable countersChanged_;
    EncoderSimulator simulator_;
    std::vector<EncoderSimulator> others_;
    LineCounters counters_;
    std::string path_;
    std::string devicePath_;
    Kind kind_ = Kind::None;

    // Owned by the loop while it runs; changed only while it is stopped.
    int lineFd_ = -1;
    int slaveFd_ = -1;  // held open so the master never sees a hang-up between clients
    std::atomic<bool> lineOpen_{false};

    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    std::thread thread_;
    TrafficLog log_;
};

}  // namespace corvanta::sim
