/*
 * Keeps the time as a plain number that moves only inside Advance. Advance calls RunNextDue until
 * nothing is due by its end time; each call picks the earliest event or running timer, sets the
 * time to its due moment and runs it. Timers enter themselves in the clock's list and leave it
 * when destroyed, so the clock must outlive them.
 */
#include "tests/support/VirtualClock.h"

#include <algorithm>
#include <limits>

namespace corvanta::testing {

VirtualTimer::VirtualTimer(VirtualClock& clock, std::int64_t intervalMs) : clock_(clock), intervalMs_(intervalMs)
{
    clock_.timers_.push_back(this);
}

VirtualTimer::~VirtualTimer()
{
    std::erase(clock_.timers_, this);
}

void VirtualTimer::Start()
{
    running_ = true;
    due_ = clock_.now_ + intervalMs_;
    ++starts_;
}

// A due time already set stands; the new interval counts from the next Start or expiry.
void VirtualTimer::SetInterval(std::chrono::microseconds interval)
{
    intervalMs_ = std::chrono::ceil<std::chrono::milliseconds>(interval).count();
}

void VirtualTimer::Stop()
{
    running_ = false;
}

void VirtualClock::After(std::int64_t ms, std::function<void()> fn)
{
    events_.push_back(Event{now_ + ms, nextOrder_++, std::move(fn)});
}

bool VirtualClock::RunNextDue(std::int64_t until)
{
    constexpr auto kNever = std::numeric_limits<std::int64_t>::max();
    std::int64_t best = kNever;
    VirtualTimer* timer = nullptr;
    for (VirtualTimer* t : timers_) {
        if (t->running_ && t->due_ <= until && t->due_ < best) {
            best = t->due_;
            timer = t;
        }
    }
    auto event = events_.end();
    for (auto it = events_.begin(); it != events_.end(); ++it) {
        // Scheduled events run before a timer due at the same moment.
        if (it->due <= until && (it->due < best || (it->due == best && timer != nullptr)) &&
            (event == events_.end() || it->due < event->due || (it->due == event->due && it->order < event->order))) {
            event = it;
        }
    }
    if (event != events_.end() && (timer == nullptr || event->due <= best)) {
        now_ = std::max(now_, event->due);
        // Taken out of the list before the call, since fn may itself schedule events or advance
        // the clock.
        auto fn = std::move(event->fn);
        events_.erase(event);
        fn();
        return true;
    }
    if (timer != nullptr) {
        now_ = std::max(now_, timer->due_);
        // Moved on before the handler runs, so a nested Advance does not fire this expiry again.
        timer->due_ += timer->intervalMs_;
        if (timer->handler_) {
            auto handler = timer->handler_;
            handler();
        }
        return true;
    }
    return false;
}

void VirtualClock::Advance(std::int64_t ms)
{
    const std::int64_t until = now_ + ms;
    while (RunNextDue(until)) {
    }
    now_ = std::max(now_, until);
}

}  // namespace corvanta::testing
