#pragma once
// An X client on the root window that sees every top-level window being
// mapped, stamped on CLOCK_MONOTONIC as the event arrives. Xlib stays in the
// .cpp: its macros (None, Status, ...) clash with ordinary C++ names.

#include <sys/types.h>

#include <optional>
#include <string>

struct _XDisplay;

namespace corvanta::bench {

class MapWatcher {
public:
    struct Mapped {
        unsigned long window;  // the X window id
        double atMs;           // MonotonicMs() on arrival
    };

    // Connects to $DISPLAY; ok() tells whether that worked.
    MapWatcher();
    ~MapWatcher();
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool ok() const { return display_ != nullptr; }

    // Throws away every event received so far.
    void Drain();
    // The first top-level window of pid mapped within timeoutMs. A window
    // without _NET_WM_PID counts too, as only one program runs at a time.
    // Nothing if pid ends first.
    std::optional<Mapped> WaitForMap(pid_t pid, double timeoutMs);
    // What a window manager's close button sends: the program ends its own way.
    void AskToClose(unsigned long window);
    // "977x623 \"title\"", to show which window was seen.
    std::string Describe(unsigned long window);

private:
    std::optional<long> WindowPid(unsigned long window);

    _XDisplay* display_ = nullptr;
    unsigned long netWmPid_ = 0;
    unsigned long wmProtocols_ = 0;
    unsigned long wmDelete_ = 0;
};

}  // namespace corvanta::bench
