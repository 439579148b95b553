// The stop signals on Windows: the console's Ctrl+C, Ctrl+Break and its
// closing (and the session's end) stand for SIGINT, as the shell's Ctrl+C on
// Linux. They arrive on a thread Windows makes for them and reach the event
// loop of the thread that made the StopSignals as a queued call.

#include "serial/StopSignals.h"

#include <QObject>
#include <QSocketNotifier>

#include <csignal>
#include <functional>
#include <mutex>
#include <utility>

#include <windows.h>

namespace corvanta {

namespace {

std::mutex gMutex;
// Lives on the StopSignals' thread; null while there is none. Guarded by gMutex.
QObject* gContext = nullptr;
// Run on that thread only.
std::function<void(int)> gDeliver;
// Set once the StopSignals is gone, its program's port closed before it:
// Windows ends the process as soon as the handler of a closing console
// returns, and waits 5 s for it.
HANDLE gFinished = nullptr;

BOOL WINAPI OnConsoleEvent(DWORD event)
{
    {
        const std::lock_guard lock(gMutex);
        if (gContext == nullptr) {
            return FALSE;  // the default: the program ends
        }
        QMetaObject::invokeMethod(gContext, [] {
            if (gDeliver) {
                gDeliver(SIGINT);
            }
        }, Qt::QueuedConnection);
    }
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(gFinished, 4000);
    }
    return TRUE;
}

}  // namespace

struct StopSignals::Saved {
    QObject context;
};

StopSignals::StopSignals(Handler onStop) : onStop_(std::move(onStop)), saved_(std::make_unique<Saved>())
{
    gDeliver = [this](int signal) {
        if (received_ == 0) {
            received_ = signal;
        }
        if (onStop_) {
            onStop_(signal);
        }
    };
    if (gFinished == nullptr) {
        gFinished = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ResetEvent(gFinished);
    {
        const std::lock_guard lock(gMutex);
        gContext = &saved_->context;
    }
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

StopSignals::~StopSignals()
{
    SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
    {
        const std::lock_guard lock(gMutex);
        gContext = nullptr;
    }
    gDeliver = nullptr;
    SetEvent(gFinished);
}

}  // namespace corvanta
