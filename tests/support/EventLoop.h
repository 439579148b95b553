#pragma once
// The Qt event loop for tests of the real port layers: real I/O only, never
// virtual time.

#include <QElapsedTimer>
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>

namespace corvanta::testing {

// Runs the event loop until done() holds or the time is up.
inline bool RunUntil(const std::function<bool()>& done, int timeoutMs = 3000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QEventLoop loop;
    QTimer check;
    check.setInterval(1);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || elapsed.hasExpired(timeoutMs)) {
            loop.quit();
        }
    });
    check.start();
    if (!done()) {
        loop.exec();
    }
    return done();
}

// Lets whatever the port layer still has queued happen, for a bounded time.
inline void RunFor(int ms)
{
    RunUntil([] { return false; }, ms);
}

}  // namespace corvanta::testing
