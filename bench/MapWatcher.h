#pragma once
// An X client on the root window that sees every top-level window being
// mapped and first drawn into, stamped on CLOCK_MONOTONIC as the events
// arrive. Xlib stays in the .cpp: its macros (None, Status, ...) clash with
// ordinary C++ names.

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>

struct _XDisplay;
union _XEvent;

namespace corvanta::bench {

class MapWatcher {
public:
    struct Shown {
        unsigned long window = 0;    // the X window id
        double mappedMs = 0;         // MonotonicMs() when its MapNotify arrived
        std::optional<double> drawnMs;  // when the first drawing into it was reported
    };

    // Connects to $DISPLAY; ok() tells whether that worked, damageOk()
    // whether the server reports drawing (the DAMAGE extension).
    MapWatcher();
    ~MapWatcher();
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool ok() const { return display_ != nullptr; }
    bool damageOk() const { return damageEventBase_ >= 0; }

    // Handles every event received so far.
    void Drain();
    // The first top-level window of pid mapped within timeoutMs, and the
    // first drawing into it within drawTimeoutMs of its mapping. A window
    // without _NET_WM_PID counts too, as only one program runs at a time.
    // alive() is called between events and says whether pid still runs;
    // nothing comes back once it does not.
    std::optional<Shown> WaitForWindow(pid_t pid, double timeoutMs, double drawTimeoutMs,
                                       const std::function<bool()>& alive);
    // What a window manager's close button sends: the program ends its own way.
    void AskToClose(unsigned long window);
    // "977x623 \"title\"", to show which window was seen.
    std::string Describe(unsigned long window);

private:
    std::optional<long> WindowPid(unsigned long window);
    // One event: watches new top-level windows for drawing, and notes drawing
    // into the window waited for.
    void Handle(const _XEvent& event);
    bool WaitForEvents(double untilMs);

    _XDisplay* display_ = nullptr;
    unsigned long netWmPid_ = 0;
    unsigned long wmProtocols_ = 0;
    unsigned long wmDelete_ = 0;
    int damageEventBase_ = -1;
    unsigned long awaited_ = 0;  // the window whose first drawing is awaited
    std::optional<double> drawnMs_;
};

}  // namespace corvanta::bench
