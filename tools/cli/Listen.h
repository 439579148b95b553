#pragma once
// listen: the line monitor's front end. Opens the port, drops RTS, sends
// nothing, and prints every frame another master and its units put on the
// line, decoded by name.

#include <chrono>
#include <cstdint>
#include <optional>

#include "tools/cli/EncoderLine.h"
#include "tools/cli/Failure.h"
#include "tools/cli/Task.h"

namespace corvanta::cli {

struct ListenOptions {
    bool json = false;
    std::optional<std::uint8_t> address;  // only frames of this address
    std::optional<long long> count;       // stop after this many frames shown
    std::optional<std::chrono::milliseconds> span;  // stop after this long
};

Task<ExitCode> Listen(LineEnvironment& environment, LineOptions options, ListenOptions listen);
ExitCode RunListen(const LineOptions& options, const ListenOptions& listen);

}  // namespace corvanta::cli
