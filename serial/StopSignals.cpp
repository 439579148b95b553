#include "serial/StopSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <iterator>
#include <utility>

namespace corvanta {

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// A handler may only write: the signal's number goes through this pipe to the
// event loop. Made once and never closed, so no late handler writes to a
// descriptor reused since.
int gPipe[2] = {-1, -1};

void OnStopSignal(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const auto written = ::write(gPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

struct StopSignals::Saved {
    struct sigaction stop[std::size(kStopSignals)];
    struct sigaction pipe;
};

StopSignals::StopSignals(Handler onStop) : onStop_(std::move(onStop)), saved_(std::make_unique<Saved>())
{
    if (gPipe[0] < 0 && ::pipe2(gPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        gPipe[0] = gPipe[1] = -1;
    }
    if (gPipe[0] >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(gPipe[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            unsigned char signal = 0;
            while (::read(gPipe[0], &signal, 1) == 1) {
                if (received_ == 0) {
                    received_ = signal;
                }
                if (onStop_) {
                    onStop_(signal);
                }
            }
        });
    }
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    // Without a pipe the defaults stay: a stop the program never hears of
    // would leave it running.
    action.sa_handler = gPipe[0] >= 0 ? OnStopSignal : SIG_DFL;
    // System calls go on where they were; the event loop hears of the signal.
    action.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        ::sigaction(kStopSignals[i], &action, &saved_->stop[i]);
    }
    action.sa_handler = SIG_IGN;
    ::sigaction(SIGPIPE, &action, &saved_->pipe);
}

StopSignals::~StopSignals()
{
    for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
        ::sigaction(kStopSignals[i], &saved_->stop[i], nullptr);
    }
    ::sigaction(SIGPIPE, &saved_->pipe, nullptr);
}

}  // namespace corvanta
