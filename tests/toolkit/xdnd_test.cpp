// Drops from another application over XDND, on a display: a source made
// here with its own connection to the server offers a colour, an address,
// files or text alone to a window, as another program's drag would.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/inputdriver.h"
#include "tests/support/ondisplay.h"
#include "tests/toolkit/messageloop.h"

namespace {

using kivtest::serve_until;

// A window that writes down what is dropped on it.
struct Target final : juce::Component, juce::FileDragAndDropTarget, juce::TextDragAndDropTarget {
    Target() { setSize(300, 200); }
    bool isInterestedInFileDrag(const juce::StringArray &) override { return true; }
    bool isInterestedInTextDrag(const juce::String &) override { return true; }
    void filesDropped(const juce::StringArray &f, int x, int y) override
    {
        files = f;
        at = {x, y};
        ++drops;
    }
    void textDropped(const juce::String &t, int x, int y) override
    {
        text = t;
        at = {x, y};
        ++drops;
    }
    juce::StringArray files;
    juce::String text;
    juce::Point<int> at;
    int drops = 0;
};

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

std::string colour(uint16_t r, uint16_t g, uint16_t b, uint16_t a)
{
    const uint16_t v[4] = {r, g, b, a};
    return std::string(reinterpret_cast<const char *>(v), sizeof v);
}

class Xdnd : public kivtest::OnDisplayTest {
protected:
    void SetUp() override
    {
        kivtest::OnDisplayTest::SetUp();
        if (IsSkipped())
            return;
        target = std::make_unique<Target>();
        target->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        target->setTopLeftPosition(200, 150);
        target->setVisible(true);
        ASSERT_TRUE(serve_until([&] { return target->isShowing(); }));
        // The toolkit turns a drop's screen point into the window's own
        // from where it last heard the window is: until it has heard where
        // the window manager put it, a drop can land beside the target.
        // Before the manager has taken the window into its frame the two
        // can agree on the place asked for, and then the frame moves it
        // (for a moment to the screen's corner): wait for the frame too.
        const auto w = static_cast<unsigned long>(reinterpret_cast<uintptr_t>(target->getPeer()->getNativeHandle()));
        ASSERT_TRUE(serve_until([&] {
            const kivtest::ScreenRect r = input().geometry(w);
            return input().managed(w) && target->getScreenPosition() == juce::Point<int>(r.x, r.y);
        }));
    }
    void TearDown() override
    {
        target.reset();
        kivtest::OnDisplayTest::TearDown();
    }

    Outcome drop(std::vector<std::pair<std::string, std::string>> offers)
    {
        Outcome out;
        std::atomic<bool> done{false};
        const auto handle = reinterpret_cast<uintptr_t>(target->getPeer()->getNativeHandle());
        std::thread t([&] {
            out = Source(session->display(), std::move(offers)).drag(handle, {40, 30});
            done = true;
        });
        const int before = target->drops;
        serve_until([&] { return done.load(); }, 120000);
        t.join();
        // The source hears the drop finished as soon as the data is read;
        // the target is told of it from its message loop, a little later.
        if (out.accepted)
            serve_until([&] { return target->drops > before; }, 20000);
        return out;
    }

    std::unique_ptr<Target> target;
};

TEST_F(Xdnd, AColourDropsAsItsText)
{
    const Outcome out = drop({{"application/x-color", colour(65535, 0, 0, 65535)}});
    ASSERT_TRUE(out.ran);
    EXPECT_TRUE(out.accepted);
    ASSERT_EQ(target->drops, 1);
    EXPECT_EQ(target->text, "color: ffff0000");
    EXPECT_EQ(target->at, juce::Point<int>(41, 31));
}

// Files come before an address and a colour, whatever the source's order;
// an address of two "browserfile:" lines is two files and no text.
TEST_F(Xdnd, FilesComeFirstAndFileLinesAreFiles)
{
    Outcome out = drop({{"application/x-color", colour(0, 0, 65535, 0)},
                        {"_NETSCAPE_URL", "browserfile:/tmp/a.kivpat%0Abrowserfile:/tmp/b%20c.txt"}});
    ASSERT_TRUE(out.ran);
    ASSERT_EQ(target->drops, 1);
    EXPECT_EQ(target->files, juce::StringArray({"/tmp/a.kivpat", "/tmp/b c.txt"}));
    EXPECT_TRUE(target->text.isEmpty());

    out = drop({{"_NETSCAPE_URL", "https://example.com/"}, {"text/uri-list", "file:///tmp/d.txt\r\n"}});
    ASSERT_TRUE(out.ran);
    ASSERT_EQ(target->drops, 2);
    EXPECT_EQ(target->files, juce::StringArray({"/tmp/d.txt"}));
}

// Text alone is refused at once; an address that cannot be decoded once
// its bytes are read. Either way the source hears the drag end.
TEST_F(Xdnd, TextAloneAndBrokenBytesAreRefused)
{
    const std::vector<std::vector<std::pair<std::string, std::string>>> refused = {
        {{"text/plain", "hello"}, {"UTF8_STRING", "hello"}},
        {{"_NETSCAPE_URL", "browserfile:/tmp/a%zz"}},
        {{"application/x-color", colour(1, 2, 3, 4).substr(0, 6)}},
    };
    for (const auto &offers : refused) {
        SCOPED_TRACE(offers.front().first + " " + offers.front().second);
        const Outcome out = drop(offers);
        ASSERT_TRUE(out.ran);
        EXPECT_FALSE(out.accepted);
    }
    EXPECT_EQ(target->drops, 0);
}

}  // namespace
