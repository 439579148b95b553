#pragma once
// What the command line writes: data on standard output, one-line
// diagnostics on standard error, and whether the output reached its reader.

#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "serial/SerialPort.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

// First thing, before anything opens a file: a standard stream the program
// was started without is taken by /dev/null, so that no file opened later
// gets its number and what is meant for it (the eventfd of Qt's event loop
// would take standard output's, and refuse a print as an invalid argument).
// Printing then fails as to a closed standard output.
void GuardStandardStreams();
// False once the output cannot be written (a full disk, a closed pipe or
// standard output): nothing printed counts as printed then.
bool Print(const std::string& text);
bool OutputFailed();
// From now on Print writes to standard error: a capture takes standard output.
void PrintToStandardError();
// "corvanta-cli: text" on standard error.
void Note(const std::string& text);
// Notes the failure and returns its code.
ExitCode Report(const Failure& failure);
// The command's code, or ExitCode::Output (with a message) when anything
// printed did not reach standard output.
ExitCode FinishOutput(ExitCode code);

bool IsTerminal(std::FILE* stream);
// The command line's words for the parities.
inline constexpr std::array<std::pair<Parity, std::string_view>, 3> kParityWords{{
    {Parity::None, "none"}, {Parity::Odd, "odd"}, {Parity::Even, "even"},
}};
std::string_view ParityName(Parity parity);
std::optional<Parity> ParityNamed(std::string_view word);

}  // namespace corvanta::cli
