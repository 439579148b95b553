#pragma once
// How a command ends: one exit code per kind of failure, and a one-line message.

#include <csignal>
#include <string>
#include <string_view>
#include <vector>

namespace corvanta::cli {

#if defined(SIGHUP) && defined(SIGQUIT)
inline constexpr int kHangupSignal = SIGHUP;
inline constexpr int kQuitSignal = SIGQUIT;
#else
// Windows has neither; their codes stay Linux's, and nothing stops with them there.
inline constexpr int kHangupSignal = 1;
inline constexpr int kQuitSignal = 3;
#endif

enum class ExitCode : int {
    Ok = 0,
    Internal = 1,
    Usage = 2,
    Port = 3,
    NoAnswer = 4,
    Refused = 5,
    OutOfRange = 6,
    InvalidInput = 7,
    Mismatch = 8,
    UnitsFailed = 9,
    Output = 10,
    RecordWaiting = 11,
    // A stop signal during a single exchange: 128 + the signal, as a shell
    // shows a program ended by it. The port is released first.
    Hangup = 128 + kHangupSignal,
    Interrupted = 128 + SIGINT,
    Quit = 128 + kQuitSignal,
    Terminated = 128 + SIGTERM,
};

// What an exit code means, as --help lists it and the manual page's EXIT
// STATUS begins each entry. A switch, so that the compiler names a code left
// without its meaning; empty for a number that is no exit code of this program.
constexpr std::string_view Meaning(ExitCode code)
{
    switch (code) {
    case ExitCode::Ok: return "done";
    case ExitCode::Internal: return "internal error";
    case ExitCode::Usage: return "usage: unknown command or option, missing or malformed argument";
    case ExitCode::Port: return "the port cannot be opened, is held by another program, or failed while open";
    case ExitCode::NoAnswer:
        return "no answer within the timeout (silent device, or only frames failing the length or CRC check; "
               "through a modbus-tcp:// gateway also its exception 0x0B or 0x0A)";
    case ExitCode::Refused: return "the device refused the request (exception answer)";
    case ExitCode::OutOfRange: return "an answer holds a value out of range (数据超范围溢出)";
    case ExitCode::InvalidInput:
        return "invalid input: a value outside its rule, an unknown key, unreadable or malformed JSON; nothing sent";
    case ExitCode::Mismatch: return "the read-back after a save or preset differs from what was written";
    case ExitCode::UnitsFailed: return "save --each: at least one unit failed, was left unverified or is not on record";
    case ExitCode::Output: return "the output could not be written (full disk, closed pipe or standard output)";
    case ExitCode::RecordWaiting:
        return "save --each with a database --record: rows wait in the spool, the server not reached";
    case ExitCode::Hangup: return "SIGHUP during a single exchange";
    case ExitCode::Interrupted: return "SIGINT (Ctrl+C) during a single exchange";
    case ExitCode::Quit: return "SIGQUIT during a single exchange";
    case ExitCode::Terminated: return "SIGTERM during a single exchange";
    }
    return {};
}

// Every exit code, lowest first: those of the 256 an exit status can be that
// have a meaning.
inline std::vector<ExitCode> ExitCodes()
{
    std::vector<ExitCode> codes;
    for (int status = 0; status <= 255; ++status) {
        if (!Meaning(static_cast<ExitCode>(status)).empty()) {
            codes.push_back(static_cast<ExitCode>(status));
        }
    }
    return codes;
}

// The exit code of a stop signal.
constexpr ExitCode StopCode(int signal)
{
    switch (signal) {
    case kHangupSignal: return ExitCode::Hangup;
    case kQuitSignal: return ExitCode::Quit;
    case SIGTERM: return ExitCode::Terminated;
    default: return ExitCode::Interrupted;
    }
}

constexpr bool IsStop(ExitCode code)
{
    return code == ExitCode::Hangup || code == ExitCode::Interrupted || code == ExitCode::Quit ||
           code == ExitCode::Terminated;
}

// The window's words for the same failures, which a technician knows from it.
inline constexpr const char* kPortErrorWords = " (串口错误)";
inline constexpr const char* kOutOfRangeWords = " (数据超范围溢出)";

struct Failure {
    ExitCode code = ExitCode::Internal;
    std::string message;
};

}  // namespace corvanta::cli
