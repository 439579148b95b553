#pragma once
// The Timer interface on QTimer: Qt Core only, so a program without widgets
// runs the link and its ticks on the same timers as the window.

#include <QTimer>

#include <chrono>

#include "serial/Timer.h"

namespace corvanta {

// A repeating precise timer: a coarse Qt timer may fire up to 5% early,
// which would cut the 50 ms frame gap short.
class QtTimer final : public Timer {
public:
    explicit QtTimer(std::chrono::milliseconds interval);

    void Start() override;
    void Stop() override;
    bool IsRunning() const override;
    void SetHandler(Handler handler) override;
    // Rounded up to whole milliseconds.
    void SetInterval(std::chrono::microseconds interval) override;

    const QTimer& timer() const { return timer_; }

private:
    QTimer timer_;
    Handler handler_;
};

}  // namespace corvanta
