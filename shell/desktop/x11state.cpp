#include "shell/desktop/x11state.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

namespace {

// The few calls of the X library that are asked here, found once.
struct XLib {
    Display *(*openDisplay)(const char *) = nullptr;
    int (*closeDisplay)(Display *) = nullptr;
    int (*queryKeymap)(Display *, char[32]) = nullptr;
    KeyCode (*keysymToKeycode)(Display *, KeySym) = nullptr;
    Bool (*queryPointer)(Display *, Window, Window *, Window *, int *, int *, int *, int *, unsigned *) = nullptr;
    Window (*defaultRootWindow)(Display *) = nullptr;
    Atom (*internAtom)(Display *, const char *, Bool) = nullptr;
    Window (*getSelectionOwner)(Display *, Atom) = nullptr;
    int (*setTransientForHint)(Display *, Window, Window) = nullptr;
    Status (*getTransientForHint)(Display *, Window, Window *) = nullptr;
    int (*deleteProperty)(Display *, Window, Atom) = nullptr;
    int (*flush)(Display *) = nullptr;
    KeySym (*keycodeToKeysym)(Display *, KeyCode, int, int) = nullptr;  // optional
    Bool (*translateCoordinates)(Display *, Window, Window, int, int, int *, int *, Window *) = nullptr;  // optional
    Status (*getWindowAttributes)(Display *, Window, XWindowAttributes *) = nullptr;                      // optional
    int (*changeProperty)(Display *, Window, Atom, Atom, int, int, const unsigned char *, int) = nullptr;  // optional
    int (*sync)(Display *, Bool) = nullptr;                                                               // optional
    Window (*createSimpleWindow)(Display *, Window, int, int, unsigned, unsigned, unsigned, unsigned long,
                                 unsigned long) = nullptr;                                                // optional
    int (*resizeWindow)(Display *, Window, unsigned, unsigned) = nullptr;                                 // optional
    int (*destroyWindow)(Display *, Window) = nullptr;                                                    // optional
    bool loaded = false;
};

template <typename F>
bool find(void *lib, const char *name, F &fn)
{
    fn = reinterpret_cast<F>(dlsym(lib, name));
    return fn != nullptr;
}

const XLib &xlib()
{
    static XLib x;
    static std::once_flag once;
    std::call_once(once, [] {
        void *lib = dlopen("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (!lib)
            return;
        x.loaded = find(lib, "XOpenDisplay", x.openDisplay) && find(lib, "XCloseDisplay", x.closeDisplay) &&
                   find(lib, "XQueryKeymap", x.queryKeymap) && find(lib, "XKeysymToKeycode", x.keysymToKeycode) &&
                   find(lib, "XQueryPointer", x.queryPointer) &&
                   find(lib, "XDefaultRootWindow", x.defaultRootWindow) && find(lib, "XInternAtom", x.internAtom) &&
                   find(lib, "XGetSelectionOwner", x.getSelectionOwner) &&
                   find(lib, "XSetTransientForHint", x.setTransientForHint) &&
                   find(lib, "XGetTransientForHint", x.getTransientForHint) &&
                   find(lib, "XDeleteProperty", x.deleteProperty) && find(lib, "XFlush", x.flush);
        find(lib, "XkbKeycodeToKeysym", x.keycodeToKeysym);
        find(lib, "XTranslateCoordinates", x.translateCoordinates);
        find(lib, "XGetWindowAttributes", x.getWindowAttributes);
        find(lib, "XChangeProperty", x.changeProperty);
        find(lib, "XSync", x.sync);
        find(lib, "XCreateSimpleWindow", x.createSimpleWindow);
        find(lib, "XResizeWindow", x.resizeWindow);
        find(lib, "XDestroyWindow", x.destroyWindow);
    });
    return x;
}

// One connection for every question, opened when first needed, to the
// server $DISPLAY names now (a program keeps its display; a test process
// changes it between tests). A failed open is tried again after a second,
// or at once for another name, so the questions stay cheap without a
// server. The X library is not used from several threads on one
// connection: the lock keeps the questions apart.
struct Connection {
    std::mutex lock;
    Display *display = nullptr;
    std::string name;
    std::chrono::steady_clock::time_point lastfailure{};
    bool failed = false;
    // Connections to servers that went away: kept, never used again.
    std::vector<Display *> gone;
};

// A server that ended (a test process's display, whose number a new
// server then took) has hung up its end of the socket; the next question
// on that connection would end the process. Only the socket is asked.
bool hung_up(Display *d)
{
    pollfd p{ConnectionNumber(d), POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        return true;
    char byte = 0;
    return (p.revents & POLLIN) && recv(p.fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

Connection s_connection;

// The connection, opened when needed; lock held.
Display *connection()
{
    Connection &c = s_connection;
    const char *env = std::getenv("DISPLAY");
    // Without a name and no connection left to close there is nothing to
    // ask, and the X library is not even opened (a run without a display
    // never needs it).
    if ((!env || !env[0]) && !c.display)
        return nullptr;
    if (!xlib().loaded)
        return nullptr;
    std::string name = env ? env : "";
    if (c.display && name == c.name && !hung_up(c.display))
        return c.display;
    if (c.display && name == c.name) {
        // Closing it would ask the server that is gone.
        c.gone.push_back(c.display);
        c.display = nullptr;
        c.failed = false;
    } else if (c.display) {
        xlib().closeDisplay(c.display);
        c.display = nullptr;
        c.failed = false;
    }
    // Without a name the X library would try no server, as it should; the
    // toolkit's fallback to the machine's first display is not followed.
    if (name.empty())
        return nullptr;
    auto now = std::chrono::steady_clock::now();
    if (c.failed && name == c.name && now - c.lastfailure < std::chrono::seconds(1))
        return nullptr;
    c.display = xlib().openDisplay(name.c_str());
    c.name = name;
    c.failed = c.display == nullptr;
    c.lastfailure = now;
    return c.display;
}

bool held(const XLib &x, Display *d, const char keys[32], KeySym sym)
{
    KeyCode code = x.keysymToKeycode(d, sym);
    return code != 0 && (keys[code / 8] & (1 << (code % 8))) != 0;
}

bool capslock_on(const XLib &x, Display *d)
{
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    return x.queryPointer(d, x.defaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) && (mask & LockMask);
}

}  // namespace

long x11state_optionkeys()
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    if (!d)
        return 0;
    const XLib &x = xlib();
    char keys[32] = {};
    x.queryKeymap(d, keys);
    long word = 0;
    if (held(x, d, keys, XK_Shift_L) || held(x, d, keys, XK_Shift_R))
        word |= KIV_OPTIONKEY_SHIFT;
    if (held(x, d, keys, XK_Alt_L) || held(x, d, keys, XK_Alt_R))
        word |= KIV_OPTIONKEY_OPTION;
    if (held(x, d, keys, XK_Control_L) || held(x, d, keys, XK_Control_R))
        word |= KIV_OPTIONKEY_COMMAND;
    if (held(x, d, keys, XK_Super_L) || held(x, d, keys, XK_Super_R))
        word |= KIV_OPTIONKEY_CONTROL;
    if (capslock_on(x, d))
        word |= KIV_OPTIONKEY_CAPSLOCK;
    return word;
}

bool x11state_keysymdown(unsigned long keysym)
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    if (!d)
        return false;
    const XLib &x = xlib();
    char keys[32] = {};
    x.queryKeymap(d, keys);
    return held(x, d, keys, keysym);
}

bool x11state_leftbuttondown()
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    if (!d)
        return false;
    Window root = 0, child = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    const XLib &x = xlib();
    return x.queryPointer(d, x.defaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask) && (mask & Button1Mask);
}

bool x11state_capslock()
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    return d && capslock_on(xlib(), d);
}

uint64_t x11state_clipboardowner()
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    if (!d)
        return 0;
    const XLib &x = xlib();
    return x.getSelectionOwner(d, x.internAtom(d, "CLIPBOARD", False));
}

bool x11state_settransientfor(uint64_t window, uint64_t parent)
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    if (!d || !window)
        return false;
    const XLib &x = xlib();
    if (parent)
        x.setTransientForHint(d, window, parent);
    else
        x.deleteProperty(d, window, x.internAtom(d, "WM_TRANSIENT_FOR", False));
    x.flush(d);
    return true;
}

bool x11state_mapwithoutfocus(uint64_t window)
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &x = xlib();
    if (!d || !window || !x.changeProperty || !x.sync)
        return false;
    const long none = 0;
    x.changeProperty(d, window, x.internAtom(d, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32, PropModeReplace,
                     reinterpret_cast<const unsigned char *>(&none), 1);
    // Waited for: the toolkit maps the window on a connection of its own.
    x.sync(d, False);
    return true;
}

uint64_t x11state_transientfor(uint64_t window)
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    if (!d || !window)
        return 0;
    Window parent = 0;
    return xlib().getTransientForHint(d, window, &parent) ? parent : 0;
}

bool x11state_hasserver()
{
    std::lock_guard<std::mutex> hold(s_connection.lock);
    return connection() != nullptr;
}

unsigned long x11state_keysym(long keycode)
{
    if (keycode < 8 || keycode > 255)
        return 0;
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &x = xlib();
    if (!d || !x.keycodeToKeysym)
        return 0;
    return x.keycodeToKeysym(d, static_cast<KeyCode>(keycode), 0, 0);
}

bool x11state_windoworigin(uint64_t window, int *x, int *y)
{
    if (!window)
        return false;
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &lib = xlib();
    if (!d || !lib.translateCoordinates)
        return false;
    // A window that is gone answers an error, which the X library's default
    // handler would end the process for: the toolkit's handler is in place
    // in the program, and a window asked for here is one of ours, alive.
    int rx = 0, ry = 0;
    Window child = 0;
    if (!lib.translateCoordinates(d, static_cast<Window>(window), lib.defaultRootWindow(d), 0, 0, &rx, &ry, &child))
        return false;
    if (x)
        *x = rx;
    if (y)
        *y = ry;
    return true;
}

namespace {

// The window's attributes as the server has them; false without a window,
// a display or the call.
bool window_attributes(uint64_t window, XWindowAttributes *a)
{
    if (!window)
        return false;
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &lib = xlib();
    return d && lib.getWindowAttributes && lib.getWindowAttributes(d, static_cast<Window>(window), a);
}

}  // namespace

bool x11state_windowviewable(uint64_t window)
{
    XWindowAttributes a{};
    return window_attributes(window, &a) && a.map_state == IsViewable;
}

uint64_t x11state_makeplainwindow(int width, int height)
{
    if (width < 1 || height < 1)
        return 0;
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &x = xlib();
    if (!d || !x.createSimpleWindow || !x.sync)
        return 0;
    // A simple window selects no events of this connection: presses over
    // it go on to the window that holds it.
    Window w = x.createSimpleWindow(d, x.defaultRootWindow(d), 0, 0, static_cast<unsigned>(width),
                                    static_cast<unsigned>(height), 0, 0, 0);
    // The toolkit takes it on a connection of its own: it must exist there.
    x.sync(d, False);
    return static_cast<uint64_t>(w);
}

bool x11state_resizewindow(uint64_t window, int width, int height)
{
    if (!window || width < 1 || height < 1)
        return false;
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &x = xlib();
    if (!d || !x.resizeWindow)
        return false;
    x.resizeWindow(d, static_cast<Window>(window), static_cast<unsigned>(width), static_cast<unsigned>(height));
    x.flush(d);
    return true;
}

void x11state_destroywindow(uint64_t window)
{
    if (!window)
        return;
    std::lock_guard<std::mutex> hold(s_connection.lock);
    Display *d = connection();
    const XLib &x = xlib();
    if (!d || !x.destroyWindow || !x.sync)
        return;
    x.destroyWindow(d, static_cast<Window>(window));
    x.sync(d, False);
}

bool x11state_windowhearsbuttons(uint64_t window)
{
    XWindowAttributes a{};
    return window_attributes(window, &a) && (a.all_event_masks & (ButtonPressMask | ButtonReleaseMask)) != 0;
}
