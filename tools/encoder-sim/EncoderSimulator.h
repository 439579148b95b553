#pragma once
// A simulated encoder as a pure request handler: request bytes and the time
// in, answer bytes out. No I/O and no clock of its own, so tests drive it in
// virtual time and the pseudo-terminal loop, the demo and the benchmarks
// share the very same behaviour.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "device/Parameters.h"

namespace corvanta::sim {

inline constexpr int kRegisterCount = 23;  // holding registers 0 to 22

// Register numbers the simulator gives a meaning of its own to.
inline constexpr int kAddressRegister = 0;
inline constexpr int kBaudRegister = 1;    // a code of kBaudRateItems
inline constexpr int kParityRegister = 2;  // a code of kParityItems
inline constexpr int kPresetRegister = 19;    // 19 (high word) and 20
inline constexpr int kPositionRegister = 21;  // 21 (high word) and 22, read-only

// The position counter has 31 bits: 0 to 2147483647.
inline constexpr std::int64_t kPositionModulus = std::int64_t{1} << 31;

inline constexpr std::int32_t kDefaultSpeed = 1000;  // counts per second

// Exception codes of the answers the simulator can give.
inline constexpr std::uint8_t kIllegalFunction = 1;
inline constexpr std::uint8_t kIllegalDataAddress = 2;
inline constexpr std::uint8_t kDeviceFailure = 4;

// Each misbehaviour has a name; the handler applies each in one place.
enum class Fault {
    None,
    Silent,      // hears nothing, does nothing, never answers
    BadCrc,      // works, but every answer carries a corrupted CRC
    Split,       // every answer goes out in two parts, `value` ms apart
    Slow,        // every answer goes out `value` ms after its request
    Exceptions,  // executes nothing and answers every request with an exception
    OutOfRange,  // reads report values the tool cannot decode
    // Answers `value` requests; the next one takes the line away unanswered.
    // (Not right after the last answer: a pty hang-up throws away what the
    // client has not read yet, and that answer would be lost with it.)
    DropAfter,
    // Acknowledges every write but keeps register `value` as it was, like a
    // device that quietly refuses one setting.
    IgnoreRegister,
};

struct FaultMode {
    Fault fault = Fault::None;
    std::int64_t value = 0;  // Split: the pause in ms; DropAfter: the request count; IgnoreRegister: the register

    static FaultMode None() { return {}; }
    static FaultMode Silent() { return {Fault::Silent, 0}; }
    static FaultMode BadCrc() { return {Fault::BadCrc, 0}; }
    static FaultMode Split(std::int64_t pauseMs) { return {Fault::Split, pauseMs}; }
    static FaultMode Slow(std::int64_t delayMs) { return {Fault::Slow, delayMs}; }
    static FaultMode Exceptions() { return {Fault::Exceptions, 0}; }
    static FaultMode OutOfRange() { return {Fault::OutOfRange, 0}; }
    static FaultMode DropAfter(std::int64_t requests) { return {Fault::DropAfter, requests}; }
    static FaultMode IgnoreRegister(std::int64_t index) { return {Fault::IgnoreRegister, index}; }

    friend bool operator==(const FaultMode&, const FaultMode&) = default;
};

std::string FaultName(Fault fault);

// Where the unit listens: registers 0 to 2 as they are in force. A code
// outside its list is kept as it is and matches no line.
struct UnitSettings {
    std::uint16_t address = 1;
    std::int32_t baud = 115200;  // 0: register 1 holds a code outside kBaudRateItems
    std::optional<Parity> parity = Parity::None;  // nothing: register 2 holds a code outside kParityItems

    friend bool operator==(const UnitSettings&, const UnitSettings&) = default;
};

// The client's line settings as the unit's end of the line shows them.
// A Linux pseudo-terminal keeps the speed and PARODD but clears PARENB, so
// there odd shows and none and even look alike; a fake line may show all.
struct LineView {
    std::int32_t baud = 0;
    Parity parity = Parity::None;  // Odd where PARODD is set
    bool parityEnableShown = true;  // false: PARENB is not known, only odd or not

    friend bool operator==(const LineView&, const LineView&) = default;
};

// Whether a unit at `unit` hears a client whose line shows `seen`: the speed
// must match and, as far as the line shows it, the parity.
bool Reachable(const UnitSettings& unit, const LineView& seen);

// When a write of registers 0 to 2 changes where the unit listens.
enum class SettingsTakeEffect {
    // Answers at any speed and parity, whatever registers 1 and 2 hold; a
    // new address counts from the next request.
    Never,
    // From the next request on: the acknowledgement goes out at the old settings.
    AfterAnswer,
    // Only at the next Restart().
    OnRestart,
};

// One burst on the wire, sent delayMs after the previous one (or after the
// request, for the first).
struct AnswerChunk {
    std::int64_t delayMs = 0;
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const AnswerChunk&, const AnswerChunk&) = default;
};

struct Answer {
    std::vector<AnswerChunk> chunks;  // empty: no answer
    bool dropLine = false;            // close the line once the chunks are out
    bool wrongLine = false;           // sent at settings the unit does not listen at: never heard
    bool settingsChanged = false;     // the unit listens elsewhere once the chunks are out

    bool Empty() const { return chunks.empty(); }
    // All chunks joined, as the far side finally holds them.
    std::vector<std::uint8_t> Bytes() const;
};

class EncoderSimulator {
public:
    EncoderSimulator();

    // Handles one complete request frame received at nowMs (any monotonic
    // millisecond count; only differences matter), sent at the unit's own
    // line settings.
    Answer HandleRequest(std::span<const std::uint8_t> request, std::int64_t nowMs);
    // The same, sent on a line that shows `seen`.
    Answer HandleRequest(std::span<const std::uint8_t> request, std::int64_t nowMs, const LineView& seen);

    // Brings registers 0 to 2 into force as they are now. The default is Never.
    void SetSettingsTakeEffect(SettingsTakeEffect when);
    SettingsTakeEffect settingsTakeEffect() const { return takeEffect_; }
    // Writes registers 0 to 2 and brings them into force at once, as for a
    // unit configured before the session. Throws std::invalid_argument for
    // a baud rate or parity the unit does not offer.
    void SetUnitSettings(const UnitSettings& settings);
    // Where the unit listens now (with Never: the registers as they are).
    UnitSettings SettingsInForce() const;
    // True when the unit hears a client on a line that shows `seen`.
    bool ReachableAt(const LineView& seen) const;
    // A power cycle: registers 0 to 2 come into force; the stored registers,
    // the position, the speed and the fault carry on.
    void Restart();

    // Setting a fault restarts the DropAfter count.
    void SetFault(FaultMode mode);
    FaultMode fault() const { return fault_; }

    // Counts per second; negative turns the other way, 0 stands still.
    void SetSpeed(std::int32_t countsPerSecond, std::int64_t nowMs);
    std::int32_t speed() const { return speed_; }

    // Registers 0 to 20 as stored (the position is not stored: see Position).
    // Indices outside 0 to 20 throw std::out_of_range.
    std::uint16_t Register(int index) const;
    void SetRegister(int index, std::uint16_t value);

    // The counter behind registers 21 and 22.
    std::uint32_t Position(std::int64_t nowMs) const;
    void PresetPosition(std::uint32_t value, std::int64_t nowMs);

    // After DropAfter took the line away: a fresh line, counted from zero.
    void ReconnectLine();
    bool LineDropped() const { return lineDropped_; }

private:
    Answer Handle(std::span<const std::uint8_t> request, std::int64_t nowMs);
    Answer HandleHeard(std::span<const std::uint8_t> request, std::int64_t nowMs);
    // On the request's PDU; each returns the answer's PDU, empty for none.
    std::vector<std::uint8_t> Execute(std::span<const std::uint8_t> pdu, std::int64_t nowMs);
    std::vector<std::uint8_t> ReadRegisters(std::span<const std::uint8_t> pdu, std::int64_t nowMs) const;
    std::vector<std::uint8_t> WriteRegisters(std::span<const std::uint8_t> pdu, std::int64_t nowMs);
    std::array<std::uint16_t, kRegisterCount> RegisterImage(std::int64_t nowMs) const;
    // The answer's PDU as it goes out on the line, with the fault's effects.
    Answer Frame(std::uint8_t address, std::span<const std::uint8_t> pdu) const;

    std::array<std::uint16_t, kRegisterCount> registers_{};
    SettingsTakeEffect takeEffect_ = SettingsTakeEffect::Never;
    UnitSettings atRestart_;  // in force with OnRestart
    std::int64_t positionBase_ = 0;  // position at baseTimeMs_
    std::int64_t baseTimeMs_ = 0;
    std::int32_t speed_ = kDefaultSpeed;

    FaultMode fault_;
    std::int64_t requestsOnLine_ = 0;
    bool lineDropped_ = false;
};

// "00 03 2A" for logs and test messages.
std::string ToHexString(std::span<const std::uint8_t> bytes);

}  // namespace corvanta::sim
