/*
 * Plays a user at an X display: it injects pointer and key events through the XTest extension,
 * asks the window manager for changes by client messages, and reads windows and properties back
 * from the server. One connection, x_, serves all of this; if it could not be opened it stays
 * null, input calls send nothing and queries give empty or zero answers. Actions end with a sync,
 * so the server has processed them on return, though other programs may still be reacting. Pressed
 * buttons and keys are recorded so that the destructor can let go of them.
 */
#include "tests/support/inputdriver.h"

// Before Xlib's headers, whose macros (None, Bool) its own names would meet.
#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>

namespace kivtest {

namespace {

// A request about a window that has just gone fails; Xlib's own handler
// would end the test process for it. Errors are answered by the calls'
// results instead.
int ignore_error(Display *, XErrorEvent *) { return 0; }

// Empty parts are dropped, so repeated separators do no harm, but a separator can't be a part
// itself: "ctrl++" split at '+' gives just "ctrl". That is why the plus key is written "plus".
std::vector<std::string> split(const std::string &text, char by)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, by))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

// The window's title as the manager shows it: _NET_WM_NAME, else WM_NAME
// in whatever encoding it was set.
std::string window_title(Display *x, Window w)
{
    Atom utf8 = XInternAtom(x, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char *data = nullptr;
    std::string title;
    // The length is in 32-bit units, so up to 4096 bytes of title are read. A property of another
    // type leaves the title to the WM_NAME branch.
    if (XGetWindowProperty(x, w, XInternAtom(x, "_NET_WM_NAME", False), 0, 1024, False, utf8, &type, &format, &n,
                           &left, &data) == Success &&
        data && type == utf8) {
        title.assign(reinterpret_cast<char *>(data), n);
    } else {
        XTextProperty name{};
        char **list = nullptr;
        int count = 0;
        if (XGetWMName(x, w, &name) && name.value &&
            Xutf8TextPropertyToTextList(x, &name, &list, &count) == Success && list && count > 0)
            title = list[0];
        // Checked apart from the conversion's result, since a list can also come back when some
        // characters could not be converted.
        if (list)
            XFreeStringList(list);
        if (name.value)
            XFree(name.value);
    }
    if (data)
        XFree(data);
    return title;
}

}  // namespace

InputDriver::InputDriver(const std::string &display)
{
    x_ = XOpenDisplay(display.c_str());
    int event = 0, error = 0, major = 0, minor = 0;
    // A display without XTest is treated like one that did not open, so the later null checks
    // cover both cases.
    if (x_ && !XTestQueryExtension(x_, &event, &error, &major, &minor)) {
        XCloseDisplay(x_);
        x_ = nullptr;
    }
    if (!x_) {
        ADD_FAILURE() << "no input driver on " << display;
        return;
    }
    // Xlib keeps one error handler per process, so this also applies to other connections the test
    // program has.
    XSetErrorHandler(ignore_error);
    // Test input must not be held off by a grab another client left.
    XTestGrabControl(x_, True);
}

InputDriver::~InputDriver()
{
    if (!x_)
        return;
    // Iterates over a copy, because release() erases from held_buttons_.
    for (int b : std::vector<int>(held_buttons_))
        release(b);
    // Sent directly, since send_key would erase from the list being walked. The reverse order lets
    // go of modifiers pressed first last.
    for (auto it = held_keys_.rbegin(); it != held_keys_.rend(); ++it)
        XTestFakeKeyEvent(x_, *it, False, CurrentTime);
    sync();
    XCloseDisplay(x_);
}

// Waits until the server has handled the requests sent so far; False keeps events already queued.
void InputDriver::sync() const { XSync(x_, False); }

void InputDriver::move(int x, int y)
{
    if (!x_)
        return;
    XTestFakeMotionEvent(x_, DefaultScreen(x_), x, y, CurrentTime);
    sync();
}

void InputDriver::move_in(unsigned long window, int x, int y)
{
    if (!x_)
        return;
    int rx = 0, ry = 0;
    Window child = 0;
    // Turns window coordinates into root ones: (10, 5) in a window at (100, 50) becomes (110, 55).
    // For a window that is gone the call returns 0, as the error handler lets it return.
    if (!XTranslateCoordinates(x_, window, DefaultRootWindow(x_), x, y, &rx, &ry, &child)) {
        ADD_FAILURE() << "no window " << window << " to move the pointer into";
        return;
    }
    move(rx, ry);
}

void InputDriver::press(int button)
{
    if (!x_)
        return;
    XTestFakeButtonEvent(x_, static_cast<unsigned>(button), True, CurrentTime);
    held_buttons_.push_back(button);
    sync();
}

void InputDriver::release(int button)
{
    if (!x_)
        return;
    XTestFakeButtonEvent(x_, static_cast<unsigned>(button), False, CurrentTime);
    // The release has been sent even if no press was recorded; one record is erased per call, so a
    // button pressed twice stays listed once.
    auto it = std::find(held_buttons_.begin(), held_buttons_.end(), button);
    if (it != held_buttons_.end())
        held_buttons_.erase(it);
    sync();
}

void InputDriver::click(int button)
{
    press(button);
    release(button);
}

void InputDriver::double_click(int button)
{
    if (!x_)
        return;
    // Both clicks go out without a sync between them, keeping them close in time. Each press is
    // released at once, so held_buttons_ is not involved.
    for (int i = 0; i < 2; ++i) {
        XTestFakeButtonEvent(x_, static_cast<unsigned>(button), True, CurrentTime);
        XTestFakeButtonEvent(x_, static_cast<unsigned>(button), False, CurrentTime);
    }
    sync();
}

ScreenPoint InputDriver::pointer() const
{
    ScreenPoint p;
    if (!x_)
        return p;
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(x_, DefaultRootWindow(x_), &root, &child, &p.x, &p.y, &wx, &wy, &mask);
    return p;
}

unsigned long InputDriver::window_under_pointer() const
{
    if (!x_)
        return 0;
    // Walks down from the root, asking at each level for the child that holds the pointer, until
    // there is none, and so returns the innermost window. Over the bare root the answer is 0; if a
    // window vanishes midway, the last one found is returned.
    Window at = DefaultRootWindow(x_), found = 0;
    for (;;) {
        Window root = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        if (!XQueryPointer(x_, at, &root, &child, &rx, &ry, &wx, &wy, &mask) || child == 0)
            return found;
        found = at = child;
    }
}

// Turns a key name into a keycode of the current layout, or 0 with a test failure. shifted becomes
// true when the symbol is on the key's second level but not its first, as "A" is on a key that
// gives "a" alone. On failure shifted is left as it was, so callers initialise it.
unsigned InputDriver::keycode(const std::string &name, bool *shifted) const
{
    static const std::map<std::string, std::string> kAliases{
        {"ctrl", "Control_L"}, {"control", "Control_L"}, {"shift", "Shift_L"},
        {"alt", "Alt_L"},      {"super", "Super_L"},     {"meta", "Meta_L"}};
    const auto alias = kAliases.find(name);
    const std::string &real = alias == kAliases.end() ? name : alias->second;
    // Xlib knows names such as "a" or "slash" but not "/", which falls through to its character
    // code 0x2f, the keysym of slash.
    KeySym sym = XStringToKeysym(real.c_str());
    if (sym == NoSymbol && real.size() == 1)
        sym = static_cast<unsigned char>(real[0]);  // Latin-1 keysyms are the characters
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(x_, sym);
    if (code == 0) {
        ADD_FAILURE() << "no key " << name << " on the test display";
        return 0;
    }
    *shifted = XkbKeycodeToKeysym(x_, code, 0, 0) != sym && XkbKeycodeToKeysym(x_, code, 0, 1) == sym;
    return code;
}

// Ignores code 0, so a name that keycode() could not resolve sends nothing. It does not sync; the
// callers do that once their sequence is complete.
void InputDriver::send_key(unsigned code, bool down)
{
    if (!code)
        return;
    XTestFakeKeyEvent(x_, code, down ? True : False, CurrentTime);
    if (down) {
        held_keys_.push_back(code);
    } else {
        auto it = std::find(held_keys_.begin(), held_keys_.end(), code);
        if (it != held_keys_.end())
            held_keys_.erase(it);
    }
}

void InputDriver::key(const std::string &combinations)
{
    if (!x_)
        return;
    const unsigned shift = XKeysymToKeycode(x_, XK_Shift_L);
    for (const std::string &combination : split(combinations, ' ')) {
        std::vector<std::pair<unsigned, bool>> keys;
        for (const std::string &name : split(combination, '+')) {
            bool shifted = false;
            const unsigned code = keycode(name, &shifted);
            keys.emplace_back(code, shifted);
        }
        if (keys.empty())
            continue;
        // Just the last key's level counts; those before it are held as modifiers. "ctrl+A"
        // presses Control, Shift and the a key, then releases a, Shift and Control.
        const bool needs_shift = keys.back().second;
        for (size_t i = 0; i + 1 < keys.size(); ++i)
            send_key(keys[i].first, true);
        if (needs_shift)
            send_key(shift, true);
        send_key(keys.back().first, true);
        send_key(keys.back().first, false);
        if (needs_shift)
            send_key(shift, false);
        // Counts down over all but the last key: with three keys i takes the values 1 and 0. A
        // single key gives no round.
        for (size_t i = keys.size() - 1; i-- > 0;)
            send_key(keys[i].first, false);
        sync();
    }
}

void InputDriver::key_down(const std::string &name)
{
    if (!x_)
        return;
    bool shifted = false;
    // The shift level is not applied here: "A" holds the a key alone, and a caller who wants Shift
    // holds "shift" as well.
    send_key(keycode(name, &shifted), true);
    sync();
}

void InputDriver::key_up(const std::string &name)
{
    if (!x_)
        return;
    bool shifted = false;
    send_key(keycode(name, &shifted), false);
    sync();
}

void InputDriver::type(const std::string &text)
{
    // Space and plus go by name because key() splits its text at those characters. Other printable
    // ASCII is sent as itself; control characters and bytes from 0x80 up are reported as failures,
    // and typing goes on with the next character.
    for (char c : text) {
        if (c == ' ')
            key("space");
        else if (c > ' ' && c < 0x7f && c != '+')
            key(std::string(1, c));
        else if (c == '+')
            key("plus");
        else
            ADD_FAILURE() << "cannot type the byte " << int(static_cast<unsigned char>(c));
    }
}

// Callers must have checked x_. Format 32 carries five longs; the event is zeroed first, so items
// not given arrive as 0, and items past the fifth are reported and left out.
void InputDriver::send_client(unsigned long to, long mask, unsigned long window, const char *type,
                              const std::vector<long> &items)
{
    XEvent e;
    std::memset(&e, 0, sizeof e);
    e.xclient.type = ClientMessage;
    e.xclient.window = window;
    e.xclient.message_type = XInternAtom(x_, type, False);
    e.xclient.format = 32;
    if (items.size() > 5)
        ADD_FAILURE() << type << ": a client message holds five items, not " << items.size();
    for (size_t i = 0; i < items.size() && i < 5; ++i)
        e.xclient.data.l[i] = items[i];
    XSendEvent(x_, to, False, mask, &e);
    sync();
}

// Sent to the root window with the masks a window manager listens on, while the event itself names
// the window concerned. The fixed fourth item is where _NET_WM_STATE has its source; activate()
// and close_window() pass the source 2 among their own items, because those messages have it
// elsewhere.
void InputDriver::wm_message(unsigned long window, const char *type, long a, long b, long c)
{
    // The source: a pager, whose requests the manager follows at once.
    send_client(DefaultRootWindow(x_), SubstructureRedirectMask | SubstructureNotifyMask, window, type,
                {a, b, c, 2});
}

// Goes to the window itself; with an empty event mask the server delivers it to the client that
// created the window.
void InputDriver::client_message(unsigned long window, const std::string &type, const std::vector<long> &items)
{
    if (x_)
        send_client(window, NoEventMask, window, type.c_str(), items);
}

void InputDriver::activate(unsigned long window)
{
    if (x_)
        wm_message(window, "_NET_ACTIVE_WINDOW", 2, CurrentTime, 0);
}

void InputDriver::raise(unsigned long window)
{
    if (!x_)
        return;
    XRaiseWindow(x_, window);
    sync();
}

void InputDriver::focus(unsigned long window)
{
    if (!x_)
        return;
    // If the window later stops being viewable, focus falls back to the pointer root. Focusing a
    // window that is not viewable is an X error, which the handler ignores, leaving focus
    // unchanged.
    XSetInputFocus(x_, window, RevertToPointerRoot, CurrentTime);
    sync();
}

void InputDriver::set_state(unsigned long window, const std::string &state, bool on)
{
    // 1 adds the state and 0 removes it; the last 0 says that no second state changes along with
    // it.
    if (x_)
        wm_message(window, "_NET_WM_STATE", on ? 1 : 0, static_cast<long>(atom(state)), 0);
}

void InputDriver::move_window(unsigned long window, int x, int y)
{
    if (!x_)
        return;
    XMoveWindow(x_, window, x, y);
    sync();
}

void InputDriver::close_window(unsigned long window)
{
    if (x_)
        wm_message(window, "_NET_CLOSE_WINDOW", CurrentTime, 2, 0);
}

unsigned long InputDriver::atom(const std::string &name) const
{
    // False makes the server create an atom it does not know yet, so an unfamiliar name still gets
    // a value.
    return x_ ? XInternAtom(x_, name.c_str(), False) : 0;
}

unsigned long InputDriver::root() const { return x_ ? DefaultRootWindow(x_) : 0; }

std::vector<unsigned long> InputDriver::property(unsigned long window, const std::string &name) const
{
    std::vector<unsigned long> out;
    if (!x_)
        return out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, left = 0;
    unsigned char *data = nullptr;
    // Xlib returns format-32 items as C longs, even where a long has 64 bits, hence the cast. At
    // most 4096 items are read; a missing property or another format gives an empty list.
    if (XGetWindowProperty(x_, window, atom(name), 0, 4096, False, AnyPropertyType, &type, &format, &n, &left,
                           &data) == Success &&
        data && format == 32)
        out.assign(reinterpret_cast<unsigned long *>(data), reinterpret_cast<unsigned long *>(data) + n);
    if (data)
        XFree(data);
    return out;
}

unsigned long InputDriver::active_window() const
{
    const auto active = property(root(), "_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
}

unsigned long InputDriver::focused_window() const
{
    // The server can also answer None or PointerRoot (0 or 1), which are not window ids.
    Window focus = 0;
    int revert = 0;
    if (x_)
        XGetInputFocus(x_, &focus, &revert);
    return focus;
}

bool InputDriver::viewable(unsigned long window) const
{
    // IsViewable requires the window and its ancestors to be mapped. A window that is gone makes
    // the request fail, which gives false.
    XWindowAttributes a{};
    return x_ && XGetWindowAttributes(x_, window, &a) && a.map_state == IsViewable;
}

bool InputDriver::managed(unsigned long window) const
{
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!x_ || !XQueryTree(x_, window, &root, &parent, &children, &count))
        return false;
    if (children)
        XFree(children);
    // Relies on a manager that puts windows into frames: a window still directly under the root
    // counts as not managed.
    return parent != root && viewable(window);
}

ScreenRect InputDriver::geometry(unsigned long window) const
{
    ScreenRect r;
    XWindowAttributes a{};
    Window child = 0;
    // The attributes hold a position relative to the parent, which may be a frame, so the window's
    // origin is translated to the root instead. The size excludes any frame.
    if (!x_ || !XGetWindowAttributes(x_, window, &a) ||
        !XTranslateCoordinates(x_, window, DefaultRootWindow(x_), 0, 0, &r.x, &r.y, &child))
        return {};
    r.width = a.width;
    r.height = a.height;
    return r;
}

std::vector<unsigned long> InputDriver::windows_named(const std::string &name) const
{
    std::vector<unsigned long> found;
    if (!x_)
        return found;
    // Searches the whole window tree with an explicit stack, going below matches too, so a frame
    // and its client that share a title are both returned. The order of the results is not the
    // stacking order.
    std::vector<Window> todo{DefaultRootWindow(x_)};
    while (!todo.empty()) {
        const Window w = todo.back();
        todo.pop_back();
        Window root = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (XQueryTree(x_, w, &root, &parent, &children, &count)) {
            todo.insert(todo.end(), children, children + count);
            if (children)
                XFree(children);
        }
        // Testing visibility first avoids reading titles of hidden windows. One that vanished
        // during the walk fails this test and is skipped.
        if (w != DefaultRootWindow(x_) && viewable(w) && window_title(x_, w) == name)
            found.push_back(w);
    }
    return found;
}

// By the window manager convention this list runs from the bottom window to the top one, so the
// last entry is uppermost.
std::vector<unsigned long> InputDriver::clients() const { return property(root(), "_NET_CLIENT_LIST_STACKING"); }

}  // namespace kivtest
