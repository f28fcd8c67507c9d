// Desktop windows, the mouse, the displays and the keyboard's modifiers,
// thin layers over the toolkit's desktop.
#include "shell/desktop/desktop.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>
#include "graphics/display/display.h"
#include "graphics/draw/jgraphics_internal.h"
#include "shell/desktop/x11state.h"
#include "kernel/base/kiv_assert.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"

namespace {

// Rounds as the desktop services round: to the nearest integer, a hair
// above halves.
int round_point(double v) { return static_cast<int>(std::floor(v + 0.5 + 1.5e-8)); }

juce::Rectangle<int> rounded(const t_rect &r)
{
    return {round_point(r.x), round_point(r.y), round_point(r.width), round_point(r.height)};
}

void put_rect(t_rect *out, juce::Rectangle<int> r)
{
    out->x = r.getX();
    out->y = r.getY();
    out->width = r.getWidth();
    out->height = r.getHeight();
}

// Null without a display or for an index out of range, so callers test the result. The pointer
// leads into the toolkit's own list and is for immediate use, not for keeping.
const juce::Displays::Display *display_at(long index)
{
    if (!kivapp_hasdisplay() || index < 0)
        return nullptr;
    const auto &displays = juce::Desktop::getInstance().getDisplays().displays;
    // The index is compared while still a long; only one that fits the list is narrowed to int.
    return index < displays.size() ? &displays.getReference(static_cast<int>(index)) : nullptr;
}

// A direct call of the owner's method by name, when it has one.
template <typename R, typename... Args>
bool call_owner(t_object *owner, const char *name, R *result, Args... args)
{
    // False means that nothing was called and *result is untouched, so callers give the result its
    // fallback value beforehand.
    if (!owner)
        return false;
    method m = object_getmethod(owner, gensym(name));
    if (!m)
        return false;
    // The types of args as deduced here shape the direct call, with no conversion to what the
    // method declares. Callers therefore cast floats to double and spell a null pointer as void *
    // themselves.
    if constexpr (std::is_void_v<R>)
        dispatch_call<void>(m, owner, args...);
    else
        *result = dispatch_call<R>(m, owner, args...);
    return true;
}

}  // namespace

// ---- Modifiers and cursors ----------------------------------------------------------------

long desktop_modifierword(juce::ModifierKeys m, bool capslock)
{
    // Several bits may stand for one key or button. Off macOS the toolkit's command flag is its
    // control flag, so Ctrl with a left click gives COMMAND, CONTROL, LEFTBUTTON and POPUP
    // together.
    long word = 0;
    if (m.isCommandDown())
        word |= KIV_MODIFIER_COMMAND;
    if (m.isShiftDown())
        word |= KIV_MODIFIER_SHIFT;
    if (m.isCtrlDown())
        word |= KIV_MODIFIER_CONTROL;
    if (m.isAltDown())
        word |= KIV_MODIFIER_OPTION;
    if (m.isLeftButtonDown())
        word |= KIV_MODIFIER_LEFTBUTTON;
    if (m.isRightButtonDown())
        word |= KIV_MODIFIER_RIGHTBUTTON;
    if (m.isMiddleButtonDown())
        word |= KIV_MODIFIER_MIDDLEBUTTON;
    // Both ways of asking for a context menu set this bit in addition to their own.
    if (m.isCtrlDown() || m.isRightButtonDown())
        word |= KIV_MODIFIER_POPUP;
    if (capslock)
        word |= KIV_MODIFIER_CAPSLOCK;
    return word;
}

juce::MouseCursor::StandardCursorType desktop_cursortype(long type)
{
    // The toolkit's types in their order, after the parent's cursor.
    if (type < 0 || type > 18)
        return juce::MouseCursor::NormalCursor;
    // Adding 1 skips the toolkit's ParentCursor, which is 0: type 0 hides the cursor, 1 is the
    // arrow and 18 the bottom right corner's resize cursor, the last of the enumeration.
    return static_cast<juce::MouseCursor::StandardCursorType>(type + 1);
}

extern "C" long jkeyboard_getcurrentmodifiers(void) noexcept
{
    // The toolkit's word is the one it keeps up to date from the events it handles, and it has no
    // Caps Lock, which is therefore asked of X11 separately.
    return desktop_modifierword(juce::ModifierKeys::currentModifiers, x11state_capslock());
}

// ---- Displays ------------------------------------------------------------------------------

extern "C" long jmonitor_getnumdisplays(void) noexcept
{
    return kivapp_hasdisplay() ? juce::Desktop::getInstance().getDisplays().displays.size() : 0;
}

// The rectangle is cleared first, so a bad index or a missing display leaves it all zero. A
// nonzero workarea leaves out what the desktop reserves for its panels.
extern "C" void jmonitor_getdisplayrect(long workarea, long index, t_rect *rect) noexcept
{
    if (!rect)
        return;
    *rect = {};
    if (const auto *d = display_at(index))
        put_rect(rect, workarea ? d->userArea : d->totalArea);
}

// One rectangle around all displays; with displays of unequal size or offset it also covers areas
// that no display shows.
extern "C" void jmonitor_getdisplayrect_foralldisplays(long workarea, t_rect *rect) noexcept
{
    if (!rect)
        return;
    *rect = {};
    if (kivapp_hasdisplay())
        put_rect(rect, juce::Desktop::getInstance().getDisplays().getTotalBounds(workarea != 0));
}

extern "C" void jmonitor_getdisplayrect_forpoint(long workarea, t_pt pt, t_rect *rect) noexcept
{
    if (!rect)
        return;
    *rect = {};
    if (!kivapp_hasdisplay())
        return;
    // A point given as doubles: NaN counts as 0, anything beyond the
    // integer range as its end.
    auto whole = [](double v) {
        // Only NaN differs from itself.
        if (!(v == v))
            return 0;
        // The ends are tested before the cast, because casting a double outside the range of int
        // is undefined.
        return v <= INT_MIN ? INT_MIN : (v >= INT_MAX ? INT_MAX : static_cast<int>(v));
    };
    const auto &displays = juce::Desktop::getInstance().getDisplays();
    const auto *d = displays.getDisplayForPoint({whole(pt.x), whole(pt.y)});
    // When the lookup finds no display the primary one answers, and without that either the
    // rectangle stays zero.
    if (!d)
        d = displays.getPrimaryDisplay();
    if (d)
        put_rect(rect, workarea ? d->userArea : d->totalArea);
}

// A scale of 1.0 stands in for an unknown display, so callers can multiply or divide by the result
// without testing it.
extern "C" double jmonitor_getdisplayscalefactor(long index) noexcept
{
    const auto *d = display_at(index);
    return d ? d->scale : 1.0;
}

extern "C" double jmonitor_getdisplayscalefactor_forpoint(double x, double y) noexcept
{
    if (!kivapp_hasdisplay())
        return 1.0;
    auto clamp = [](double v) {
        // Written as a negated range test so that NaN, for which every comparison is false, is
        // caught as well. The cast below then sees only values that fit an int.
        if (!(v >= INT_MIN && v <= INT_MAX))
            return INT_MIN;
        return static_cast<int>(v);
    };
    const auto *d = juce::Desktop::getInstance().getDisplays().getDisplayForPoint({clamp(x), clamp(y)});
    return d ? d->scale : 1.0;
}

// The point is rounded to whole numbers before the conversion, so fractions are lost: 10.4 goes in
// as 10. Without a display the rounded point comes back unconverted.
extern "C" t_pt jmonitor_scale_pt(double x, double y) noexcept
{
    juce::Point<int> p(round_point(x), round_point(y));
    if (kivapp_hasdisplay())
        p = juce::Desktop::getInstance().getDisplays().physicalToLogical(p);
    return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

// The inverse of jmonitor_scale_pt, but as both round their input, a round trip need not return
// the exact starting point.
extern "C" t_pt jmonitor_unscale_pt(double x, double y) noexcept
{
    juce::Point<int> p(round_point(x), round_point(y));
    if (kivapp_hasdisplay())
        p = juce::Desktop::getInstance().getDisplays().logicalToPhysical(p);
    return {static_cast<double>(p.x), static_cast<double>(p.y)};
}

// ---- The mouse --------------------------------------------------------------------------------

extern "C" void jmouse_getposition_global(int *x, int *y) noexcept
{
    // Stays at 0, 0 without a display. Either output pointer may be null when the caller wants
    // only one coordinate.
    juce::Point<int> p;
    if (kivapp_hasdisplay())
        p = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
    if (x)
        *x = p.x;
    if (y)
        *y = p.y;
}

extern "C" void jmouse_setposition_global(int x, int y) noexcept
{
    if (kivapp_hasdisplay())
        juce::Desktop::getInstance().getMainMouseSource().setScreenPosition(
            {static_cast<float>(x), static_cast<float>(y)});
}

// Takes canvas coordinates of the view, turns them into screen coordinates and passes them to
// jmouse_setposition_global.
extern "C" void jmouse_setposition_view(t_object *view, double cx, double cy) noexcept
{
    if (!view)
        return;
    long sx = 0, sy = 0;
    patcherview_canvas_to_screen(view, cx, cy, &sx, &sy);
    // The conversion yields longs, which are limited to the range of int here so that the
    // narrowing cannot wrap to the opposite side.
    jmouse_setposition_global(static_cast<int>(std::clamp<long>(sx, INT_MIN, INT_MAX)),
                              static_cast<int>(std::clamp<long>(sy, INT_MIN, INT_MAX)));
}

extern "C" void jmouse_setposition_box(t_object *view, t_object *box, double bx, double by) noexcept
{
    t_rect r{};
    // A nonzero result means that there is no rectangle for the box in this view, and the mouse
    // stays where it is.
    if (!view || !box || jbox_get_rect_for_view(box, view, &r) != 0)
        return;
    // The offset counts from the box's top left corner: with the box at 100, 50 an offset of 5, 5
    // gives the canvas point 105, 55.
    jmouse_setposition_view(view, r.x + bx, r.y + by);
}

namespace {

// Asks the view for a component by sending it the message named by question, with the box as
// argument if there is one. The answer arrives as an untyped pointer, so the view's method must
// return exactly a juce::Component pointer; a pointer to another base of the same object would be
// misread.
void set_component_cursor(t_object *view, const char *question, t_object *box, const juce::MouseCursor &cursor,
                          bool updatenow)
{
    auto *c = static_cast<juce::Component *>(box ? object_method(view, gensym(question), box)
                                                  : object_method(view, gensym(question)));
    if (!c)
        return;
    c->setMouseCursor(cursor);
    // Shows the new cursor at once instead of at the next mouse movement.
    if (updatenow)
        c->updateMouseCursor();
}

// A cursor goes on the box's component in the view, in every view of the
// box's patcher without a view, or on the view's content without a box.
void set_cursor(t_object *view, t_object *box, const juce::MouseCursor &cursor)
{
    KIV_ASSERT_MAIN_THREAD();
    if (box && view) {
        set_component_cursor(view, "boxcomponent", box, cursor, false);
    } else if (box) {
        // The cast reads the patcher field directly, so box must really be a box. The patcher is
        // checked before its view list is used, and a box without one changes nothing.
        t_object *patcher = reinterpret_cast<t_jbox *>(box)->patcher;
        t_linklist *views = patcher && jpatcher_is(patcher) ? jpatcher_of(patcher)->viewlist : nullptr;
        for (t_atom_long i = 0, n = views ? linklist_getsize(views) : 0; i < n; ++i)
            set_component_cursor(static_cast<t_object *>(linklist_getindex(views, i)), "boxcomponent", box, cursor,
                                 false);
    } else if (view) {
        set_component_cursor(view, "patchercontentcomponent", nullptr, cursor, true);
    }
}

}  // namespace

extern "C" void jmouse_setcursor(t_object *view, t_object *box, long type) noexcept
{
    set_cursor(view, box, desktop_cursortype(type));
}

extern "C" void jmouse_setcursor_surface(t_object *view, t_object *box, t_jsurface *surface, int hotx,
                                         int hoty) noexcept
{
    // A surface without pixels of its own (one lent for drawing) makes the arrow.
    if (!surface || !surface->image.isValid()) {
        set_cursor(view, box, juce::MouseCursor(juce::MouseCursor::NormalCursor));
        return;
    }
    const int w = surface->image.getWidth(), h = surface->image.getHeight();
    // A valid image is at least one pixel wide and high, so the clamp ranges are never inverted.
    // In an image 16 pixels wide a hotx of 20 becomes 15.
    set_cursor(view, box, juce::MouseCursor(surface->image, std::clamp(hotx, 0, w - 1), std::clamp(hoty, 0, h - 1)));
}

// ---- Desktop windows --------------------------------------------------------------------------

// A component on the desktop that its owner draws, fading in and out.
class DesktopUIComponent final : public juce::Component, private juce::Timer {
public:
    // On the desktop from the start (a temporary window that ignores key
    // presses), hidden until shown.
    static constexpr int kStyleFlags = juce::ComponentPeer::windowIsTemporary | juce::ComponentPeer::windowIgnoresKeyPresses;
    // About 30 steps a second while the timer runs.
    static constexpr int kRepaintMs = 33;

    // The handle is what the owner's methods receive as the window.
    DesktopUIComponent(t_object *owner, long flags, void *handle) : owner(owner), flags(flags), handle(handle)
    {
        // The window must not claim to be opaque: what lies behind it shows wherever the owner
        // draws nothing and while the level is below 1.
        setOpaque(false);
        setWantsKeyboardFocus(false);
        setVisible(false);
    }
    // Right after it is made and known to its record: the desktop may paint
    // it at once, and the owner then reaches its drawing context.
    void placeOnDesktop() { addToDesktop(kStyleFlags); }
    // Ends the callbacks before the members they use are destroyed.
    ~DesktopUIComponent() override { stopTimer(); }

    float getOpacity() const { return level; }
    bool isFading() const { return isTimerRunning(); }

    void show(bool visible)
    {
        // A fade time of 0 or less switches at once. During a fade out the component still counts
        // as visible; timerCallback hides it when the level reaches 0.
        if (visible && fadein > 0)
            fadeIn();
        else if (visible)
            setVisible(true);
        else if (fadeout > 0)
            fadeOut();
        else
            setVisible(false);
        // Puts the window back on the desktop should it have been taken off since placeOnDesktop.
        if (isVisible() && !isOnDesktop())
            addToDesktop(kStyleFlags);
    }

    // Times in milliseconds, narrowed to 32 bits. They are stored here and take part in the next
    // call of show.
    void setFadeTimes(long in, long out)
    {
        fadein = static_cast<int32_t>(in);
        fadeout = static_cast<int32_t>(out);
    }

    // Null except while paint has the owner drawing.
    void *graphics() const { return painting; }

private:
    void fadeIn()
    {
        fadingin = true;
        double remaining = 1;
        if (isVisible()) {
            if (level >= 1)
                return;
            repaint();
            // A window that is partly faded continues from its present level and needs only the
            // rest of the time: at level 0.25 with a fadein of 400, remaining is 0.75 and the fade
            // ends after 300 ms. The first tick then computes a level of about 0.25, so there is
            // no jump.
            remaining = level > 0 && level < 1 ? 1 - level : 1;
        } else {
            level = 0;
            setVisible(true);
        }
        fadeend = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(fadein * remaining);
        startTimer(kRepaintMs);
    }

    void fadeOut()
    {
        fadingin = false;
        // Only the end time is fixed here; timerCallback derives each level from it, so late ticks
        // do not lengthen the fade.
        fadeend = juce::Time::getMillisecondCounter() + static_cast<juce::uint32>(fadeout);
        startTimer(kRepaintMs);
        repaint();
    }

    void timerCallback() override
    {
        juce::uint32 now = juce::Time::getMillisecondCounter();
        // Compared before subtracting, as the counters are unsigned and a difference below zero
        // would become a huge number.
        double remaining = fadeend > now ? fadeend - now : 0;
        // With 50 ms left of 200 the level is 0.75 while fading in and 0.25 while fading out.
        level = static_cast<float>(fadingin ? 1 - remaining / fadein : remaining / fadeout);
        if (fadingin && remaining <= 0)
            level = 1;
        level = std::clamp(level, 0.0f, 1.0f);
        // The end of a fade out: the window is really hidden only here, and the timer stops with
        // it.
        if (level <= 0) {
            level = 0;
            setVisible(false);
            stopTimer();
            return;
        }
        // Faded in, the owner's drawing is still refreshed at the same pace
        // until a fade out ends it.
        repaint();
    }

    void paint(juce::Graphics &g) override
    {
        // The owner draws through a drawing context of the window's size,
        // which jdesktopui_get_jgraphics gives it while this runs.
        if (!owner || !object_getmethod(owner, gensym("paint")))
            return;
        // Set on the toolkit's context before it is wrapped for the owner, whose own drawing code
        // need not know of the fade.
        g.setOpacity(level);
        t_jgraphics *context = jgraphics_create_internal(g, juce::AffineTransform(), getWidth(), getHeight());
        // Published just for the length of the owner's call and cleared before the context is
        // destroyed, so that jdesktopui_get_jgraphics cannot hand out a dead one.
        painting = context;
        void *result = nullptr;
        call_owner(owner, "paint", &result, handle);
        painting = nullptr;
        if (context)
            jgraphics_destroy(context);
    }

    // Lets the owner shape the area that takes the mouse: any non-null answer counts as a hit. An
    // owner without the method gets the toolkit's own test.
    bool hitTest(int x, int y) override
    {
        void *answer = nullptr;
        if (call_owner(owner, "hittest", &answer, handle, static_cast<double>(x), static_cast<double>(y)))
            return answer != nullptr;
        return juce::Component::hitTest(x, y);
    }

    // Shared by the button and movement events. The owner's method receives the window handle, the
    // modifier word without Caps Lock, and the position within the window as doubles. An owner
    // lacking the method simply misses the event.
    void mouse(const char *name, const juce::MouseEvent &e)
    {
        void *result = nullptr;
        long mods = desktop_modifierword(e.mods, false);
        call_owner(owner, name, &result, handle, mods, static_cast<double>(e.position.x),
                   static_cast<double>(e.position.y));
    }

    void mouseMove(const juce::MouseEvent &e) override { mouse("mousemove", e); }
    void mouseEnter(const juce::MouseEvent &e) override { mouse("mouseenter", e); }
    void mouseExit(const juce::MouseEvent &e) override { mouse("mouseleave", e); }
    void mouseDown(const juce::MouseEvent &e) override { mouse("mousedown", e); }
    void mouseDrag(const juce::MouseEvent &e) override { mouse("mousedrag", e); }
    void mouseUp(const juce::MouseEvent &e) override { mouse("mouseup", e); }
    void mouseDoubleClick(const juce::MouseEvent &e) override { mouse("mousedoubleclick", e); }
    // Sends the same arguments as mouse, followed by the two wheel distances.
    void mouseWheelMove(const juce::MouseEvent &e, const juce::MouseWheelDetails &w) override
    {
        void *result = nullptr;
        call_owner(owner, "mousewheel", &result, handle, desktop_modifierword(e.mods, false),
                   static_cast<double>(e.position.x), static_cast<double>(e.position.y),
                   static_cast<double>(w.deltaX), static_cast<double>(w.deltaY));
    }

    // Borrowed: the window does not free it, yet calls it whenever it paints or gets a mouse
    // event, so the owner has to outlive the window.
    t_object *owner;
    long flags;  // kept; they change nothing
    // The record made by jdesktopui_new that holds this component.
    void *handle = nullptr;
    void *painting = nullptr;  // the drawing context while painting
    int32_t fadein = 0;
    int32_t fadeout = 0;
    // The opacity from 0 to 1, applied at each paint.
    float level = 1;
    bool fadingin = false;
    // When the running fade ends, on the toolkit's millisecond counter.
    juce::uint32 fadeend = 0;
};

// What callers hold as the window. It owns the component, and jdesktopui_destroy deletes both.
struct _jdesktopui {
    DesktopUIComponent *component;
};

namespace {

DesktopUIComponent *ui(t_jdesktopui *w) { return w ? w->component : nullptr; }

}  // namespace

extern "C" t_jdesktopui *jdesktopui_new(t_object *owner, long flags, t_rect *rect) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!kivapp_hasdisplay())
        return nullptr;
    // The record comes first because the component needs its address as the handle it passes to
    // the owner.
    auto *w = new (std::nothrow) _jdesktopui{nullptr};
    if (!w)
        return nullptr;
    w->component = new (std::nothrow) DesktopUIComponent(owner, flags, w);
    if (!w->component) {
        delete w;
        return nullptr;
    }
    // Bounds are set before the window is created, so it opens in its place. Without a rectangle
    // the size stays zero until jdesktopui_setrect.
    if (rect)
        w->component->setBounds(rounded(*rect));
    // Last, since painting may begin here and the owner's paint method looks up its context
    // through w->component.
    w->component->placeOnDesktop();
    return w;
}

extern "C" void jdesktopui_destroy(t_jdesktopui *w) noexcept
{
    if (!w)
        return;
    // Deleting the component also takes its window off the desktop. The owner is left alone.
    delete w->component;
    delete w;
}

extern "C" void jdesktopui_setvisible(t_jdesktopui *w, long show) noexcept
{
    if (auto *c = ui(w))
        c->show(show != 0);
}

extern "C" void jdesktopui_setalwaysontop(t_jdesktopui *w, long ontop) noexcept
{
    if (auto *c = ui(w))
        c->setAlwaysOnTop(ontop != 0);
}

extern "C" void jdesktopui_setrect(t_jdesktopui *w, t_rect *rect) noexcept
{
    if (auto *c = ui(w); c && rect)
        c->setBounds(rounded(*rect));
}

extern "C" void jdesktopui_getrect(t_jdesktopui *w, t_rect *rect) noexcept
{
    if (!rect)
        return;
    *rect = {};
    if (auto *c = ui(w))
        put_rect(rect, c->getBounds());
}

extern "C" void jdesktopui_setposition(t_jdesktopui *w, double x, double y) noexcept
{
    // Moves the window and keeps its size.
    if (auto *c = ui(w))
        c->setTopLeftPosition(round_point(x), round_point(y));
}

extern "C" void jdesktopui_setfadetimes(t_jdesktopui *w, long fadein, long fadeout) noexcept
{
    if (auto *c = ui(w))
        c->setFadeTimes(fadein, fadeout);
}

// Meant to be called from within the owner's paint method. At other times it gives null, and the
// context must not be kept after paint returns.
extern "C" struct _jgraphics *jdesktopui_get_jgraphics(t_jdesktopui *w) noexcept
{
    auto *c = ui(w);
    return c ? static_cast<struct _jgraphics *>(c->graphics()) : nullptr;
}

extern "C" void jdesktopui_redraw(t_jdesktopui *w) noexcept
{
    if (auto *c = ui(w))
        c->repaint();
}

extern "C" void jdesktopui_redrawrect(t_jdesktopui *w, t_rect *rect) noexcept
{
    // The rectangle is in the window's own coordinates, unlike the one given to
    // jdesktopui_setrect.
    if (auto *c = ui(w); c && rect)
        c->repaint(rounded(*rect));
}

// ---- Global mouse listeners -------------------------------------------------------------------

namespace {

// Watches the mouse by polling, as the toolkit delivers no events for movement over other
// programs' windows. A single timer serves all listeners, and each round sends them the same
// position and modifier word.
class GlobalMouse final : private juce::Timer {
public:
    void add(t_object *listener)
    {
        // A listener is held once however often it is added, so a single removal is enough.
        for (t_object *l : listeners)
            if (l == listener)
                return;
        listeners.push_back(listener);
        // This round reaches all the listeners, so the earlier ones hear again too, even if
        // nothing has moved.
        poll();
    }

    // True when no listener is left and the poller may go (not while it
    // calls its listeners).
    bool remove(t_object *listener)
    {
        for (auto it = listeners.begin(); it != listeners.end(); ++it)
            if (*it == listener) {
                listeners.erase(it);
                break;
            }
        if (listeners.empty())
            stopTimer();
        // While polling is set the answer is false even for an empty list, because the caller
        // deletes the poller on true and poll would still be running in it.
        return listeners.empty() && !polling;
    }

    bool listens(t_object *listener) const
    {
        for (t_object *l : listeners)
            if (l == listener)
                return true;
        return false;
    }

private:
    void poll()
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        juce::Point<float> p = source.getScreenPosition();
        // Asks the system for the present state; the toolkit's stored modifiers follow only events
        // that reached the program.
        juce::ModifierKeys m = juce::ModifierKeys::getCurrentModifiersRealtime();
        // Remembered before the calls, so that timerCallback compares with what the listeners were
        // told.
        last = p;
        lastmods = desktop_modifierword(m, false);
        startTimer(20);
        const char *what = m.isAnyMouseButtonDown() ? "mousedrag" : "mousemove";
        // The last added first; a listener may remove itself meanwhile.
        std::vector<t_object *> snapshot(listeners.rbegin(), listeners.rend());
        polling = true;
        for (t_object *l : snapshot) {
            // An earlier listener in this round may have removed this one, which may no longer
            // exist; the snapshot alone does not show that.
            if (!listens(l))
                continue;
            void *result = nullptr;
            call_owner(l, what, &result, static_cast<void *>(nullptr), lastmods, static_cast<double>(p.x),
                       static_cast<double>(p.y));
        }
        polling = false;
        if (listeners.empty())
            stopTimer();
    }

    void timerCallback() override
    {
        juce::Point<float> p = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        long mods = desktop_modifierword(juce::ModifierKeys::getCurrentModifiersRealtime(), false);
        // The modifier word includes the mouse buttons, so a press or release without movement
        // also starts a round. Caps Lock is left out of both words and starts none.
        if (p != last || mods != lastmods)
            poll();
    }

    std::vector<t_object *> listeners;  // in the order of adding
    bool polling = false;
    juce::Point<float> last{-1, -1};
    long lastmods = 0;
};

struct GlobalMouseState {
    std::unique_ptr<GlobalMouse> poller;  // main thread
};

GlobalMouseState s_globalmouse;

}  // namespace

long globalmouse_addlistener(t_object *listener)
{
    KIV_ASSERT_MAIN_THREAD();
    // The result is 0 in every case, also when the listener is null or there is no display, so it
    // tells nothing about success.
    if (!listener || !kivapp_hasdisplay())
        return 0;
    // Made with the first listener and kept until a removal leaves none, so no timer exists while
    // nobody listens.
    if (!s_globalmouse.poller)
        s_globalmouse.poller = std::make_unique<GlobalMouse>();
    s_globalmouse.poller->add(listener);
    return 0;
}

void globalmouse_removelistener(t_object *listener)
{
    KIV_ASSERT_MAIN_THREAD();
    // If the last listener leaves during a round, the poller stays with its timer stopped, and the
    // next listener added uses it again. Removing an object that was not added leaves the list as
    // it is.
    if (s_globalmouse.poller && s_globalmouse.poller->remove(listener))
        s_globalmouse.poller.reset();
}
