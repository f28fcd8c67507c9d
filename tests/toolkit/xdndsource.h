// A drag from another application over XDND, for tests on the display: a
// source with its own connection to the server offers formats (name,
// bytes) to a window, moves over it twice and drops, as another program's
// drag would.
#ifndef KIV_TESTS_TOOLKIT_XDNDSOURCE_H
#define KIV_TESTS_TOOLKIT_XDNDSOURCE_H

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/inputdriver.h"

namespace kivtest {

// What the source saw of the target.
struct Outcome {
    bool ran = false;       // every answer came in time
    bool accepted = false;  // the last status accepted the drop
    bool finished = false;  // the target said the drop was over
};

// An XDND source on a connection of its own (a driver's: its messages go
// through the kit, the selection it answers on the connection itself), run
// on a thread of its own while the test's thread serves the toolkit's loop. It offers the given
// formats (name, bytes), moves over the target twice (the second answer
// comes once the target has read the data) and drops.
class Source {
public:
    Source(const std::string &display_name, std::vector<std::pair<std::string, std::string>> offers)
        : name(display_name), offers(std::move(offers))
    {
    }

    Outcome drag(unsigned long target, juce::Point<int> at)
    {
        Outcome out;
        kivtest::InputDriver driver(name);
        if (!driver.ok())
            return out;
        input = &driver;
        display = driver.connection();
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
        selection = atom("XdndSelection");
        std::vector<Atom> types;
        for (const auto &o : offers)
            types.push_back(atom(o.first.c_str()));
        XChangeProperty(display, window, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char *>(types.data()), int(types.size()));
        XSetSelectionOwner(display, selection, window, CurrentTime);
        this->target = target;

        // Version 3: what the toolkit speaks (its windows say so in XdndAware).
        send("XdndEnter", (3L << 24) | 1, types.size() > 0 ? long(types[0]) : 0,
             types.size() > 1 ? long(types[1]) : 0, types.size() > 2 ? long(types[2]) : 0);
        // The toolkit answers the enter as a move too: two answers, the
        // data asked for meanwhile when it takes one of the formats. The
        // answer to the next move knows the data.
        const juce::Point<int> on = where(at);
        bool ok = position(on) && wait_for("XdndStatus", &out.accepted, 2);
        if (ok && out.accepted && answered == 0)
            ok = wait_for(nullptr, nullptr);
        ok = ok && position(on + juce::Point<int>(1, 1)) && wait_for("XdndStatus", &out.accepted);
        send("XdndDrop", 0, CurrentTime, 0, 0);
        out.finished = ok && wait_for("XdndFinished", nullptr);
        out.ran = ok && out.finished;
        XDestroyWindow(display, window);
        return out;
    }

private:
    Atom atom(const char *n) { return XInternAtom(display, n, False); }

    void send(const char *type, long l1, long l2, long l3, long l4)
    {
        input->client_message(target, type, {long(window), l1, l2, l3, l4});
    }

    bool position(juce::Point<int> at)
    {
        send("XdndPosition", 0, (long(at.x) << 16) | at.y, CurrentTime, long(atom("XdndActionCopy")));
        return true;
    }

    // The target's point at as the root window's: where the server has
    // the window now, whatever the toolkit has heard of it yet.
    juce::Point<int> where(juce::Point<int> at)
    {
        const kivtest::ScreenRect r = input->geometry(target);
        return {r.x + at.x, r.y + at.y};
    }

    // Serves the target's requests for the data until count messages of
    // the given type have come, or without a type until a request has
    // been answered (true), or until a minute has passed.
    bool wait_for(const char *type, bool *accepted, int count = 1)
    {
        const Atom wanted = type ? atom(type) : None;
        const double until = systimer_gettime() + 60000;
        while (systimer_gettime() < until) {
            if (!XPending(display)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == SelectionRequest) {
                answer(e.xselectionrequest);
                if (!type)
                    return true;
            } else if (e.type == ClientMessage && e.xclient.message_type == wanted) {
                if (accepted)
                    *accepted = (e.xclient.data.l[1] & 1) != 0;
                if (--count == 0)
                    return true;
            }
        }
        return false;
    }

    void answer(const XSelectionRequestEvent &r)
    {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.requestor = r.requestor;
        reply.xselection.selection = r.selection;
        reply.xselection.target = r.target;
        reply.xselection.time = r.time;
        reply.xselection.property = None;
        for (const auto &o : offers) {
            if (atom(o.first.c_str()) != r.target)
                continue;
            // A colour is four 16-bit values, the rest bytes.
            const bool colour = o.first == "application/x-color";
            XChangeProperty(display, r.requestor, r.property, r.target, colour ? 16 : 8, PropModeReplace,
                            reinterpret_cast<const unsigned char *>(o.second.data()),
                            int(o.second.size() / (colour ? 2 : 1)));
            reply.xselection.property = r.property;
        }
        ++answered;
        XSendEvent(display, r.requestor, False, NoEventMask, &reply);
        XFlush(display);
    }

    std::string name;
    std::vector<std::pair<std::string, std::string>> offers;
    kivtest::InputDriver *input = nullptr;
    Display *display = nullptr;
    Window window = 0, target = 0;
    Atom selection = 0;
    int answered = 0;
};

inline std::string xdnd_colour(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    const uint16_t v[4] = {r, g, b, a};
    return std::string(reinterpret_cast<const char *>(v), sizeof v);
}

}  // namespace kivtest

#endif
