#include "bench/MapWatcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <fcntl.h>
#include <poll.h>

#include <algorithm>

#include "bench/Measure.h"

namespace corvanta::bench {

namespace {

// A window may be gone by the time its drawing is asked for; that is no error here.
int IgnoreErrors(Display*, XErrorEvent*)
{
    return 0;
}

}  // namespace

MapWatcher::MapWatcher()
{
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        return;
    }
    XSetErrorHandler(IgnoreErrors);
    // The programs started meanwhile must not inherit the connection.
    ::fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
    netWmPid_ = XInternAtom(display_, "_NET_WM_PID", False);
    wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    int eventBase = 0;
    int errorBase = 0;
    if (XDamageQueryExtension(display_, &eventBase, &errorBase) != 0) {
        damageEventBase_ = eventBase;
    }
    // Every child of the root, that is every top-level window, reports its
    // creation and its mapping here.
    XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
    XSync(display_, False);
}

MapWatcher::~MapWatcher()
{
    if (display_ != nullptr) {
        XCloseDisplay(display_);
    }
}

void MapWatcher::Handle(const XEvent& event)
{
    if (event.type == CreateNotify && damageOk() && event.xcreatewindow.override_redirect == False) {
        // Watched from its creation, before its program can draw into it.
        // The damage object goes with its window.
        XDamageCreate(display_, event.xcreatewindow.window, XDamageReportNonEmpty);
        XFlush(display_);
    } else if (damageOk() && event.type == damageEventBase_ + XDamageNotify) {
        const auto& damage = reinterpret_cast<const XDamageNotifyEvent&>(event);
        if (damage.drawable == awaited_ && !drawnMs_) {
            drawnMs_ = MonotonicMs();
        }
    }
}

void MapWatcher::Drain()
{
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        Handle(event);
    }
}

bool MapWatcher::WaitForEvents(double untilMs)
{
    const double left = untilMs - MonotonicMs();
    if (left <= 0) {
        return false;
    }
    // Blocks on the connection, so an event is stamped as soon as it arrives;
    // a short slice, so the caller's alive() runs often.
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(std::min(left, 2.0)) + 1);
    return true;
}

std::optional<MapWatcher::Shown> MapWatcher::WaitForWindow(pid_t pid, double timeoutMs, double drawTimeoutMs,
                                                           const std::function<bool()>& alive)
{
    awaited_ = 0;
    drawnMs_.reset();
    std::optional<Shown> shown;
    double until = MonotonicMs() + timeoutMs;
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            const double at = MonotonicMs();
            Handle(event);
            // Menus and tooltips are override-redirect; the main window is not.
            if (!shown && event.type == MapNotify && event.xmap.override_redirect == False) {
                const std::optional<long> owner = WindowPid(event.xmap.window);
                if (!owner || *owner == pid) {
                    shown = Shown{event.xmap.window, at, std::nullopt};
                    awaited_ = event.xmap.window;
                    until = at + drawTimeoutMs;
                }
            }
        }
        if (shown && drawnMs_) {
            shown->drawnMs = drawnMs_;
            return shown;
        }
        if (!alive()) {
            return std::nullopt;
        }
        if (!WaitForEvents(until)) {
            return shown;  // mapped but not drawn in time, or nothing at all
        }
    }
}

void MapWatcher::AskToClose(unsigned long window)
{
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = wmProtocols_;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(wmDelete_);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
}

std::string MapWatcher::Describe(unsigned long window)
{
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display_, window, &attributes) == 0) {
        return "(gone)";
    }
    std::string text = std::to_string(attributes.width) + "x" + std::to_string(attributes.height);
    XTextProperty name{};
    if (XGetWMName(display_, window, &name) != 0 && name.value != nullptr) {
        text += " \"" + std::string(reinterpret_cast<const char*>(name.value), name.nitems) + "\"";
        XFree(name.value);
    }
    return text;
}

std::optional<long> MapWatcher::WindowPid(unsigned long window)
{
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::optional<long> pid;
    if (XGetWindowProperty(display_, window, netWmPid_, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                           &data) == Success &&
        data != nullptr && items == 1 && format == 32) {
        long value = 0;
        // Xlib hands 32-bit properties over as longs.
        std::copy_n(data, sizeof value, reinterpret_cast<unsigned char*>(&value));
        pid = value;
    }
    if (data != nullptr) {
        XFree(data);
    }
    return pid;
}

}  // namespace corvanta::bench
