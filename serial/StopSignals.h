#pragma once
// The signals that ask a program to end (SIGINT, SIGTERM, SIGHUP, SIGQUIT),
// turned into a call on the main thread, so that the program closes its port
// the normal way (exclusive flag cleared, flock released, lock file removed)
// before it exits: their default action would end it where it stands and
// leave the marks behind. SIGPIPE is ignored meanwhile, so that a closed pipe
// shows as a write error the program handles.

#include <functional>
#include <memory>

class QSocketNotifier;

namespace corvanta {

class StopSignals {
public:
    using Handler = std::function<void(int signal)>;
    // One at a time in a program, made after its QCoreApplication. onStop
    // runs in the event loop of the thread that made it, once per signal.
    explicit StopSignals(Handler onStop);
    // The actions from before come back.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // The first stop signal received, 0 before one.
    int received() const { return received_; }

    // The exit code of a program ended by a signal, as a shell shows it.
    static constexpr int ExitCode(int signal) { return 128 + signal; }

private:
    struct Saved;
    Handler onStop_;
    std::unique_ptr<Saved> saved_;
    std::unique_ptr<QSocketNotifier> notifier_;
    int received_ = 0;
};

}  // namespace corvanta
