#include "bench/MapWatcher.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>

#include <algorithm>

#include "bench/Measure.h"

namespace corvanta::bench {

MapWatcher::MapWatcher()
{
    display_ = XOpenDisplay(nullptr);
    if (display_ == nullptr) {
        return;
    }
    // The programs started meanwhile must not inherit the connection.
    ::fcntl(ConnectionNumber(display_), F_SETFD, FD_CLOEXEC);
    netWmPid_ = XInternAtom(display_, "_NET_WM_PID", False);
    wmProtocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    wmDelete_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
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

void MapWatcher::Drain()
{
    XSync(display_, False);
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
    }
}

std::optional<MapWatcher::Mapped> MapWatcher::WaitForMap(pid_t pid, double timeoutMs)
{
    const double until = MonotonicMs() + timeoutMs;
    for (;;) {
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            const double at = MonotonicMs();
            // Menus and tooltips are override-redirect; the main window is not.
            if (event.type == MapNotify && event.xmap.override_redirect == False) {
                const std::optional<long> owner = WindowPid(event.xmap.window);
                if (!owner || *owner == pid) {
                    return Mapped{event.xmap.window, at};
                }
            }
        }
        const double left = until - MonotonicMs();
        if (left <= 0) {
            return std::nullopt;
        }
        // Blocks on the connection, so the event is stamped as soon as it arrives.
        pollfd fd{ConnectionNumber(display_), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(std::min(left, 20.0)) + 1);
        siginfo_t info{};
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
            return std::nullopt;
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
