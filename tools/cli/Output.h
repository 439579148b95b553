#pragma once
// What the command line writes: data on standard output, one-line
// diagnostics on standard error, and whether the output reached its reader.

#include <array>
#include <cstdio>
#include <string>
#include <string_view>

#include "serial/SerialPort.h"
#include "tools/cli/Failure.h"

namespace corvanta::cli {

// False once the output cannot be written (a full disk, a closed pipe or
// standard output): nothing printed counts as printed then.
bool Print(const std::string& text);
bool OutputFailed();
// "corvanta-cli: text" on standard error.
void Note(const std::string& text);
// Notes the failure and returns its code.
ExitCode Report(const Failure& failure);
// The command's code, or ExitCode::Output (with a message) when anything
// printed did not reach standard output.
ExitCode FinishOutput(ExitCode code);

bool IsTerminal(std::FILE* stream);
// The command line's words for the parities, by Parity, which orders them as
// register 2's codes do.
inline constexpr std::array<std::string_view, 3> kParityNames{"none", "odd", "even"};
std::string_view ParityName(Parity parity);

}  // namespace corvanta::cli
