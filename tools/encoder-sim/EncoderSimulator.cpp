/*
 * Plays the encoder's side of a Modbus RTU exchange in memory: a request frame and a time go in,
 * an Answer made of byte chunks and line flags comes out. A request that is heard passes the
 * frame, address and line checks, runs against the register array and is framed again, with the
 * chosen fault applied at the stage it concerns. The position is computed from a base value, a
 * base time and a speed, so the time comes from the caller and no clock is read here. The
 * take-effect mode decides whether address, baud rate and parity come from the live registers or
 * from a snapshot.
 */
#include "tools/encoder-sim/EncoderSimulator.h"

#include <algorithm>
#include <stdexcept>

#include "protocol/Frame.h"

namespace corvanta::sim {
namespace {

constexpr int kMaxReadCount = 125;
constexpr int kMaxWriteCount = 123;
constexpr int kStoredRegisters = kPositionRegister;  // 0 to 20 are stored and writable

// The power-on contents equal the window's default field values, so the
// first configuration read changes nothing on screen.
constexpr std::array<std::uint16_t, kRegisterCount> kDefaults{
    1,     // 0 communication address
    5,     // 1 baud rate: "115200"
    0,     // 2 parity: "无校验"
    0,     // 3 protocol: "主动"
    1,     // 4 turn counting: "多圈"
    0,     // 5 cycle mode: "往复"
    0,     // 6 direction: "顺时针"
    3600,  // 7 resolution per turn
    0,     // 8 DAC resolution: "12位"
    3276,  // 9 current upper limit
    0,     // 10 current lower limit
    0,    4096,  // 11, 12 cycle value
    0,    4096,  // 13, 14 reciprocation value
    0,    4096,  // 15, 16 upper limit position
    0,    0,     // 17, 18 lower limit position
    0,    0,     // 19, 20 preset value
    0,    0,     // 21, 22 position (computed, never stored)
};

// List registers and the number of entries in each list: a low byte equal
// to the count is the first position outside the list.
struct ListRegister {
    int index;
    std::uint8_t entries;
};
// Parity, register 2, has codes 0 to 2, so its count 3 is the first code with no entry.
constexpr std::array<ListRegister, 7> kListRegisters{{{1, 6}, {2, 3}, {3, 3}, {4, 2}, {5, 2}, {6, 2}, {8, 2}}};

// First (high-word) registers of the 32-bit values.
constexpr std::array<int, 6> kWideRegisters{11, 13, 15, 17, kPresetRegister, kPositionRegister};

std::vector<std::uint8_t> ExceptionAnswer(std::span<const std::uint8_t> pdu, std::uint8_t code)
{
    const auto answer = ExceptionPdu(pdu[0], code);
    return {answer.begin(), answer.end()};
}

// A baud code outside its list becomes 0 and a parity code outside its list becomes empty;
// Reachable takes either as a unit nobody can talk to.
UnitSettings SettingsOf(const std::array<std::uint16_t, kRegisterCount>& registers)
{
    return {registers[kAddressRegister], SettingOfCode(kBaudRateItems, registers[kBaudRegister]).value_or(0),
            SettingOfCode(kParityItems, registers[kParityRegister])};
}

// Refuses the position registers too: 20 passes, 21 throws.
void CheckStored(int index)
{
    if (index < 0 || index >= kStoredRegisters) {
        throw std::out_of_range("EncoderSimulator: register " + std::to_string(index) + " is not stored");
    }
}

}  // namespace

std::string FaultName(Fault fault)
{
    switch (fault) {
    case Fault::None: return "none";
    case Fault::Silent: return "silent";
    case Fault::BadCrc: return "bad-crc";
    case Fault::Split: return "split";
    case Fault::Slow: return "slow";
    case Fault::Exceptions: return "exceptions";
    case Fault::OutOfRange: return "out-of-range";
    case Fault::DropAfter: return "drop-after";
    case Fault::IgnoreRegister: return "ignore-register";
    }
    return "unknown";
}

std::vector<std::uint8_t> Answer::Bytes() const
{
    std::vector<std::uint8_t> all;
    for (const AnswerChunk& chunk : chunks) {
        all.insert(all.end(), chunk.bytes.begin(), chunk.bytes.end());
    }
    return all;
}

bool Reachable(const UnitSettings& unit, const LineView& seen)
{
    if (unit.baud == 0 || unit.baud != seen.baud || !unit.parity) {
        return false;
    }
    // Without the parity enable flag only odd can be told from the rest, so a unit set to none
    // matches a line seen as even.
    if (seen.parityEnableShown) {
        return *unit.parity == seen.parity;
    }
    return (*unit.parity == Parity::Odd) == (seen.parity == Parity::Odd);
}

EncoderSimulator::EncoderSimulator() : registers_(kDefaults), atRestart_(SettingsOf(kDefaults)) {}

Answer EncoderSimulator::HandleRequest(std::span<const std::uint8_t> request, std::int64_t nowMs)
{
    return Handle(request, nowMs);
}

Answer EncoderSimulator::HandleRequest(std::span<const std::uint8_t> request, std::int64_t nowMs,
                                       const LineView& seen)
{
    // A request on the wrong line stops here: it changes no register and does not count towards
    // DropAfter.
    if (!ReachableAt(seen)) {
        Answer unheard;
        unheard.wrongLine = true;
        return unheard;
    }
    return Handle(request, nowMs);
}

Answer EncoderSimulator::Handle(std::span<const std::uint8_t> request, std::int64_t nowMs)
{
    // Taken before the request runs, since a write changes the registers that SettingsInForce
    // reads. Writing the same settings again therefore leaves settingsChanged false.
    const UnitSettings before = SettingsInForce();
    Answer answer = HandleHeard(request, nowMs);
    answer.settingsChanged = takeEffect_ == SettingsTakeEffect::AfterAnswer && SettingsInForce() != before;
    return answer;
}

Answer EncoderSimulator::HandleHeard(std::span<const std::uint8_t> request, std::int64_t nowMs)
{
    if (fault_.fault == Fault::Silent) {
        return {};
    }
    // The size limit is tested first so that the cast to 16 bits cannot wrap on an oversized
    // request.
    if (request.size() > kMaxRtuFrameSize || !IsFrameAccepted(request, static_cast<std::int16_t>(request.size()))) {
        return {};
    }
    // Address 0 is the tool's own (it never uses broadcast); the address in
    // register 0 lets tools that cannot send to 0 talk to the device too.
    const std::uint8_t address = request[0];
    if (address != 0 && address != SettingsInForce().address) {
        return {};
    }
    // Stays so for each later request until ReconnectLine.
    if (lineDropped_) {
        return {{}, true};
    }
    // The count moves only under DropAfter, and only for accepted frames addressed to this unit.
    // With value 2 the tests are 0 >= 2, 1 >= 2 and 2 >= 2, so two requests are answered and the
    // third drops the line without being carried out.
    if (fault_.fault == Fault::DropAfter && requestsOnLine_++ >= fault_.value) {
        lineDropped_ = true;
        return {{}, true};
    }
    // The answer goes out under the address the request came to.
    return Frame(address, Execute(RtuPdu(request), nowMs));
}

std::vector<std::uint8_t> EncoderSimulator::Execute(std::span<const std::uint8_t> pdu, std::int64_t nowMs)
{
    // Comes before the dispatch, so a write refused by this fault leaves the registers as they
    // were.
    if (fault_.fault == Fault::Exceptions) {
        return ExceptionAnswer(pdu, kDeviceFailure);
    }
    switch (pdu[0]) {
    case kReadFunction: return ReadRegisters(pdu, nowMs);
    case kWriteFunction: return WriteRegisters(pdu, nowMs);
    default: return ExceptionAnswer(pdu, kIllegalFunction);
    }
}

std::vector<std::uint8_t> EncoderSimulator::ReadRegisters(std::span<const std::uint8_t> pdu, std::int64_t nowMs) const
{
    const std::optional<RegisterRequest> request = ReadRegisterRequest(pdu);
    if (!request) {
        return {};  // not a well-formed read: a real device would not see a frame
    }
    const int start = request->block.first;
    const int count = request->block.count;
    // The sum is taken in int, so a high start address cannot wrap back into the map. Start 22
    // with count 2 would need register 23 and is refused.
    if (count < 1 || count > kMaxReadCount || start + count > kRegisterCount) {
        return ExceptionAnswer(pdu, kIllegalDataAddress);
    }
    // One image serves the whole answer, so both position words belong to the same instant.
    const auto image = RegisterImage(nowMs);
    return ReadAnswerPdu(std::span(image).subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(count)));
}

std::vector<std::uint8_t> EncoderSimulator::WriteRegisters(std::span<const std::uint8_t> pdu, std::int64_t nowMs)
{
    const std::optional<RegisterRequest> request = ReadRegisterRequest(pdu);
    if (!request) {
        return {};
    }
    const int start = request->block.first;
    const int count = request->block.count;
    // The position registers are read-only: it moves only by a preset.
    if (count < 1 || count > kMaxWriteCount || request->values.size() != 2 * static_cast<std::size_t>(count) ||
        start + count > kStoredRegisters) {
        return ExceptionAnswer(pdu, kIllegalDataAddress);
    }
    // Everything is checked before the first store, so a refused block writes nothing. An ignored
    // register keeps its old value while the answer still confirms the whole block; only reading
    // it back shows the difference.
    for (int k = 0; k < count; ++k) {
        if (fault_.fault == Fault::IgnoreRegister && start + k == fault_.value) {
            continue;
        }
        registers_[static_cast<std::size_t>(start + k)] = PduWord(request->values, 2 * static_cast<std::size_t>(k));
    }
    // True when the block touches either preset word: start 20, count 1 does, start 17, count 2
    // ends just before. The value is built from the stored registers, so writing one word joins it
    // with the other's present content.
    if (start <= kPresetRegister + 1 && start + count > kPresetRegister) {
        const std::uint32_t preset = std::uint32_t{registers_[kPresetRegister]} << 16 | registers_[kPresetRegister + 1];
        PresetPosition(preset, nowMs);
    }
    const auto answer = WriteAnswerPdu(request->block);
    return {answer.begin(), answer.end()};
}

std::array<std::uint16_t, kRegisterCount> EncoderSimulator::RegisterImage(std::int64_t nowMs) const
{
    // Works on a copy: the position and the out-of-range values appear in reads but never enter
    // the stored registers.
    auto image = registers_;
    const std::uint32_t position = Position(nowMs);
    image[kPositionRegister] = static_cast<std::uint16_t>(position >> 16);
    image[kPositionRegister + 1] = static_cast<std::uint16_t>(position & 0xFFFF);
    if (fault_.fault == Fault::OutOfRange) {
        // Setting the top bit of the high word lifts each 32-bit value to at least 2^31, whatever
        // it held.
        for (int high : kWideRegisters) {
            image[static_cast<std::size_t>(high)] |= 0x8000;
        }
        for (const ListRegister& list : kListRegisters) {
            auto& reg = image[static_cast<std::size_t>(list.index)];
            // Only the low byte is replaced; the high byte stays as stored.
            reg = static_cast<std::uint16_t>((reg & 0xFF00) | list.entries);
        }
    }
    return image;
}

Answer EncoderSimulator::Frame(std::uint8_t address, std::span<const std::uint8_t> pdu) const
{
    if (pdu.empty()) {
        return {};
    }
    std::vector<std::uint8_t> answer = RtuFrame(address, pdu);
    // The CRC is the frame's last two bytes; flipping all their bits guarantees a mismatch while
    // the rest stays intact.
    if (fault_.fault == Fault::BadCrc) {
        answer[answer.size() - 2] ^= 0xFF;
        answer[answer.size() - 1] ^= 0xFF;
    }
    if (fault_.fault == Fault::Split) {
        // An odd length puts the extra byte in the second chunk: 7 bytes go as 3 and 4. The
        // fault's value is the delay of that second chunk.
        const auto half = static_cast<std::ptrdiff_t>(answer.size() / 2);
        return {{{0, {answer.begin(), answer.begin() + half}}, {fault_.value, {answer.begin() + half, answer.end()}}},
                false};
    }
    return {{{fault_.fault == Fault::Slow ? fault_.value : 0, std::move(answer)}}, false};
}

// Restarts the DropAfter count, but does not bring back a line already dropped.
void EncoderSimulator::SetFault(FaultMode mode)
{
    fault_ = mode;
    requestsOnLine_ = 0;
}

void EncoderSimulator::SetSettingsTakeEffect(SettingsTakeEffect when)
{
    // The snapshot is renewed with the mode, so OnRestart begins from what the registers hold now,
    // not from an older snapshot.
    takeEffect_ = when;
    atRestart_ = SettingsOf(registers_);
}

void EncoderSimulator::SetUnitSettings(const UnitSettings& settings)
{
    // Both codes are looked up before anything is stored, so a throw leaves the unit unchanged.
    // Setting atRestart_ as well puts the settings in force at once, even under OnRestart.
    const std::optional<std::int64_t> baud = CodeOfSetting(kBaudRateItems, settings.baud);
    if (!baud) {
        throw std::invalid_argument("EncoderSimulator: no baud rate code for " + std::to_string(settings.baud));
    }
    const std::optional<std::int64_t> parity =
        settings.parity ? CodeOfSetting(kParityItems, *settings.parity) : std::nullopt;
    if (!parity) {
        throw std::invalid_argument("EncoderSimulator: no parity code");
    }
    registers_[kAddressRegister] = settings.address;
    registers_[kBaudRegister] = static_cast<std::uint16_t>(*baud);
    registers_[kParityRegister] = static_cast<std::uint16_t>(*parity);
    atRestart_ = settings;
}

UnitSettings EncoderSimulator::SettingsInForce() const
{
    return takeEffect_ == SettingsTakeEffect::OnRestart ? atRestart_ : SettingsOf(registers_);
}

// Under Never any line reaches the unit, yet the address is still checked against the live
// registers.
bool EncoderSimulator::ReachableAt(const LineView& seen) const
{
    return takeEffect_ == SettingsTakeEffect::Never || Reachable(SettingsInForce(), seen);
}

void EncoderSimulator::Restart()
{
    atRestart_ = SettingsOf(registers_);
}

void EncoderSimulator::SetSpeed(std::int32_t countsPerSecond, std::int64_t nowMs)
{
    // Must come first: Position still needs the old speed and base time. After 2 s at 1000 counts
    // per second the base grows by 2000, and the new speed continues from there without a jump.
    positionBase_ = Position(nowMs);
    baseTimeMs_ = nowMs;
    speed_ = countsPerSecond;
}

std::uint16_t EncoderSimulator::Register(int index) const
{
    CheckStored(index);
    return registers_[static_cast<std::size_t>(index)];
}

// Unlike a write request, storing into the preset registers this way does not move the position.
void EncoderSimulator::SetRegister(int index, std::uint16_t value)
{
    CheckStored(index);
    registers_[static_cast<std::size_t>(index)] = value;
}

std::uint32_t EncoderSimulator::Position(std::int64_t nowMs) const
{
    // Whole seconds and the rest apart, each reduced on the way, so that no
    // speed and no span of time can overflow 64 bits.
    const std::int64_t elapsed = nowMs - baseTimeMs_;
    // At speed 1500 and 2500 ms elapsed, the whole seconds give 3000 and the remaining 500 ms give
    // 750, so it moved 3750.
    const std::int64_t moved = (speed_ % kPositionModulus) * ((elapsed / 1000) % kPositionModulus) % kPositionModulus +
                               std::int64_t{speed_} * (elapsed % 1000) / 1000;
    const std::int64_t position = (positionBase_ + moved) % kPositionModulus;
    // The remainder keeps its sign in C++, so turning backwards past zero needs the modulus added:
    // -1 becomes kPositionModulus - 1.
    return static_cast<std::uint32_t>(position < 0 ? position + kPositionModulus : position);
}

// The speed is kept, so a turning encoder moves on from the preset value.
void EncoderSimulator::PresetPosition(std::uint32_t value, std::int64_t nowMs)
{
    positionBase_ = value % kPositionModulus;
    baseTimeMs_ = nowMs;
}

// The fault itself stays set, so DropAfter counts afresh on the new line.
void EncoderSimulator::ReconnectLine()
{
    lineDropped_ = false;
    requestsOnLine_ = 0;
}

// Bytes 0x0A and 0xFF give "0A FF"; no bytes give an empty string.
std::string ToHexString(std::span<const std::uint8_t> bytes)
{
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (std::uint8_t b : bytes) {
        if (!text.empty()) {
            text += ' ';
        }
        text += kDigits[b >> 4];
        text += kDigits[b & 0x0F];
    }
    return text;
}

}  // namespace corvanta::sim
