#pragma once
// A passive listener's view of an RTU line: the bytes another master and its
// units put on the bus, cut into frames, each request paired with its answer
// and decoded by the register map's names. It never sends; it only reads.
// Pure: the caller passes the host's receive time with every batch of bytes,
// so it runs on virtual time in tests.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/Parameters.h"
#include "protocol/Pdu.h"

namespace corvanta::monitor {

using Micros = std::chrono::microseconds;

enum class Role : std::uint8_t {
    Request,
    Answer,
    Unknown,  // failed its CRC, too short, or of no shape this monitor knows
};

// Which part of a 32-bit parameter a register holds, when a frame carries only one.
enum class Half : std::uint8_t { Whole, High, Low };

struct NamedValue {
    const Parameter* parameter = nullptr;  // nullptr: a register outside the map
    int reg = 0;                           // the (first) register
    std::int64_t value = 0;
    Half half = Half::Whole;

    friend bool operator==(const NamedValue&, const NamedValue&) = default;
};

// What one frame says, as far as it can be read.
struct Decoded {
    Role role = Role::Unknown;
    // An answer: it answers the request seen last. A request: nothing yet.
    bool paired = false;
    std::optional<std::uint8_t> address;
    std::optional<std::uint8_t> function;  // without the exception flag
    std::optional<std::uint8_t> exception;
    std::optional<RegisterBlock> block;
    bool crcOk = false;
    std::vector<NamedValue> values;
    std::string note;  // why it decodes as nothing known; empty when it does
};

// What frame is, coming after request (empty when none waits for an answer).
// Functions 3, 6 and 16 and their exceptions are decoded.
Decoded Decode(std::span<const std::uint8_t> frame, std::span<const std::uint8_t> request);

// The values of the registers from first on, by the register map's names: a
// 32-bit parameter whole when both its registers are there, else its half.
std::vector<NamedValue> NameRegisters(int first, std::span<const std::uint16_t> words);

struct SeenFrame {
    Micros time{0};                // arrival of its first byte
    std::optional<Micros> gap;     // since the last byte of the piece before it
    std::vector<std::uint8_t> bytes;
    Decoded decoded;
};

struct Counters {
    long long frames = 0;       // pieces with a good CRC
    long long requests = 0;
    long long answers = 0;
    long long unanswered = 0;   // requests followed by another request, or by the end
    long long crcFailures = 0;  // pieces long enough for a frame that failed the CRC
    long long noiseBytes = 0;   // bytes of pieces too short for any frame

    friend bool operator==(const Counters&, const Counters&) = default;
};

class BusMonitor {
public:
    // silence: a quiet line this long ends whatever the lengths did not decide.
    explicit BusMonitor(Micros silence);

    // Bytes received at now.
    void Push(std::span<const std::uint8_t> bytes, Micros now);
    // The line has been quiet up to now.
    void Tick(Micros now);
    // When Tick next has work to do.
    std::optional<Micros> Deadline() const;
    // The end: what waits is cut, and a request still open counts as unanswered.
    void Finish();

    // Frames and pieces in the order they came.
    std::optional<SeenFrame> Next();
    const Counters& counters() const { return counters_; }
    std::size_t pendingBytes() const { return pending_.size(); }

private:
    void Cut(bool quiet);
    void Emit(std::size_t length);

    Micros silence_;
    std::vector<std::uint8_t> pending_;
    std::vector<Micros> arrivals_;  // one per pending byte
    std::optional<Micros> lastEnd_;
    std::vector<std::uint8_t> openRequest_;
    std::deque<SeenFrame> ready_;
    Counters counters_;
};

// One line of text for a frame: time, gap, role, address, function, block,
// CRC status and the values as key=value; hex and the reason when it decodes
// as nothing known.
std::string FrameText(const SeenFrame& frame);
// One JSON object on one line.
std::string FrameJson(const SeenFrame& frame);
// key=value for each value, blank-separated.
std::string ValuesText(std::span<const NamedValue> values);
std::string SummaryText(const Counters& counters);
std::string HexText(std::span<const std::uint8_t> bytes);

}  // namespace corvanta::monitor
