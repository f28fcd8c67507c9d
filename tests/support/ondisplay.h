// The view-test kit.
//
// How views and windows are tested: a view's logic (selection, commands,
// notifications, enablement) is tested headless, by sending it messages and
// reading its attributes, with no display at all (a fake view that answers
// what the parts below ask of a view is tests/support/hitview.h). Its pixels
// and its input are tested by a few runs per window on a test display, with
// the pieces below; a test program per topic passes whole in one process as
// well as one test at a time.
//
// - The display: a private Xvfb with openbox, started with the tests'
//   configuration, which leaves every key and button with a modifier to the
//   windows (tests/support/xvfb.h; one shared by the tests of a process,
//   others started for a test that needs its own, such as a server without
//   shared memory). OnDisplayTest below starts the toolkit on it.
// - The input: real pointer and key events through the server
//   (tests/support/inputdriver.h), and below, a component's place for the
//   pointer, a modal call driven from another thread (ModalDriver) and a
//   modal window answered once it has settled and holds the focus
//   (ModalAnswerer).
// - The pixels: what the screen shows (tests/support/screenshot.h, also as
//   PNG files to look at) compared with a reference within a tolerance
//   (tests/support/imagecompare.h).
//
// A test waits for what it needs (a window mapped, the focus taken, a
// message arrived) with a generous deadline, never for a time.
#ifndef KIV_TESTS_SUPPORT_ONDISPLAY_H
#define KIV_TESTS_SUPPORT_ONDISPLAY_H

#include <gtest/gtest.h>

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kiv/systimer.h"
#include "tests/support/imagecompare.h"
#include "tests/support/inputdriver.h"
#include "tests/support/screenshot.h"
#include "tests/support/xvfb.h"
#include "tests/toolkit/messageloop.h"

namespace kivtest {

// The toolkit's GUI started on the display $DISPLAY names, for as long as
// the result is held. A test before may have left the toolkit's message
// manager alive and reached its desktop while no display was named: that
// desktop keeps having no displays, and a menu or window laid out on it
// finds no screen (a menu's layout reads through a display that is not
// there). Started again from nothing, the toolkit makes it anew.
inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> start_toolkit_on_display()
{
    auto toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr) {
        toolkit.reset();
        // The last start is gone: whatever was left goes with it.
        toolkit = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
    }
    return toolkit;
}

// A test on a display: the process's private Xvfb with openbox, and the
// toolkit's GUI started for each test. The test is skipped without an X
// server; later tests see the display they had before.
class OnDisplayTest : public testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        session = XvfbSession::shared(&why);
        if (!session)
            GTEST_SKIP() << "no X server for window tests: " << why;
        const char *before = getenv("DISPLAY");
        display_before = before ? std::optional<std::string>(before) : std::nullopt;
        session->use();
        toolkit = start_toolkit_on_display();
    }
    void TearDown() override
    {
        if (!session)
            return;
        driver.reset();
        toolkit.reset();
        if (display_before)
            setenv("DISPLAY", display_before->c_str(), 1);
        else
            unsetenv("DISPLAY");
    }

    // The pointer and keyboard of the display, for this test.
    InputDriver &input()
    {
        if (!driver)
            driver = std::make_unique<InputDriver>(session->display());
        return *driver;
    }

    XvfbSession *session = nullptr;
    std::optional<std::string> display_before;
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> toolkit;
    std::unique_ptr<InputDriver> driver;
};

// Two toolkit images (drawn in memory, or a window's snapshot) compared
// as images_match compares pixels, both read as ARGB.
inline testing::AssertionResult images_match(const juce::Image &ours, const juce::Image &reference,
                                             const ImageTolerance &tolerance = {})
{
    if (!ours.isValid() || !reference.isValid())
        return testing::AssertionFailure() << "an image is empty";
    const juce::Image a = ours.convertedToFormat(juce::Image::ARGB), b = reference.convertedToFormat(juce::Image::ARGB);
    const juce::Image::BitmapData pa(a, juce::Image::BitmapData::readOnly), pb(b, juce::Image::BitmapData::readOnly);
    return images_match(ImageView{pa.data, a.getWidth(), a.getHeight(), pa.lineStride},
                        ImageView{pb.data, b.getWidth(), b.getHeight(), pb.lineStride}, tolerance);
}

// A tolerance of nothing: every channel of every pixel the same.
constexpr ImageTolerance kSamePixels{0, 1e-9};

// Whether the area of the image is all of the colour within the tolerance:
// the area compared with an image of that colour alone (a highlighted row,
// a flashed cell, a filled view).
inline testing::AssertionResult area_is(const juce::Image &image, juce::Rectangle<int> area, juce::Colour colour,
                                        const ImageTolerance &tolerance = {})
{
    if (area.isEmpty() || !image.getBounds().contains(area))
        return testing::AssertionFailure() << "the area " << area.toString() << " is not inside the image";
    juce::Image filled(juce::Image::ARGB, area.getWidth(), area.getHeight(), false);
    filled.clear(filled.getBounds(), colour);
    return images_match(image.getClippedImage(area), filled, tolerance);
}

// The X window of the component's own window, 0 when it has none.
inline unsigned long window_of(const juce::Component &c)
{
    juce::ComponentPeer *peer = c.getPeer();
    return peer ? static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle())) : 0;
}

// Whether the component's window holds the display's keyboard focus (the
// toolkit's own idea of the focus can run ahead of the server's).
inline bool has_display_focus(const InputDriver &input, const juce::Component &c)
{
    const unsigned long window = window_of(*c.getTopLevelComponent());
    return window != 0 && input.focused_window() == window;
}

// Whether the server has the component's window where the toolkit has
// it: a new window is framed by the manager and then put back at its own
// place, so until the two agree a pointer aimed at it, or a screen place
// read of it, may miss.
inline bool stands_where_shown(const InputDriver &input, const juce::Component &top)
{
    const unsigned long window = window_of(top);
    if (window == 0)
        return false;
    const ScreenRect r = input.geometry(window);
    const juce::Rectangle<int> b = top.getScreenBounds();
    return r.x == b.getX() && r.y == b.getY() && r.width == b.getWidth() && r.height == b.getHeight();
}

// Clicks where the pointer is and serves the loop until the toolkit has
// seen the button go down and up: what a test does next (showing a menu,
// say) must not meet the click still on its way.
inline bool click_seen(InputDriver &input)
{
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time before = mouse.getLastMouseDownTime();
    // The release goes once the press was taken: a release that came in
    // the same instant as its press, right after another click, was now
    // and then lost by the toolkit, which then went on dragging.
    input.press(1);
    const bool pressed = serve_until([&] { return mouse.getLastMouseDownTime() != before; });
    input.release(1);
    return pressed && serve_until([&] { return !mouse.isDragging(); });
}

// Presses the button where the pointer is and serves the loop until the
// toolkit has taken the press: a drag's first moves must not reach it
// before the press they belong to.
inline bool press_seen(InputDriver &input, int button = 1)
{
    const juce::MouseInputSource mouse = juce::Desktop::getInstance().getMainMouseSource();
    const juce::Time before = mouse.getLastMouseDownTime();
    input.press(button);
    return serve_until([&] { return mouse.getLastMouseDownTime() != before && mouse.isDragging(); });
}

// Moves the pointer to the middle of the component, placed within its own
// window where the server has that window (the toolkit's idea of where the
// window stands can lag behind the window manager's last move of it).
inline void point_at(InputDriver &input, const juce::Component &c)
{
    const juce::Component *top = c.getTopLevelComponent();
    const juce::Point<int> p = top->getLocalPoint(&c, c.getLocalBounds().getCentre());
    if (const unsigned long window = window_of(*top)) {
        input.move_in(window, p.x, p.y);
        return;
    }
    const juce::Point<int> onscreen = c.getScreenBounds().getCentre();
    input.move(onscreen.x, onscreen.y);
}

// Clicks the middle of the component (the window manager focuses the
// window it sees clicked).
inline void click_on(InputDriver &input, const juce::Component &c)
{
    point_at(input, c);
    input.click();
}

// Puts the component on the desktop as a window of its own (unless it is
// already) and gives it the keyboard focus, in the toolkit and on the
// display (in the toolkit too when it wants the focus), as a click into it
// does: keys typed on the display then reach it, or the modal popup (a
// menu) that blocks it. False when the window or the focus did not come.
inline bool focus_on(InputDriver &input, juce::Component &c)
{
    if (!c.isOnDesktop())
        c.addToDesktop(juce::ComponentPeer::windowHasTitleBar);
    c.setVisible(true);
    if (!serve_until([&] { return c.isShowing() && input.managed(window_of(c)); }))
        return false;
    // Openbox focuses a window it sees clicked.
    point_at(input, c);
    if (!click_seen(input))
        return false;
    // A component that takes no focus itself hands the keys its window
    // gets to the popup that blocks it all the same.
    c.grabKeyboardFocus();
    return serve_until([&] {
        return has_display_focus(input, c) && (!c.getWantsKeyboardFocus() || c.hasKeyboardFocus(true));
    });
}

// The rows (1-based) of a popup menu window drawn in the colour near their
// right end, where no text is drawn: the highlighted rows, when the
// highlight is a colour nothing else of the menu is drawn in. Scroll
// arrows and other short children are no rows.
inline std::vector<int> menu_rows_in(juce::Component &menu, juce::Colour colour)
{
    std::vector<int> rows;
    const juce::Image image = menu.createComponentSnapshot(menu.getLocalBounds(), true, 1.0f);
    int row = 0;
    for (int i = 0; i < menu.getNumChildComponents(); ++i) {
        const juce::Component *item = menu.getChildComponent(i);
        if (item->getHeight() < 10)
            continue;
        ++row;
        const juce::Rectangle<int> spot(item->getRight() - 8, item->getBounds().getCentreY() - 2, 4, 4);
        if (area_is(image, spot, colour))
            rows.push_back(row);
    }
    return rows;
}

// The nth popup menu window of this process that is showing, or null.
inline juce::Component *open_menu(int nth = 0)
{
    auto &desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto *c = desktop.getComponent(i); c->getName() == "menu" && c->isShowing() && nth-- == 0)
            return c;
    return nullptr;
}

// Runs a call that blocks in a modal loop of its own (a menu's or a
// dialog's show call) on this, the main thread, while drive runs on another
// thread with the display's pointer and keyboard. The driving thread looks
// at the windows through wait(), whose condition runs on the main thread
// inside the loop. Once drive is done, what is still open is dismissed: at
// once, or only long after (when a click should have closed it).
class ModalDriver : private juce::Timer {
public:
    explicit ModalDriver(const std::string &display,
                         std::function<void()> dismiss = [] { juce::PopupMenu::dismissAllActiveMenus(); })
        : input(display), dismiss(std::move(dismiss))
    {
        startTimer(5);
    }
    ~ModalDriver() override { stopTimer(); }

    // The show call's answer.
    int run(const std::function<int()> &show, const std::function<void(InputDriver &)> &drive,
            bool dismiss_when_done)
    {
        dismiss_at_once = dismiss_when_done;
        std::thread driver([&] {
            drive(input);
            done_at = systimer_gettime();
            done = true;
        });
        const int answer = show();
        {
            std::lock_guard<std::mutex> hold(lock);
            closed = true;
        }
        asked_cv.notify_all();
        driver.join();
        return answer;
    }

    // Driving thread: waits until ready holds; false once the call has
    // returned or the time is out.
    bool wait(const std::function<bool()> &ready, int timeout_ms = 60000)
    {
        std::unique_lock<std::mutex> hold(lock);
        asked = &ready;
        satisfied = false;
        asked_cv.wait_for(hold, std::chrono::milliseconds(timeout_ms), [&] { return satisfied || closed; });
        asked = nullptr;
        return satisfied;
    }

    InputDriver input;

private:
    void timerCallback() override
    {
        {
            std::lock_guard<std::mutex> hold(lock);
            if (asked && !satisfied && (*asked)()) {
                satisfied = true;
                asked_cv.notify_all();
            }
        }
        if (done && (dismiss_at_once || systimer_gettime() > done_at + 30000))
            dismiss();
    }

    std::function<void()> dismiss;
    std::mutex lock;
    std::condition_variable asked_cv;
    const std::function<bool()> *asked = nullptr;  // under lock
    bool satisfied = false;                         // under lock
    bool closed = false;                            // under lock
    std::atomic<bool> done{false};
    std::atomic<double> done_at{0};
    bool dismiss_at_once = false;
};

// One step of an answer to a modal window: input, or a wait until the
// window shows what the input before it should have made (a click moving
// the keyboard focus: the window manager may hold a click for a moment
// while keys already pass).
struct AnswerStep {
    std::function<void(InputDriver &)> input;
    std::function<bool()> until;
};
inline AnswerStep press_keys(std::string keys)
{
    return {[keys = std::move(keys)](InputDriver &in) { in.key(keys); }, nullptr};
}
inline AnswerStep type_text(std::string text)
{
    return {[text = std::move(text)](InputDriver &in) { in.type(text); }, nullptr};
}
inline AnswerStep click_step(const juce::Component *c)
{
    if (!c)
        return press_keys("Escape");
    juce::Component::SafePointer<juce::Component> safe(const_cast<juce::Component *>(c));
    return {[safe](InputDriver &in) {
                if (safe)
                    click_on(in, *safe);
            },
            nullptr};
}
inline AnswerStep until(std::function<bool()> holds) { return {nullptr, std::move(holds)}; }

// Waits, while a modal loop runs, for its window to be up, settled and
// holding the keyboard focus, then answers it: the action looks at the
// window and names the steps, which run one by one while the loop goes on
// serving the input they make. On a loaded machine the window manager can
// be slow to take a new window in, and input sent before it has lost
// clicks and keys; a window still up a while after its answer is answered
// again (actions look at the window's state, so a second answer does what
// the first left undone).
class ModalAnswerer final : private juce::Timer {
public:
    using Action = std::function<std::vector<AnswerStep>(juce::Component *)>;
    ModalAnswerer(const std::string &display, Action a) : input(display), action(std::move(a)) { startTimer(20); }
    ~ModalAnswerer() override { stopTimer(); }
    bool answered() const { return answers > 0; }

private:
    void timerCallback() override
    {
        juce::Component *modal = juce::Component::getCurrentlyModalComponent();
        const double now = systimer_gettime();
        // A window that never shows, or stays up after its answers, must
        // not hang the test: give up.
        if (now - started > 60000 && (modal || answers == 0)) {
            stopTimer();
            ADD_FAILURE() << (answers ? "the answer did not end the dialog" : "no dialog to answer");
            answers = std::max(answers, 1);
            if (modal)
                modal->exitModalState(0);
            return;
        }
        while (!pending.empty()) {
            if (!modal) {
                pending.clear();
                break;
            }
            AnswerStep step = pending.front();
            if (step.until && !step.until() && now - stepAt < 10000)
                return;
            pending.pop_front();
            stepAt = now;
            // Answers are judged from when their input has all been sent.
            answeredAt = now;
            if (step.input) {
                step.input(input);
                return;
            }
        }
        if (!modal || !modal->isShowing() || !modal->getPeer()) {
            seenAt = 0;
            return;
        }
        if (answers > 0 && (answers >= 3 || now - answeredAt < 5000))
            return;
        // The window manager may still move the window just after mapping
        // it, and the dialog may still lay out its content: act once
        // neither has changed for a while and the window has the focus.
        juce::Rectangle<int> shape = modal->getScreenBounds();
        for (juce::Component *child : modal->getChildren())
            shape = shape.getUnion(child->getScreenBounds());
        if (seenAt == 0 || shape != lastShape) {
            seenAt = now;
            lastShape = shape;
        }
        if (now - seenAt < 300)
            return;
        if (!modal->getPeer()->isFocused()) {
            if (now - seenAt > 3000 && !activated) {
                activated = true;
                input.activate(window_of(*modal));
            }
            return;
        }
        ++answers;
        answeredAt = now;
        std::vector<AnswerStep> steps = action(modal);
        pending.assign(steps.begin(), steps.end());
        stepAt = now;
    }

    InputDriver input;
    Action action;
    int answers = 0;
    bool activated = false;
    std::deque<AnswerStep> pending;
    double stepAt = 0;
    double started = systimer_gettime();
    double seenAt = 0;
    double answeredAt = 0;
    juce::Rectangle<int> lastShape;
};

}  // namespace kivtest

#endif
