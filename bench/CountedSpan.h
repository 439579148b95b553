#pragma once
// The counted span of a polling program built here, alike in each: its CPU
// at the start and at the end of the polling counted, so what is compared
// is the polling alone, not the program's start-up or its exit.

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "bench/Measure.h"

namespace corvanta::bench {

// Called when the program starts to poll: kCountAfterStartMs later prints
// "@ cpu_at_start_s", SECONDS after that "@ cpu_at_end_s", then quits.
inline void CountPolling(QObject* context, int seconds)
{
    QTimer::singleShot(kCountAfterStartMs, Qt::PreciseTimer, context, [context, seconds] {
        Figure("cpu_at_start_s", CpuSeconds());
        // Precise: a coarse 60 s timer may be off by seconds.
        QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, context, [] {
            Figure("cpu_at_end_s", CpuSeconds());
            QCoreApplication::quit();
        });
    });
}

}  // namespace corvanta::bench
