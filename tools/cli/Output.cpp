#include "tools/cli/Output.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#if defined(__unix__)
#include <unistd.h>
#endif

namespace corvanta::cli {

namespace {

// Set once anything written to standard output failed to reach it.
std::atomic<bool> gOutputFailed{false};
std::atomic<int> gOutputError{0};

}  // namespace

bool Print(const std::string& text)
{
    if (!gOutputFailed && (std::fputs(text.c_str(), stdout) == EOF || std::fflush(stdout) != 0)) {
        gOutputError = errno;
        gOutputFailed = true;
    }
    return !gOutputFailed;
}

bool OutputFailed()
{
    return gOutputFailed;
}

void Note(const std::string& text)
{
    std::fprintf(stderr, "corvanta-cli: %s\n", text.c_str());
}

ExitCode Report(const Failure& failure)
{
    Note(failure.message);
    return failure.code;
}

ExitCode FinishOutput(ExitCode code)
{
    if (!gOutputFailed && std::fflush(stdout) != 0) {
        gOutputError = errno;
        gOutputFailed = true;
    }
    if (!gOutputFailed) {
        return code;
    }
    Note(std::string("the output could not be written: ") + std::strerror(gOutputError));
    return ExitCode::Output;
}

bool IsTerminal([[maybe_unused]] std::FILE* stream)
{
#if defined(__unix__)
    return ::isatty(::fileno(stream)) == 1;
#else
    return false;
#endif
}

std::string_view ParityName(Parity parity)
{
    const auto index = static_cast<std::size_t>(parity);
    return index < kParityNames.size() ? kParityNames[index] : kParityNames[0];
}

}  // namespace corvanta::cli
