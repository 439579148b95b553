/*
 * Forwards the timer calls to a QTimer, whose timeout runs whichever handler is set at that
 * moment.
 */
#include "serial/QtTimer.h"

#include <utility>

namespace corvanta {

QtTimer::QtTimer(std::chrono::milliseconds interval)
{
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setSingleShot(false);
    timer_.setInterval(interval);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] {
        // After SetHandler({}) a running timer ticks without effect.
        if (handler_) {
            handler_();
        }
    });
}

void QtTimer::Start()
{
    timer_.start();
}

void QtTimer::Stop()
{
    timer_.stop();
}

bool QtTimer::IsRunning() const
{
    return timer_.isActive();
}

void QtTimer::SetInterval(std::chrono::microseconds interval)
{
    // Truncating would end the wait early: 1750 us becomes 2 ms, not 1.
    timer_.setInterval(std::chrono::ceil<std::chrono::milliseconds>(interval));
}

void QtTimer::SetHandler(Handler handler)
{
    handler_ = std::move(handler);
}

}  // namespace corvanta
