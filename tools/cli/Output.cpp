#include "tools/cli/Output.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

namespace corvanta::cli {

namespace {

// Set once anything written to standard output failed to reach it.
std::atomic<bool> gOutputFailed{false};
std::atomic<int> gOutputError{0};
// Started without one: what is printed reaches nobody.
std::atomic<bool> gNoStandardOutput{false};
// Where data goes: standard error while a capture takes standard output.
std::atomic<std::FILE*> gData{stdout};

}  // namespace

void GuardStandardStreams()
{
#if !defined(_WIN32)
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            // The lowest free number, which is this one.
            [[maybe_unused]] const int reserved = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
            gNoStandardOutput = gNoStandardOutput || fd == STDOUT_FILENO;
        }
    }
#endif
}

bool Print(const std::string& text)
{
    if (!gOutputFailed && (gNoStandardOutput || std::fputs(text.c_str(), gData) == EOF || std::fflush(gData) != 0)) {
        gOutputError = gNoStandardOutput ? 0 : errno;
        gOutputFailed = true;
    }
    return !gOutputFailed;
}

void PrintToStandardError()
{
    gData = stderr;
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
    Note(std::string("the output could not be written: ") +
         (gNoStandardOutput ? "standard output is closed" : std::strerror(gOutputError)));
    return ExitCode::Output;
}

bool IsTerminal([[maybe_unused]] std::FILE* stream)
{
#if !defined(_WIN32)
    return ::isatty(::fileno(stream)) == 1;
#else
    return false;
#endif
}

std::string_view ParityName(Parity parity)
{
    const auto found = std::ranges::find(kParityWords, parity, &std::pair<Parity, std::string_view>::first);
    return found == kParityWords.end() ? kParityWords[0].second : found->second;
}

std::optional<Parity> ParityNamed(std::string_view word)
{
    const auto found = std::ranges::find(kParityWords, word, &std::pair<Parity, std::string_view>::second);
    return found == kParityWords.end() ? std::nullopt : std::optional(found->first);
}

}  // namespace corvanta::cli
