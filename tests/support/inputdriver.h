// The pointer and the keyboard of a test display, driven with real device
// events (the server's test extension: the window manager and the toolkit
// see them as they see a user's), and what the server and the window
// manager say of windows. Every call returns once the server has handled
// it, so the pointer is where it was moved when move() returns; the events
// reach a program when it next reads its connection, which for the test's
// own toolkit means serving its loop (a window test waits for what the
// input should have done, never for a time).
//
// One driver holds a connection of its own and is used by one thread at a
// time. Keys and buttons it still holds are let go when it is destroyed, so
// a test that stops midway leaves no drag or modifier to the next one.
#ifndef KIV_TESTS_SUPPORT_INPUTDRIVER_H
#define KIV_TESTS_SUPPORT_INPUTDRIVER_H

#include <string>
#include <vector>

typedef struct _XDisplay Display;

namespace kivtest {

struct ScreenRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const ScreenRect &o) const
    {
        return x == o.x && y == o.y && width == o.width && height == o.height;
    }
};

struct ScreenPoint {
    int x = 0, y = 0;
    bool operator==(const ScreenPoint &o) const { return x == o.x && y == o.y; }
};

class InputDriver {
public:
    // display: ":<n>", as XvfbSession::display() gives it.
    explicit InputDriver(const std::string &display);
    ~InputDriver();
    InputDriver(const InputDriver &) = delete;
    InputDriver &operator=(const InputDriver &) = delete;

    // False when the display or its test extension cannot be had.
    bool ok() const { return x_ != nullptr; }
    Display *connection() const { return x_; }

    // ---- The pointer
    // Moves it to a point of the screen.
    void move(int x, int y);
    // Moves it to a point of a window, placed where the server has the
    // window now (the toolkit's idea of it can lag behind the manager's
    // last move).
    void move_in(unsigned long window, int x, int y);
    void press(int button = 1);
    void release(int button = 1);
    void click(int button = 1);
    // Two clicks sent together: the server stamps them as it takes them,
    // and clicks sent one by one by a test that a loaded machine holds up
    // between them can come too far apart in time to be a double-click.
    void double_click(int button = 1);
    ScreenPoint pointer() const;
    // The innermost window under the pointer as the server delivers
    // pointer events now (input shapes and stacking included); 0 for the
    // root.
    unsigned long window_under_pointer() const;

    // ---- The keyboard
    // Presses and lets go of each combination of the space-separated list
    // in turn: "Down Down Return", "ctrl+a", "shift+alt+Right". A
    // combination holds every key before its last while the last goes
    // down and up. Names are the server's key names ("Return", "Escape",
    // "a", "F4", "Super_L"), with "ctrl", "shift", "alt" and "super" for
    // the left-hand modifiers. An unknown name fails the test.
    void key(const std::string &combinations);
    void key_down(const std::string &name);
    void key_up(const std::string &name);
    // Types the text (printable ASCII), with Shift where a character needs it.
    void type(const std::string &text);

    // ---- Protocol messages
    // Sends the window a client message of the type (an atom's name) in 32-bit
    // items, up to five (the rest 0), as another program does: the window
    // manager asking it to close ("WM_PROTOCOLS"), a drag source's
    // "XdndEnter" ... Returns once the server has queued it for the
    // window's program.
    void client_message(unsigned long window, const std::string &type, const std::vector<long> &items);

    // ---- Windows
    // Asks the window manager to activate the window (the focus follows
    // once the manager and the window's program have done their part).
    void activate(unsigned long window);
    void raise(unsigned long window);
    // Gives the window the keyboard focus directly, as a program may do
    // for a window of its own that the manager does not handle (a popup).
    void focus(unsigned long window);
    // Asks the window manager to add or remove a state of the window
    // ("_NET_WM_STATE_FULLSCREEN", ...).
    void set_state(unsigned long window, const std::string &state, bool on);
    // Asks the window manager to move the window so that its
    // corner stands at the point of the screen (by its gravity), as a program moving
    // another's window does (xdotool windowmove); the window's program
    // hears of it once the manager has moved the frame.
    void move_window(unsigned long window, int x, int y);
    // Asks the window manager to close the window, as its close button
    // or a pager does (wmctrl -c): the manager asks the window's program,
    // which decides.
    void close_window(unsigned long window);
    // The window the manager has made active, 0 when none.
    unsigned long active_window() const;
    // The window that has the keyboard focus: the one keys go to.
    unsigned long focused_window() const;
    bool viewable(unsigned long window) const;
    // Whether the window manager has taken the window in (framed it) and
    // shows it: input sent to a window before then may be lost.
    bool managed(unsigned long window) const;
    // Where the window is on the screen now; empty when it is gone.
    ScreenRect geometry(unsigned long window) const;
    // The viewable windows of the display with exactly that title, at any
    // depth of the tree (a program's popups are no manager's clients).
    std::vector<unsigned long> windows_named(const std::string &name) const;
    // The window manager's clients, bottom to top.
    std::vector<unsigned long> clients() const;
    // A window property of 32-bit items (atoms, windows, numbers).
    std::vector<unsigned long> property(unsigned long window, const std::string &name) const;
    unsigned long atom(const std::string &name) const;
    unsigned long root() const;

private:
    unsigned keycode(const std::string &name, bool *shifted) const;
    void send_key(unsigned code, bool down);
    void wm_message(unsigned long window, const char *type, long a, long b, long c);
    void send_client(unsigned long to, long mask, unsigned long window, const char *type,
                     const std::vector<long> &items);
    void sync() const;

    Display *x_ = nullptr;
    std::vector<unsigned> held_keys_;
    std::vector<int> held_buttons_;
};

}  // namespace kivtest

#endif
