#pragma once
// Virtual time for the logic: timers and scheduled events fire only when a
// test advances the clock, in time order, so no test sleeps.

#include <cstdint>
#include <functional>
#include <vector>

#include "serial/Timer.h"

namespace corvanta::testing {

class VirtualClock;

class VirtualTimer : public Timer {
public:
    VirtualTimer(VirtualClock& clock, std::int64_t intervalMs);
    ~VirtualTimer() override;
    VirtualTimer(const VirtualTimer&) = delete;
    VirtualTimer& operator=(const VirtualTimer&) = delete;

    void Start() override;
    void Stop() override;
    bool IsRunning() const override { return running_; }
    void SetHandler(Handler handler) override { handler_ = std::move(handler); }
    // Rounded up to whole milliseconds, as the Qt timer does.
    void SetInterval(std::chrono::microseconds interval) override;

    std::int64_t interval() const { return intervalMs_; }
    int starts() const { return starts_; }

private:
    friend class VirtualClock;
    VirtualClock& clock_;
    std::int64_t intervalMs_;
    bool running_ = false;
    std::int64_t due_ = 0;
    int starts_ = 0;
    Handler handler_;
};

class VirtualClock {
public:
    std::int64_t now() const { return now_; }

    // Runs every timer expiry and scheduled event up to now + ms. Re-entrant:
    // a handler (say, a modal box) may advance the clock itself.
    void Advance(std::int64_t ms);
    // Runs fn once at now + ms.
    void After(std::int64_t ms, std::function<void()> fn);

private:
    friend class VirtualTimer;
    struct Event {
        std::int64_t due;
        std::uint64_t order;
        std::function<void()> fn;
    };
    bool RunNextDue(std::int64_t until);

    std::int64_t now_ = 0;
    std::uint64_t nextOrder_ = 0;
    std::vector<VirtualTimer*> timers_;
    std::vector<Event> events_;
};

}  // namespace corvanta::testing
