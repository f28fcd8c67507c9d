/*
 * Supplies the window title and the zoom menu of a toolbar, with the component base that other
 * toolbar controls build on. Each control object is made for an item, later creates its component,
 * and listens to what that component displays: the title object to the patcher, the zoom object to
 * the view and the application object. Changes travel from the followed object to the component; a
 * zoom choice goes the other way, to the window's associated object or the view. Colours depend on
 * whether the window is active.
 */
#include "ui/toolbars/toolbarcontrols.h"

#include <cmath>

#include "graphics/menu/lookandfeel.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "shell/menus/jmenubar.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"
#include "graphics/text/jfont_internal.h"
#include "ui/windows/PatcherFrameComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) { return KivLookAndFeel::themeColour(name); }

t_object *active_view_of(PatcherToolbarItemComponent *item)
{
    return item && item->toolbar ? item->toolbar->currentView() : nullptr;
}

// What every control object holds first.
struct t_toolbarcontrol {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *definition;
    juce::Component *component;  // the item owns it
};

// The patcher is set in title_createcomponent, not in title_new, and stays null when the toolbar
// has no view at that point.
struct t_toolbartitle {
    t_toolbarcontrol c;
    t_object *patcher;  // followed
};

struct t_viewzoommenu {
    t_toolbarcontrol c;
    t_object *view;  // followed
    // The last known zoom factor, 1.0 being 100%; it is kept here until a component exists to show
    // it.
    double zoom;
};

t_kivclass *s_title = nullptr, *s_zoom = nullptr;

t_symbol *modified_attribute(t_symbol *msg, void *data)
{
    if (msg != sym("attr_modified") || !data)
        return nullptr;
    return static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), sym("getname")));
}

// ---- toolbartitle ----

void *title_new(void *item, void *definition)
{
    auto *x = static_cast<t_toolbartitle *>(object_alloc(s_title));
    if (!x)
        return nullptr;
    x->c.item = static_cast<PatcherToolbarItemComponent *>(item);
    x->c.definition = static_cast<t_jcontrol *>(definition);
    x->c.component = nullptr;
    x->patcher = nullptr;
    return x;
}

void title_free(t_toolbartitle *x)
{
    if (x->patcher)
        object_detach_byptr(x, x->patcher);
}

void title_createcomponent(t_toolbartitle *x, juce::Component **out)
{
    auto *c = new ToolbarTitleComponent(x->c.item, &x->c.ob, x->c.definition);
    x->c.component = c;
    // Followed from here on so that a changed title causes a repaint; paint reads the text from
    // the view itself.
    if (t_object *view = active_view_of(x->c.item)) {
        x->patcher = patcherview_get_patcher(view);
        if (x->patcher)
            object_attach_byptr(x, x->patcher);
    }
    if (out)
        *out = c;
}

t_kiv_err title_notify(t_toolbartitle *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    // A freed patcher is forgotten, so title_free does not detach from a dead object.
    if (sender == x->patcher && msg == sym("free")) {
        x->patcher = nullptr;
    } else if (sender == x->patcher && modified_attribute(msg, data) == sym("title") && x->c.item) {
        // The component lives as long as the item holding it.
        if (juce::Component *c = x->c.item->getControlComponent())
            c->repaint();
    }
    return KIV_ERR_NONE;
}

// ---- viewzoommenu ----

double zoom_of(t_object *view) { return view ? patcherview_get_zoomfactor(view) : 1.0; }

void *zoom_new(void *item, void *definition)
{
    auto *x = static_cast<t_viewzoommenu *>(object_alloc(s_zoom));
    if (!x)
        return nullptr;
    x->c.item = static_cast<PatcherToolbarItemComponent *>(item);
    x->c.definition = static_cast<t_jcontrol *>(definition);
    x->c.component = nullptr;
    x->view = active_view_of(x->c.item);
    if (x->view)
        object_attach_byptr(x, x->view);
    x->zoom = zoom_of(x->view);
    // The application object is reached through the kiv symbol and may be absent; zoom_notify
    // waits for its changes of active window.
    if (t_object *app = sym("kiv")->s_thing)
        object_attach_byptr(x, app);
    return x;
}

void zoom_free(t_viewzoommenu *x)
{
    if (x->view)
        object_detach_byptr(x, x->view);
    if (t_object *app = sym("kiv")->s_thing)
        object_detach_byptr(x, app);
}

void zoom_createcomponent(t_viewzoommenu *x, juce::Component **out)
{
    auto *c = new ToolbarViewZoomMenuComponent(x->c.item, &x->c.ob, x->c.definition);
    c->setZoomFactor(x->zoom);
    x->c.component = c;
    if (out)
        *out = c;
}

// Handles three messages. A freed view is forgotten and the last zoom stays shown. A zoomfactor
// change rereads the factor from the sender. A change of active window moves the attachment to the
// toolbar's current view when that is now another one. The last two end by updating the component;
// if there is none yet, zoom_createcomponent passes the stored value on.
t_kiv_err zoom_notify(t_viewzoommenu *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (msg == sym("free") && sender == x->view) {
        x->view = nullptr;
        return KIV_ERR_NONE;
    }
    t_symbol *attribute = modified_attribute(msg, data);
    if (attribute == sym("zoomfactor") && sender) {
        x->zoom = patcherview_get_zoomfactor(static_cast<t_object *>(sender));
    } else if (attribute == sym("activewindow") && sender == sym("kiv")->s_thing) {
        if (!object_attr_getobj(static_cast<t_object *>(sender), sym("activewindow")))
            return KIV_ERR_NONE;
        t_object *view = active_view_of(x->c.item);
        if (view == x->view)
            return KIV_ERR_NONE;
        // The old view must be detached before its pointer is overwritten, or it would go on
        // sending here with nothing left to detach it by.
        if (x->view)
            object_detach_byptr(x, x->view);
        x->view = view;
        if (view)
            object_attach_byptr(x, view);
        x->zoom = zoom_of(view);
    } else {
        return KIV_ERR_NONE;
    }
    if (x->c.item)
        if (auto *c = dynamic_cast<ToolbarViewZoomMenuComponent *>(x->c.item->getControlComponent()))
            c->setZoomFactor(x->zoom);
    return KIV_ERR_NONE;
}

void controls_step()
{
    toolbartitle_initclass();
    viewzoommenu_initclass();
}

// Beside the interface's other classes in every run.
[[maybe_unused]] const long s_step = kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 64,
                                                            "toolbarcontrols_initclass", nullptr, 0, controls_step);

}  // namespace

void toolbartitle_initclass()
{
    if (s_title)
        return;
    auto b = classbuild<t_toolbartitle>::make<title_new, title_free, A_CANT>("toolbartitle");
    b.addmethod<title_createcomponent, A_CANT>("createcomponent");
    b.addmethod<title_notify, A_CANT>("notify");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_title = b.klass();
}

void viewzoommenu_initclass()
{
    if (s_zoom)
        return;
    auto b = classbuild<t_viewzoommenu>::make<zoom_new, zoom_free, A_CANT>("viewzoommenu");
    b.addmethod<zoom_createcomponent, A_CANT>("createcomponent");
    b.addmethod<zoom_notify, A_CANT>("notify");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_zoom = b.klass();
    quoptargetmenu_initclass();
}

// ---- The component base --------------------------------------------------------------------------

ToolbarControlComponent::ToolbarControlComponent(PatcherToolbarItemComponent *i, t_object *c, t_jcontrol *d)
    : item(i), control(c), definition(d)
{
}

// Holds the value to 0..127 and repaints only on a change, so repeated calls with the same value
// cost no drawing.
void ToolbarControlComponent::setValue(int v)
{
    v = std::clamp(v, 0, 127);
    if (v == value)
        return;
    value = v;
    repaint();
}

// JUCE sends hover events to this component rather than to the item holding it, so they are passed
// on in the item's own coordinates.
void ToolbarControlComponent::mouseEnter(const juce::MouseEvent &e)
{
    if (item)
        item->mouseEnter(e.getEventRelativeTo(item));
}

void ToolbarControlComponent::mouseExit(const juce::MouseEvent &e)
{
    if (item)
        item->mouseExit(e.getEventRelativeTo(item));
}

// Both colours are the same unless the window is active and the control enabled, so callers need
// no test of their own.
void ToolbarControlComponent::getEnabledColors(juce::Colour &on, juce::Colour &off) const
{
    if (toolbar_windowisactive(this) && isEnabled()) {
        on = theme("toolbar_enabled_on");
        off = theme("toolbar_enabled_off");
    } else {
        on = off = theme("toolbar_disabled_inactive");
    }
}

juce::Colour ToolbarControlComponent::getDisabledColor() const
{
    return theme(toolbar_windowisactive(this) ? "toolbar_disabled_active" : "toolbar_disabled_inactive");
}

juce::Colour ToolbarControlComponent::getBackgroundColor() const
{
    return theme(toolbar_windowisactive(this) ? "toolbar_background_active" : "toolbar_background_inactive");
}

t_object *ToolbarControlComponent::activeView() const { return active_view_of(item); }

// ---- The title ---------------------------------------------------------------------------------------

std::pair<juce::String, juce::String> ToolbarTitleComponent::split(const juce::String &title)
{
    const int blank = title.lastIndexOfChar(' ');
    if (blank < 0)
        return {title, {}};
    return {title.substring(0, blank + 1), title.substring(blank + 1)};
}

void ToolbarTitleComponent::paint(juce::Graphics &g)
{
    t_object *view = activeView();
    if (!view)
        return;
    const juce::String name = juce::String::fromUTF8(systemfontname());
    // The weights are found by swapping the word Regular in the system font's name; a name without
    // it is passed unchanged, and then only the style flag differs.
    const juce::Font bold = jfont_installed(name.replace("Regular", "Bold"), 16.0f, juce::Font::bold);
    const juce::Font light = jfont_installed(name.replace("Regular", "Light"), 16.0f, juce::Font::plain);
    juce::Colour on, off;
    getEnabledColors(on, off);
    // Asked only of a view that has the method; others count as unfocused.
    const bool focused = zgetfn(view, sym("hasfocus")) && object_method(view, sym("hasfocus"));
    g.setColour(focused ? on : off);
    t_symbol *title = object_attr_getsym(view, sym("title"));
    const auto [first, rest] = split(juce::String::fromUTF8(title ? title->s_name : ""));
    const int w = getWidth(), h = getHeight();
    g.setFont(bold);
    g.drawText(first, juce::Rectangle<int>(4, 0, std::max(0, w - 4), h), juce::Justification::centredLeft, true);
    const int width = bold.getStringWidth(first);
    // The rest starts where the bold text ends and is left out when 5 pixels or fewer remain. At a
    // width of 200, bold text 150 wide leaves x 154 to 200 for it, while text 191 wide leaves it
    // out.
    if (width + 4 < w - 5 && rest.isNotEmpty()) {
        g.setFont(light);
        g.drawText(rest, juce::Rectangle<int>(width + 4, 0, std::max(0, w - width - 4), h),
                   juce::Justification::centredLeft, true);
    }
}

// ---- The zoom menu --------------------------------------------------------------------------------------

ToolbarViewZoomMenuComponent::ToolbarViewZoomMenuComponent(PatcherToolbarItemComponent *i, t_object *c, t_jcontrol *d)
    : ToolbarControlComponent(i, c, d), BasicMenu(this, c, active_view_of(i), 1, 8)
{
    // Each item's value is the factor itself, so 150% carries 1.5.
    for (int percent : {25, 50, 75, 100, 125, 150, 200, 300, 400})
        addMenuItem(juce::String::formatted("%d%%", percent).toStdString(), percent / 100.0);
    setSelected(indexOfValue(1.0));
}

void ToolbarViewZoomMenuComponent::setZoomFactor(double z)
{
    const double scaled = std::isfinite(z) ? std::clamp(100.0 * z + 0.5, -1e9, 1e9) : 0.0;
    setText(juce::String::formatted("%d%%", static_cast<int>(scaled)).toStdString());
    setSelected(indexOfValue(z));
    repaint();
}

// Applies the choice to the object the window gives through getassoc, or to the view when there is
// no window or no such object. The control's stored zoom is not touched here; it follows when
// zoom_notify hears of the new factor.
void ToolbarViewZoomMenuComponent::itemSelected()
{
    if (selected < 0 || selected >= static_cast<int>(items.size()))
        return;
    t_object *v = activeView();
    t_object *window = v && zgetfn(v, sym("getwind")) ? static_cast<t_object *>(object_method(v, sym("getwind"))) : nullptr;
    t_object *target = window && zgetfn(window, sym("getassoc"))
                           ? static_cast<t_object *>(object_method(window, sym("getassoc")))
                           : nullptr;
    if (!target)
        target = v;
    if (target)
        patcherview_set_zoomfactor(target, items[static_cast<size_t>(selected)].value);
}

void ToolbarViewZoomMenuComponent::paint(juce::Graphics &g)
{
    juce::Colour on, off;
    getEnabledColors(on, off);
    paintMenu(g, off);
}

void ToolbarViewZoomMenuComponent::mouseDown(const juce::MouseEvent &e)
{
    if (e.mods.isCtrlDown() || e.mods.isAltDown() || e.mods.isRightButtonDown())
        return;  // the toolbar's edit menu
    mouseDownMenu(e);
}
