// encoder-sim: the simulated encoder on a pseudo-terminal or a serial device,
// for trying the tool (or any Modbus client) without the hardware.

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "protocol/Version.h"
#include "tools/encoder-sim/EncoderSimulator.h"
#include "tools/encoder-sim/SimulatedLine.h"

namespace {

using corvanta::sim::FaultMode;
using corvanta::Parity;
using corvanta::sim::SettingsTakeEffect;

// Turns the command line into one Options value, builds a simulated unit from it and serves that
// unit until a signal ends the program. main configures the simulator completely, moves it into a
// SimulatedLine, opens the device or pseudo-terminal and only then starts serving; after the move
// the simulator is reached through the line alone. Apart from the help and version texts, standard
// output carries just the path, so a script can read it without sorting out log lines, which go to
// standard error. Bad arguments exit with 2, a line that cannot be opened or restarted with 1, and
// a stop by signal with 0.
constexpr const char* kUsage =
    "usage: encoder-sim [--device PATH] [--speed N] [--address N] [--baud N] [--parity none|odd|even]\n"
    "                   [--apply-settings-on-restart | --any-line-settings] [--echo]\n"
    "                   [--silent | --bad-crc | --split-ms N | --slow-ms N | --exceptions | --out-of-range | --drop-after N\n"
    "                    | --ignore-register N]\n"
    "\n"
    "Answers Modbus RTU functions 3 and 16 at address 0 and at the address held in\n"
    "register 0, like the encoder. Without --device it creates a pseudo-terminal and\n"
    "prints the path to open on standard output. Requests and answers are logged in\n"
    "hex on standard error. Runs until interrupted; SIGHUP restarts the unit.\n"
    "\n"
    "It hears only a line at its own speed (register 1) and parity (register 2). On a\n"
    "pty it reads them from the client's settings, where odd parity shows but none and\n"
    "even look alike. A save of registers 0 to 2 takes effect once acknowledged.\n"
    "\n"
    "  --device PATH     serve a serial device (raw, at the unit's settings) instead of a pty\n"
    "  --speed N         the position turns by N counts per second (default 1000; 0 stands still)\n"
    "  --address N       start with address N (1 to 247) in register 0 (default 1)\n"
    "  --baud N          start at N baud: 4800, 9600, 19200, 38400, 57600 or 115200 (default)\n"
    "  --parity P        start with parity none (default), odd or even\n"
    "  --apply-settings-on-restart  a save of registers 0 to 2 takes effect only at a restart\n"
    "  --any-line-settings  answer at any speed and parity, whatever registers 1 and 2 hold\n"
    "  --echo            send every request back before its answer, as an RS-485 adapter\n"
    "                    without echo suppression does\n"
    "  --silent          never answer\n"
    "  --bad-crc         answer with a corrupted CRC\n"
    "  --split-ms N      send every answer in two parts, N ms apart\n"
    "  --slow-ms N       send every answer N ms after its request\n"
    "  --exceptions      answer every request with an exception\n"
    "  --out-of-range    report values that cannot be decoded (top bit set, list position outside its list)\n"
    "  --drop-after N    answer N requests, then close the line\n"
    "  --ignore-register N  acknowledge writes but keep register N (0 to 20) as it was\n"
    "  --help            show this text\n"
    "  --version         show the version\n";

// The defaults here are what runs when an option is absent, so they have to agree with the
// defaults named in kUsage. An empty device means a pseudo-terminal.
struct Options {
    std::optional<std::string> device;
    std::int32_t speed = corvanta::sim::kDefaultSpeed;
    FaultMode fault;
    corvanta::sim::UnitSettings unit;
    SettingsTakeEffect takeEffect = SettingsTakeEffect::AfterAnswer;
    corvanta::sim::LineOptions line;
};

// Serves two callers: LogSettings prints the word, and ParseArguments compares the user's --parity
// word with it. Changing a word here therefore changes what the option accepts, while the usage
// and error texts have to be changed by hand.
const char* ParityName(std::optional<Parity> parity)
{
    if (!parity) {
        return "unknown";
    }
    switch (*parity) {
    case Parity::None: return "none";
    case Parity::Odd: return "odd";
    case Parity::Even: return "even";
    }
    // Reached only by a value outside the three enumerators. The switch has no default, so a
    // compiler that warns about unhandled enumerators can point here when Parity grows.
    return "unknown";
}

// Reads a decimal number from min to max, both included, and gives nullopt for anything else. The
// range is checked in long long, before the cast to T: 70000 for a 16-bit address is refused,
// where casting first would turn it into 4464.
template <typename T>
std::optional<T> ParseNumber(std::string_view text, T min, T max)
{
    long long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text: "12x" parses as 12 but stops one character short. Empty
    // text and numbers too large for long long come back as an error code, and from_chars skips no
    // leading blanks.
    if (error != std::errc{} || end != text.data() + text.size() || value < min || value > max) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

// Being noreturn lets callers dereference an optional right after its check, without an else
// branch. Its exit code 2 sets a bad command line apart from a line that fails to open.
[[noreturn]] void Fail(const std::string& message)
{
    std::cerr << "encoder-sim: " << message << "\n" << kUsage;
    std::exit(2);
}

// Works from left to right and stops at the first problem. --help and --version exit on the spot,
// so "--help --bogus" prints the help, while "--bogus --help" fails on the first word.
Options ParseArguments(int argc, char** argv)
{
    Options options;
    bool faultGiven = false;
    bool takeEffectGiven = false;
    // The two options exclude each other because both write the one takeEffect field. The flag,
    // rather than a comparison with the default, tells whether it was set; giving the same option
    // twice is refused as well.
    const auto setTakeEffect = [&](SettingsTakeEffect when) {
        if (takeEffectGiven) {
            Fail("choose --apply-settings-on-restart or --any-line-settings, not both");
        }
        takeEffectGiven = true;
        options.takeEffect = when;
    };
    // A FaultMode holds a single fault, so a second one would silently replace the first without
    // this check.
    const auto setFault = [&](FaultMode mode) {
        if (faultGiven) {
            Fail("choose one fault mode");
        }
        faultGiven = true;
        options.fault = mode;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Moves the loop's own index on, so the word taken as a value is not read again as an
        // option. It must be called just once per option, since a second call would swallow the
        // next argument. The word is taken as it stands, even if it begins with dashes.
        const auto value = [&]() -> std::string_view {
            if (i + 1 >= argc) {
                Fail(std::string(arg) + " needs a value");
            }
            return argv[++i];
        };
        // The upper limit is the largest 32-bit signed value, 2147483647, although the result is
        // 64 bits wide. The count is read before setFault runs, so a bad count is reported ahead
        // of a second fault mode.
        const auto count = [&](std::string_view name) {
            const auto n = ParseNumber<std::int64_t>(value(), 0, std::numeric_limits<std::int32_t>::max());
            if (!n) {
                Fail(std::string(name) + " takes a count of 0 or more");
            }
            return *n;
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            std::exit(0);
        } else if (arg == "--version") {
            std::cout << "encoder-sim " << corvanta::kVersion << "\n";
            std::exit(0);
        } else if (arg == "--device") {
            options.device = std::string(value());
        } else if (arg == "--speed") {
            const auto speed = ParseNumber<std::int32_t>(value(), std::numeric_limits<std::int32_t>::min(),
                                                         std::numeric_limits<std::int32_t>::max());
            if (!speed) {
                Fail("--speed takes a whole number of counts per second");
            }
            options.speed = *speed;
        } else if (arg == "--address") {
            const auto address = ParseNumber<std::uint16_t>(value(), 1, 247);
            if (!address) {
                Fail("--address takes an address from 1 to 247");
            }
            options.unit.address = *address;
        } else if (arg == "--baud") {
            const auto baud = ParseNumber<std::int32_t>(value(), 1, std::numeric_limits<std::int32_t>::max());
            // The range check alone would let 9601 through; the lookup in the register map's list
            // accepts only rates that have a register code. ParseNumber's result is tested first,
            // since it may be empty.
            if (!baud || !corvanta::CodeOfSetting(corvanta::kBaudRateItems, *baud)) {
                Fail("--baud takes 4800, 9600, 19200, 38400, 57600 or 115200");
            }
            options.unit.baud = *baud;
        } else if (arg == "--parity") {
            const std::string_view name = value();
            const auto& parities = corvanta::kParityItems;
            // Searches the register map's list instead of a list of its own, so a parity is
            // accepted only if register 2 can hold it.
            const auto parity = std::find_if(parities.begin(), parities.end(),
                                             [name](const auto& item) { return name == ParityName(item.setting); });
            if (parity == parities.end()) {
                Fail("--parity takes none, odd or even");
            }
            options.unit.parity = parity->setting;
        } else if (arg == "--apply-settings-on-restart") {
            setTakeEffect(SettingsTakeEffect::OnRestart);
        } else if (arg == "--any-line-settings") {
            setTakeEffect(SettingsTakeEffect::Never);
        } else if (arg == "--echo") {
            options.line.echo = true;
        } else if (arg == "--silent") {
            setFault(FaultMode::Silent());
        } else if (arg == "--bad-crc") {
            setFault(FaultMode::BadCrc());
        } else if (arg == "--split-ms") {
            setFault(FaultMode::Split(count(arg)));
        } else if (arg == "--slow-ms") {
            setFault(FaultMode::Slow(count(arg)));
        } else if (arg == "--exceptions") {
            setFault(FaultMode::Exceptions());
        } else if (arg == "--out-of-range") {
            setFault(FaultMode::OutOfRange());
        } else if (arg == "--drop-after") {
            setFault(FaultMode::DropAfter(count(arg)));
        } else if (arg == "--ignore-register") {
            // The upper limit stops one short of the position register, so the position itself
            // cannot be chosen.
            const auto index = ParseNumber<std::int64_t>(value(), 0, corvanta::sim::kPositionRegister - 1);
            if (!index) {
                Fail("--ignore-register takes a register from 0 to 20");
            }
            setFault(FaultMode::IgnoreRegister(*index));
        } else {
            Fail("unknown argument " + std::string(arg));
        }
    }
    return options;
}

// Installed in main as the line's traffic callback. Each event is written with one fprintf call,
// which keeps a line whole when another thread logs at the same time.
void LogTraffic(corvanta::sim::Traffic traffic, std::span<const std::uint8_t> bytes)
{
    using corvanta::sim::Traffic;
    const char* tag = "";
    switch (traffic) {
    // The tags for bytes on the line are padded to eight characters, so the hex of requests,
    // answers and discarded bytes starts in the same column.
    case Traffic::Request: tag = "request "; break;
    case Traffic::Answer: tag = "answer  "; break;
    case Traffic::Discarded: tag = "discard "; break;
    case Traffic::Ignored: tag = "ignored: not at the unit's speed and parity"; break;
    case Traffic::LineDropped: tag = "line dropped"; break;
    }
    std::fprintf(stderr, "%s%s\n", tag, corvanta::sim::ToHexString(bytes).c_str());
}

// Reports the settings the unit really listens with, asked from the simulator rather than taken
// from Options, since a client may have saved others by the time of a restart.
void LogSettings(corvanta::sim::SimulatedLine& line, const char* what)
{
    // Both values are fetched in one visit and returned as copies, so nothing refers to the
    // simulator once the call is over.
    const auto [unit, when] = line.WithSimulator([](const corvanta::sim::EncoderSimulator& simulator) {
        return std::pair(simulator.SettingsInForce(), simulator.settingsTakeEffect());
    });
    // Speed and parity play no part in this mode, so printing the register values would mislead;
    // the address still counts.
    if (when == SettingsTakeEffect::Never) {
        std::fprintf(stderr, "encoder-sim: %s any speed and parity, address %u\n", what, unsigned{unit.address});
    } else {
        std::fprintf(stderr, "encoder-sim: %s %d baud, parity %s, address %u\n", what, static_cast<int>(unit.baud),
                     ParityName(unit.parity), unsigned{unit.address});
    }
}

}  // namespace

// Steps depend on their order: signals are blocked before Start, the simulator is configured
// before it is moved, and the traffic log is set before the line opens.
int main(int argc, char** argv)
{
    const Options options = ParseArguments(argc, argv);

    // Blocked before the loop's thread exists, so only sigwait below sees them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    corvanta::sim::EncoderSimulator simulator;
    simulator.SetUnitSettings(options.unit);
    simulator.SetSettingsTakeEffect(options.takeEffect);
    simulator.SetFault(options.fault);
    simulator.SetSpeed(options.speed, 0);
    // The local simulator is moved from here on and must not be used again; LogSettings goes
    // through WithSimulator for that reason.
    corvanta::sim::SimulatedLine line(std::move(simulator), options.line);
    line.SetTrafficLog(LogTraffic);

    std::string path;
    // Opening comes before Start, so a wrong path or a busy device ends the program before
    // anything is served.
    try {
        if (options.device) {
            line.OpenDevice(*options.device);
            path = *options.device;
        } else {
            path = line.OpenPty();
        }
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "encoder-sim: %s\n", error.what());
        return 1;
    }
    line.Start();

    // endl flushes, which matters when standard output is a pipe: a script waiting for the path
    // gets it now and not when the program ends. Serving has already started by then, so the path
    // can be opened at once.
    std::cout << path << std::endl;
    std::fprintf(stderr, "encoder-sim: serving %s, speed %d counts/s, fault %s\n", path.c_str(), options.speed,
                 corvanta::sim::FaultName(options.fault.fault).c_str());
    LogSettings(line, "listening at");

    int signal = 0;
    // SIGHUP restarts the unit and waits again. SIGINT or SIGTERM fails the second test and leaves
    // the loop, with signal still holding which one it was for the closing message.
    while (sigwait(&signals, &signal) == 0 && signal == SIGHUP) {
        try {
            line.Restart();
        } catch (const std::system_error& error) {
            std::fprintf(stderr, "encoder-sim: %s\n", error.what());
            return 1;
        }
        // Logged again because a restart can bring saved settings into force, for instance a new
        // baud rate under --apply-settings-on-restart.
        LogSettings(line, "restarted, listening at");
    }
    line.Stop();
    std::fprintf(stderr, "encoder-sim: stopped by %s\n", signal == SIGINT ? "SIGINT" : "SIGTERM");
    return 0;
}
