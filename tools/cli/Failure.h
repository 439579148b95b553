#pragma once
// How a command ends: one exit code per kind of failure, and a one-line message.

#include <csignal>
#include <string>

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
    Internal = 1,       // a fault of this program; should never be seen
    Usage = 2,          // the command line itself
    Port = 3,           // the port cannot be opened, is held, or failed while open
    NoAnswer = 4,       // silent device, or only frames that fail the length or CRC rule
    Refused = 5,        // the device answered with an exception
    OutOfRange = 6,     // an answer the window would show as "数据超范围溢出"
    InvalidInput = 7,   // a value, key or file the checks refuse; nothing was sent
    Mismatch = 8,       // the read-back after a save differs
    UnitsFailed = 9,    // commissioning: at least one unit failed, was left unverified or is not on record
    Output = 10,        // the output could not be written (full disk, closed pipe or standard output)
    RecordWaiting = 11,  // commissioning: rows wait in the database record's spool, not yet sent
    // A stop signal during a single exchange: 128 + the signal, as a shell
    // shows a program ended by it. The port is released first.
    Hangup = 128 + kHangupSignal,
    Interrupted = 128 + SIGINT,
    Quit = 128 + kQuitSignal,
    Terminated = 128 + SIGTERM,
};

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
