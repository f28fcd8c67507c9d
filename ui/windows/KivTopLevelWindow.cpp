// The top-level window of a window object. See KivTopLevelWindow.h.
#include "ui/windows/KivTopLevelWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <tuple>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kiv/attr.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/desktop/x11state.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/kivmenumodel.h"
#include "shell/shell.h"
#include "ui/windows/jwind.h"
#include "ui/windows/jwind_internal.h"

namespace {

t_symbol *sym(const char *name) { return gensym(name); }

// How many windows hold each cascade slot.
int8_t s_cascade[6] = {};

t_object *application() { return sym("kiv")->s_thing; }

void tell(t_object *o, const char *message)
{
    if (o && zgetfn(o, sym(message)))
        object_method(o, sym(message));
}

t_symbol *symbol_attr(t_object *o, const char *name)
{
    if (!o || !object_attr_get(o, sym(name)))
        return nullptr;
    t_symbol *s = object_attr_getsym(o, sym(name));
    return s && s->s_name[0] ? s : nullptr;
}

// Held to the pixel range, NaN as 0.
int pixel(double v)
{
    if (std::isnan(v))
        return 0;
    return static_cast<int>(std::lround(std::clamp(v, -1073741824.0, 1073741824.0)));
}

// The window's keyboard traversal, with the default focus found in the
// toolkit's order (children visible and enabled, by explicit order, always
// on top, then top to bottom and left to right; depth first, not below a
// keyboard focus container) but stopping at the first that wants the
// focus, instead of listing every component first: a shown patcher of
// 10,000 boxes is 20,000 components, and the canvas's content, which wants
// the focus, comes before all of them.
class WindowFocusTraverser final : public juce::KeyboardFocusTraverser {
public:
    juce::Component *getDefaultComponent(juce::Component *parent) override { return firstWanting(parent); }

private:
    static juce::Component *firstWanting(juce::Component *parent)
    {
        if (!parent || parent->getNumChildComponents() == 0)
            return nullptr;
        std::vector<juce::Component *> children;
        for (juce::Component *c : parent->getChildren())
            if (c->isVisible() && c->isEnabled())
                children.push_back(c);
        auto key = [](const juce::Component *c) {
            const int order = c->getExplicitFocusOrder();
            return std::make_tuple(order > 0 ? order : std::numeric_limits<int>::max(), c->isAlwaysOnTop() ? 0 : 1,
                                   c->getY(), c->getX());
        };
        std::stable_sort(children.begin(), children.end(),
                         [&key](const juce::Component *a, const juce::Component *b) { return key(a) < key(b); });
        for (juce::Component *c : children) {
            if (c->getWantsKeyboardFocus())
                return c;
            if (!c->isKeyboardFocusContainer())
                if (juce::Component *found = firstWanting(c))
                    return found;
        }
        return nullptr;
    }
};

}  // namespace

// ---- The constrainer ------------------------------------------------------------------------------

KivTopLevelWindow::PatcherBoundsConstrainer::PatcherBoundsConstrainer(t_object *o) : owner(o) { findFrame(); }

// The owner's frame is made when the window first shows it: asked again
// until there is one.
void KivTopLevelWindow::PatcherBoundsConstrainer::findFrame()
{
    juce::Component *found = nullptr;
    if (owner && zgetfn(owner, sym("getframecomponent")))
        object_method(owner, sym("getframecomponent"), &found);
    frame = found;
}

void KivTopLevelWindow::PatcherBoundsConstrainer::checkBounds(juce::Rectangle<int> &b,
                                                              const juce::Rectangle<int> &previous,
                                                              const juce::Rectangle<int> &limits, bool top,
                                                              bool left, bool bottom, bool right)
{
    if (!frame)
        findFrame();
    auto *converter = dynamic_cast<PatcherAreaConverter *>(frame.getComponent());
    if (!frame || !converter) {
        ComponentBoundsConstrainer::checkBounds(b, previous, limits, top, left, bottom, right);
        return;
    }
    juce::ComponentPeer *peer = frame->getPeer();
    if (!peer)
        return;
    juce::BorderSize<int> f;
    if (auto size = peer->getFrameSizeIfPresent())
        f = *size;
    juce::Rectangle<int> r = f.subtractedFrom(b);
    auto *window = frame->findParentComponentOfClass<KivTopLevelWindow>();
    if (!window) {
        b = r;
        return;
    }
    // The content's rectangle: the window less its menu bar and border.
    const juce::Rectangle<int> probe = window->getBoundsForContentComponentBounds({0, 0, 0, 0});
    const juce::Rectangle<int> c(r.getX() - probe.getX(), r.getY() - probe.getY(), r.getWidth() - probe.getWidth(),
                                 r.getHeight() - probe.getHeight());
    juce::Rectangle<int> p = converter->getPatcherComponentBoundsForPatcherFrameComponentBounds(c);
    auto limit = [](int s, int lo, int hi) { return s < lo ? lo : std::min(s, hi); };
    if (top) {
        const int h = std::max(0, limit(p.getHeight(), getMinimumHeight(), getMaximumHeight()));
        p = p.withTop(p.getBottom() - h);
    }
    if (left) {
        const int w = std::max(0, limit(p.getWidth(), getMinimumWidth(), getMaximumWidth()));
        p = p.withLeft(p.getRight() - w);
    }
    if (right)
        p.setWidth(std::max(0, limit(p.getWidth(), getMinimumWidth(), getMaximumWidth())));
    if (bottom)
        p.setHeight(std::max(0, limit(p.getHeight(), getMinimumHeight(), getMaximumHeight())));
    if (!top && !left && !right && !bottom)
        return;
    const juce::Rectangle<int> q = converter->getBoundsForPatcherComponentBounds(p);
    b = f.addedTo(window->getBoundsForContentComponentBounds(q));
}

// ---- The window -----------------------------------------------------------------------------------

KivTopLevelWindow::KivTopLevelWindow(t_jwind *w, t_object *o)
    : DocumentWindow("", juce::Colours::white, allButtons, false), constrainer(o), windowObject(w), owner(o)
{
    savedTitleBarHeight = getTitleBarHeight();
    setWantsKeyboardFocus(false);
    setUsingNativeTitleBar(true);
    setDropShadowEnabled(false);
    setResizable(true, false);
    constrainer.setSizeLimits(50, 50, 32768, 32768);
    setConstrainer(&constrainer);
    if (KivMenuModel *bar = sysmenu_getbar()) {
        menuModel = bar;
        if (cocoa_utils_menubarshown())
            setMenuBar(bar);
        addKeyListener(bar->getKeyListener());
    }
    // The owner's window rectangle is its content's on the screen; at 0, 0
    // the window takes the emptiest cascade slot.
    double rect[4] = {0, 0, 400, 300};
    if (owner && object_attr_get(owner, sym("windowrect")))
        object_attr_getdouble_array(owner, sym("windowrect"), 4, rect);
    int slot = -1;
    if (rect[0] == 0 && rect[1] == 0) {
        slot = 0;
        for (int i = 1; i < 6; ++i)
            if (s_cascade[i] < s_cascade[slot])
                slot = i;
        const juce::Rectangle<int> area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()
                                              ? juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea
                                              : juce::Rectangle<int>();
        rect[0] = area.getX() + 25 * slot + 25;
        rect[1] = area.getY() + 25 * slot + 47;
    }
    setContentScreenBounds({pixel(rect[0]), pixel(rect[1]), std::max(0, pixel(rect[2])), std::max(0, pixel(rect[3]))});
    if (slot >= 0) {
        ++s_cascade[slot];
        cascadeSlot = slot;
        cascadeAt = wanted.getPosition();
    }
    addToDesktopAsPlaced();
    updateTitle();
    updateDirty();
    setBackgroundColour(getOwnerBackgroundColor());
}

KivTopLevelWindow::~KivTopLevelWindow()
{
    cancelPendingUpdate();
    placeTimer.stopTimer();
    settleTimer.stopTimer();
    setVisible(false);
    jwind_checkactive(&windowObject->ob);
    if (menuModel && menuModel->hasCommandManager())
        removeKeyListener(menuModel->getKeyListener());
    setMenuBar(nullptr);
    clearContentComponent();
    releaseCascadeSlot();
    removeFromDesktop();
}

void KivTopLevelWindow::addToDesktopAsPlaced()
{
    Component::addToDesktop(getDesktopWindowStyleFlags());
    if (juce::ComponentPeer *peer = getPeer()) {
        // The window manager keeps a window where its program asked for it
        // only when asked before the window maps; the peer names the window
        // object to the toolkit's event contexts.
        peer->eventContextParam = windowObject;
        ++placing;
        peer->setBounds(getBounds(), false);
        --placing;
    }
}

// The content paints everything but the menu bar, which here sits inside
// the window and draws its items over the window's own background: left
// unpainted, that strip showed black, with the menu titles black on it.
void KivTopLevelWindow::paint(juce::Graphics &g)
{
    if (const juce::Component *bar = getMenuBarComponent(); bar && bar->isVisible()) {
        g.setColour(getBackgroundColour());
        g.fillRect(bar->getBounds());
    }
}

int KivTopLevelWindow::menuBarHeight() const
{
    const juce::Component *bar = getMenuBarComponent();
    return bar && bar->isVisible() ? getLookAndFeel().getDefaultMenuBarHeight() : 0;
}

juce::BorderSize<int> KivTopLevelWindow::getBorderThickness() { return {}; }

juce::Rectangle<int> KivTopLevelWindow::getBoundsForContentComponentBounds(juce::Rectangle<int> r) const
{
    const int title = isUsingNativeTitleBar() ? 0 : getTitleBarHeight();
    const int bar = menuBarHeight();
    return {r.getX(), r.getY() - title - bar, r.getWidth(), std::max(0, r.getHeight() + title + bar)};
}

juce::Rectangle<int> KivTopLevelWindow::getContentScreenBounds() const
{
    if (juce::Component *content = getContentComponent())
        return isOnDesktop() ? content->getScreenBounds() : content->getBounds() + getPosition();
    const juce::Rectangle<int> whole = isOnDesktop() ? getScreenBounds() : getBounds();
    const int bar = menuBarHeight();
    return whole.withTrimmedTop(std::min(bar, whole.getHeight()));
}

void KivTopLevelWindow::setContentScreenBounds(juce::Rectangle<int> r)
{
    wanted = getBoundsForContentComponentBounds(r);
    juce::ComponentPeer *peer = getPeer();
    settled = peer && peer->getFrameSizeIfPresent();
    keepOnDisplay = false;  // a place asked for is kept
    // The program's move away from the cascade place gives it back.
    if (cascadeSlot != 127 && wanted.getPosition() != cascadeAt)
        releaseCascadeSlot();
    ++placing;
    setBounds(wanted);
    --placing;
}

void KivTopLevelWindow::moved()
{
    DocumentWindow::moved();
    juce::ComponentPeer *peer = getPeer();
    if (!settled) {
        if (!peer || !peer->getFrameSizeIfPresent())
            return;
        settled = true;
        if (getBounds() != wanted) {
            // Put back; reports of where the manager had it may still come.
            if (!placing) {
                managerPlace = getPosition();
                correcting = true;
                confirmPlace(200);
            }
            ++placing;
            setBounds(wanted);
            --placing;
            if (keepOnDisplay)
                moveIfOffDisplay();
            return;
        }
        if (keepOnDisplay)
            moveIfOffDisplay();
    }
    // The first move away from the cascade's place gives the slot back.
    // The manager's framing is no move: it puts the window's own area
    // where the frame was asked for (the window is put back after it).
    // A report of a place the window has already left is no move either:
    // on a loaded machine the manager's first placement is reported after
    // the window was put back, so the server is asked where it stands.
    if (placing || cascadeSlot == 127)
        return;
    // Where the manager first put it is no move of the user's either.
    if (atCascadePlace(getPosition()) || (managerPlace && getPosition() == *managerPlace))
        return;
    // One question to the server serves both tests.
    if (const std::optional<juce::Point<int>> at = serverPlace(); at && atCascadePlace(*at)) {
        if (*at == wanted.getPosition())
            correcting = false;
        return;
    }
    // Until the server has the window back at its place, other reports are
    // of the manager's doing.
    if (!correcting)
        releaseCascadeSlot();
}

// The cascade's place, or the window's own area where the manager put the
// frame asked for there.
bool KivTopLevelWindow::atCascadePlace(juce::Point<int> p) const
{
    juce::Point<int> framed = cascadeAt;
    if (const juce::ComponentPeer *peer = getPeer())
        if (auto size = peer->getFrameSizeIfPresent())
            framed += juce::Point<int>(size->getLeft(), size->getTop());
    return p == cascadeAt || p == framed;
}

bool KivTopLevelWindow::serverAt(juce::Point<int> p) const
{
    std::optional<juce::Point<int>> at = serverPlace();
    return at && *at == p;
}

// Where the server has the window now, whatever reports are still queued.
std::optional<juce::Point<int>> KivTopLevelWindow::serverPlace() const
{
    juce::ComponentPeer *peer = getPeer();
    int x = 0, y = 0;
    if (!peer || !x11state_windoworigin(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()), &x, &y))
        return std::nullopt;
    const double scale = peer->getPlatformScaleFactor() * juce::Desktop::getInstance().getGlobalScaleFactor();
    return juce::Point<int>(juce::roundToInt(x / scale), juce::roundToInt(y / scale));
}

// The window put back after framing may report nothing more once it is
// there (its place is already the component's): the server is asked until
// it has it there, for at most the tries' time.
void KivTopLevelWindow::confirmPlace(int tries)
{
    // Where the manager framed it counts as the cascade's place, but the
    // window is not back until the server has it where it was put: the
    // manager's handling of the put-back may report other places meanwhile.
    if (!correcting || tries <= 0 || serverAt(wanted.getPosition())) {
        correcting = false;
        placeTimer.stopTimer();
        return;
    }
    placeTimer.retry(tries - 1);
}

void KivTopLevelWindow::releaseCascadeSlot()
{
    if (cascadeSlot >= 0 && cascadeSlot < 6)
        --s_cascade[cascadeSlot];
    cascadeSlot = 127;
}

int KivTopLevelWindow::cascadeCount(int slot) { return s_cascade[slot]; }

int KivTopLevelWindow::getDesktopWindowStyleFlags() const
{
    int flags = DocumentWindow::getDesktopWindowStyleFlags();
    if (isOpaque())
        flags |= juce::ComponentPeer::windowHasDropShadow;
    if (floating)
        flags |= 0x800;
    if (plainBorder)
        flags |= 0x1000;
    if (hud)
        flags |= 0x2000;
    return flags;
}

void KivTopLevelWindow::setName(const juce::String &name)
{
    // The menus' update that a retitle brings does not retarget them.
    g_kiv_inside_titleset = 1;
    DocumentWindow::setName(name);
    g_kiv_inside_titleset = 0;
}

void KivTopLevelWindow::updateTitle()
{
    t_symbol *t = owner && object_attr_get(owner, sym("title")) ? object_attr_getsym(owner, sym("title")) : nullptr;
    title = juce::String::fromUTF8(t && t->s_name ? t->s_name : "");
    // X11 has no edited mark: the title carries it.
    setName(dirty ? "* " + title : title);
    // The represented file: the platform has none to show; the peer keeps
    // the path for whoever asks.
    if (t_symbol *path = symbol_attr(owner, "filepath"))
        if (!(owner && object_attr_getlong(owner, sym("titleoverride"))))
            getProperties().set("representedfile", juce::String::fromUTF8(path->s_name));
}

void KivTopLevelWindow::updateDirty()
{
    const bool now = owner && object_attr_get(owner, sym("dirty")) && object_attr_getlong(owner, sym("dirty")) != 0;
    if (now == dirty)
        return;
    dirty = now;
    setName(dirty ? "* " + title : title);
}

juce::Colour KivTopLevelWindow::getOwnerBackgroundColor()
{
    double c[4] = {1, 1, 1, 1};
    if (!owner || !object_attr_get(owner, sym("bgcolor")) ||
        object_attr_getdouble_array(owner, sym("bgcolor"), 4, c) < 3)
        c[0] = c[1] = c[2] = c[3] = 1;
    auto unit = [](double v) { return static_cast<float>(std::isnan(v) ? 1.0 : std::clamp(v, 0.0, 1.0)); };
    juce::Colour colour = juce::Colour::fromFloatRGBA(unit(c[0]), unit(c[1]), unit(c[2]), unit(c[3]));
    if (!plainBorder) {
        const bool allowed = owner && object_attr_get(owner, sym("enabletransparentbgwithtitlebar")) &&
                             object_attr_getlong(owner, sym("enabletransparentbgwithtitlebar")) != 0;
        const bool full = isFullScreen() || (!isOnDesktop() && reallyFullScreen);
        if (!allowed && !full)
            colour = colour.withAlpha(1.0f);
    }
    return colour;
}

void KivTopLevelWindow::updateBackgroundColor()
{
    const juce::Colour colour = getOwnerBackgroundColor();
    if (colour.isOpaque() != getBackgroundColour().isOpaque()) {
        setBackgroundColour(colour);
        recreateDesktopWindow();
    } else {
        setBackgroundColour(colour);
    }
}

void KivTopLevelWindow::handleAsyncUpdate() { updateBackgroundColor(); }

void KivTopLevelWindow::setFloating(bool on)
{
    if (on == floating)
        return;
    floating = on;
    recreateDesktopWindow();
}

void KivTopLevelWindow::setPlainBorder(bool on)
{
    if (on == plainBorder)
        return;
    plainBorder = on;
    recreateDesktopWindow();
}

void KivTopLevelWindow::setHud(bool on)
{
    hud = on;
    recreateDesktopWindow();
}

void KivTopLevelWindow::setTitleBarButton(int which, bool on)
{
    (which == 0 ? hasZoom : which == 1 ? hasClose : hasMinimize) = on;
    recreateDesktopWindow();
}

// Full screen is asked of the window manager too: it then covers the
// panels and drops the window's frame, which the window alone cannot.
void KivTopLevelWindow::setReallyFullScreen(bool on)
{
    reallyFullScreen = on;
    if (!isOnDesktop())
        return;
    setFullScreen(on);
    if (juce::ComponentPeer *peer = getPeer())
        peer->requestSystemFullScreen(on);
}

void KivTopLevelWindow::setTopmost(bool on)
{
    if (getPeer())
        setAlwaysOnTop(on);
}

bool KivTopLevelWindow::isFullScreen() const
{
    const juce::ComponentPeer *peer = getPeer();
    return peer && (peer->isFullScreen() || peer->isKioskMode());
}

bool KivTopLevelWindow::externalEditorEnabled() { return symbol_attr(owner, "filepath") != nullptr; }

// Disabling nests: a change inside a script's batch (the toolkit's own
// re-creation for a new grow box among them) waits for the batch's end.
void KivTopLevelWindow::setRecreateDisabled(bool disabled)
{
    recreateDisabled = std::max(0, recreateDisabled + (disabled ? 1 : -1));
    if (recreateDisabled == 0 && recreatePending) {
        recreatePending = false;
        recreateDesktopWindow();
    }
}

bool KivTopLevelWindow::wantsMenu()
{
    if (floating || plainBorder)
        return false;
    return windowObject->userwantsmenu && !isFullScreen();
}

void KivTopLevelWindow::updateUserWantsMenu()
{
    const bool has = getMenuBarComponent() != nullptr;
    if (has != wantsMenu())
        recreateDesktopWindow();
}

void KivTopLevelWindow::recreateDesktopWindow()
{
    if (!isOnDesktop())
        return;
    if (recreateDisabled > 0) {
        recreatePending = true;
        return;
    }
    const bool visible = isVisible();
    tell(owner, "recreate_invis");
    setVisible(false);
    if (isFullScreen())
        setFullScreen(false);
    const bool wasFull = reallyFullScreen;
    // The content keeps its place on the screen whatever the new form adds
    // or takes away around it (a menu bar).
    const juce::Rectangle<int> content = getContentScreenBounds();
    removeFromDesktop();
    setBackgroundColour(getOwnerBackgroundColor());
    // Off the desktop, the toolkit's own re-creations below do nothing.
    if (plainBorder) {
        setUsingNativeTitleBar(false);
        setTitleBarHeight(0);
        setTitleBarButtonsRequired(0, false);
    } else {
        setUsingNativeTitleBar(true);
        setTitleBarHeight(savedTitleBarHeight);
        setTitleBarButtonsRequired((hasClose ? closeButton : 0) | (hasZoom && isResizable() ? maximiseButton : 0) |
                                       (hasMinimize ? minimiseButton : 0),
                                   false);
    }
    const bool menu = wantsMenu() && menuModel && cocoa_utils_menubarshown();
    if (menu != (getMenuBarComponent() != nullptr))
        setMenuBar(menu ? menuModel : nullptr);
    // The new native window is framed anew: it is put back where it was.
    wanted = getBoundsForContentComponentBounds(content);
    settled = false;
    managerPlace.reset();
    correcting = false;
    keepOnDisplay = false;
    ++placing;
    setBounds(wanted);
    --placing;
    addToDesktopAsPlaced();
    ++recreations;
    if (visible && !floating)
        toFront(true);
    if (wasFull)
        setFullScreen(true);
    if (visible && floating)
        showWithoutFocus();
    else
        setVisible(visible);
    settleWhenFramed(200);
    tell(owner, "recreate_vis");
}

// A window the manager frames where it was asked for is never reported
// moved: on a slow program the first report it handles already reads the
// framed window at its place. Without the frame being noticed, the user's
// first move would be taken for the manager's framing and undone, and the
// cascade slot kept. The window is looked at until it is framed.
void KivTopLevelWindow::settleWhenFramed(int tries)
{
    if (settled || tries <= 0 || !isVisible()) {
        settleTimer.stopTimer();
        return;
    }
    juce::ComponentPeer *peer = getPeer();
    // Shown by the server, the window is in the manager's frame: an
    // unframed window also stands where it was asked for.
    if (peer && peer->getFrameSizeIfPresent() && getBounds() == wanted && serverAt(wanted.getPosition()) &&
        x11state_windowviewable(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()))) {
        settled = true;
        settleTimer.stopTimer();
        if (keepOnDisplay)
            moveIfOffDisplay();
        return;
    }
    settleTimer.retry(tries - 1);
}

void KivTopLevelWindow::makeVisible()
{
    juce::Component *content = nullptr;
    if (owner && zgetfn(owner, sym("getcomponent")))
        object_method(owner, sym("getcomponent"), &content);
    if (content) {
        const juce::Rectangle<int> area = getContentScreenBounds();
        content->setSize(area.getWidth(), area.getHeight());
        setContentNonOwned(content, false);
    }
    if (floating) {
        showWithoutFocus();
    } else {
        setVisible(true);
        toFront(true);
    }
    setBroughtToFrontOnMouseClick(true);
    settleWhenFramed(200);
}

// A floating panel stands above the other windows and never takes the
// focus by being shown: the manager is asked not to focus it when it maps
// it, and it is not activated (bringing a window to the front activates it
// on this platform). Were it activated, the window it took the focus from
// could only ask for it back, and the manager answers the two in whatever
// order it handles them.
void KivTopLevelWindow::showWithoutFocus()
{
    if (!isVisible())
        if (juce::ComponentPeer *peer = getPeer())
            x11state_mapwithoutfocus(reinterpret_cast<std::uintptr_t>(peer->getNativeHandle()));
    setVisible(true);
}

std::unique_ptr<juce::ComponentTraverser> KivTopLevelWindow::createKeyboardFocusTraverser()
{
    return std::make_unique<WindowFocusTraverser>();
}

void KivTopLevelWindow::visibilityChanged()
{
    // The toolkit's own handling brings a window that shows to the front.
    if (!floating)
        DocumentWindow::visibilityChanged();
}

void KivTopLevelWindow::updateComponent()
{
    juce::Component *content = nullptr;
    if (owner && zgetfn(owner, sym("getcomponent")))
        object_method(owner, sym("getcomponent"), &content);
    if (content)
        setContentNonOwned(content, false);
}

void KivTopLevelWindow::makeInvisible()
{
    setVisible(false);
    jwind_checkactive(&windowObject->ob);
    clearContentComponent();
    releaseCascadeSlot();
}

void KivTopLevelWindow::moveIfOffDisplay()
{
    juce::ComponentPeer *peer = getPeer();
    if (!peer || isFullScreen())
        return;
    // Before the frame is known its thickness is guessed: the window is
    // kept on the display again once it is framed.
    keepOnDisplay = !settled;
    juce::Rectangle<int> all;
    for (const juce::Displays::Display &d : juce::Desktop::getInstance().getDisplays().displays)
        all = all.isEmpty() ? d.userArea : all.getUnion(d.userArea);
    juce::BorderSize<int> f;
    if (auto size = peer->getFrameSizeIfPresent())
        f = *size;
    const int t = f.getTop() == 0 && !plainBorder ? 20 : f.getTop();
    const juce::Rectangle<int> b = getBounds();
    const juce::Rectangle<int> strip(b.getX() - f.getLeft(), b.getY() - t, f.getLeft() + b.getWidth() + f.getRight(), t);
    if (all.contains(strip))
        return;
    int dx = 0, dy = 0;
    if (strip.getX() < all.getX())
        dx = all.getX() - strip.getX();
    else if (strip.getRight() > all.getRight())
        dx = all.getRight() - strip.getRight();
    if (strip.getY() < all.getY())
        dy = all.getY() - strip.getY();
    else if (b.getY() > all.getBottom())
        dy = all.getBottom() - b.getY() - b.getHeight() / 2;
    // A window not framed yet is put back where it was asked for once the
    // frame comes: the place asked for moves with it.
    wanted.setPosition(b.getX() + dx, b.getY() + dy);
    setTopLeftPosition(b.getX() + dx, b.getY() + dy);
}

void KivTopLevelWindow::closeButtonPressed()
{
    // Closing may free the window with its view: not inside the button's
    // own callback.
    juce::Component::SafePointer<KivTopLevelWindow> self(this);
    juce::MessageManager::callAsync([self] {
        if (self)
            jwind_closewindow(&self->windowObject->ob);
    });
}

void KivTopLevelWindow::activation()
{
    t_jwind *x = windowObject;
    t_object *app = application();
    if (isActiveWindow()) {
        x->active = 1;
        if (app && object_attr_get(app, sym("activewindow")))
            object_attr_setobj(app, sym("activewindow"), &x->ob);
        if (x->commandtarget && zgetfn(x->commandtarget, sym("activate")))
            object_method(x->commandtarget, sym("activate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(-1)));
        if (!floating && app && object_attr_get(app, sym("activenonfloatingwindow")))
            object_attr_setobj(app, sym("activenonfloatingwindow"), &x->ob);
        sysmenu_update();
    } else {
        x->active = 0;
        if (x->commandtarget && zgetfn(x->commandtarget, sym("activate")))
            object_method(x->commandtarget, sym("activate"), reinterpret_cast<void *>(static_cast<t_ptr_int>(0)));
    }
    repaint();
}

void KivTopLevelWindow::activeWindowStatusChanged()
{
    DocumentWindow::activeWindowStatusChanged();
    activation();
}

void KivTopLevelWindow::broughtToFront()
{
    DocumentWindow::broughtToFront();
    t_object *app = application();
    if (app && object_attr_get(app, sym("activewindow")) &&
        object_attr_getobj(app, sym("activewindow")) != &windowObject->ob && isActiveWindow())
        activation();
}
