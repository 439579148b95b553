#pragma once
// The interval timers the logic runs on. Production code wraps QTimer; tests
// fire them at exact virtual instants.

#include <chrono>
#include <functional>

namespace corvanta {

using Handler = std::function<void()>;

// Interval timer with a fixed interval; repeats until stopped. Start while
// running restarts the interval from now.
class Timer {
public:
    virtual ~Timer() = default;
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsRunning() const = 0;
    virtual void SetHandler(Handler handler) = 0;
    // Takes effect at the next start.
    virtual void SetInterval(std::chrono::microseconds interval) = 0;
};

}  // namespace corvanta
