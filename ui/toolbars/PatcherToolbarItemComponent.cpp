/*
 * Implements one toolbar item, which stands for a command, a menu or an embedded control,
 * depending on what its t_jtoolbaritem holds. Painting recolours the icon from the theme and the
 * toggle state, and captions take their text from the same definition. Mouse events lead either to
 * jtoolbaritem_processclick or to popupMenu, with a timer telling a long press from a click for
 * menus that have flag 4. Handling a click can rebuild the toolbar and delete the item, so code
 * that goes on afterwards checks SafePointers, and the factory is then asked to update the bar.
 */
#include "ui/toolbars/PatcherToolbarItemComponent.h"

#include <algorithm>

#include "graphics/menu/drawableremapper.h"
#include "graphics/menu/lookandfeel.h"
#include "graphics/menu/popupmenu.h"
#include "graphics/text/jsvg_internal.h"
#include "kiv/attr.h"
#include "kiv/jcolor.h"
#include "kiv/jpopupmenu.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "shell/menus/jmenu.h"
#include "shell/menus/jmenubar.h"
#include "shell/menus/keycommands.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/windows/PatcherFrameComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) { return KivLookAndFeel::themeColour(name); }

bool named(t_symbol *s) { return s && s->s_name[0]; }

// The loaded drawable is not the item's to keep or delete, so the item gets its own copy. An
// unnamed or unknown icon gives null, and the item is then painted without one.
std::unique_ptr<juce::Drawable> createDrawableForIcon(t_symbol *name)
{
    if (!named(name))
        return nullptr;
    juce::Drawable *cached = nullptr;
    jsvg_load_drawable(name, &cached);
    return cached ? cached->createCopy() : nullptr;
}

// A theme colour's two colours (unknown: both left as they are).
void theme_pair(t_symbol *id, juce::Colour &on, juce::Colour &off)
{
    t_jrgba a{}, b{};
    if (jcolor_getcolor(id, &a, &b) != 0)
        return;
    auto colour = [](const t_jrgba &c) {
        // Clamping comes before the scaling, because a component above 1 would not fit into a
        // byte. The fraction is cut off: 0.5 gives 127.
        auto byte = [](double v) { return static_cast<juce::uint8>(std::clamp(v, 0.0, 1.0) * 255.0); };
        return juce::Colour(byte(c.red), byte(c.green), byte(c.blue), static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
    };
    on = colour(a);
    off = colour(b);
}

juce::String text_of(t_symbol *s) { return named(s) ? juce::String::fromUTF8(s->s_name) : juce::String(); }

}  // namespace

// The first of command, menu and control that is present decides the kind, and the other two are
// then not looked at.
PatcherToolbarItemComponent::PatcherToolbarItemComponent(PatcherToolbarComponent *t, int itemId, t_jtoolbaritem *i)
    : juce::ToolbarItemComponent(itemId, {}, true), item(i), toolbar(t)
{
    if (item && item->command) {
        command = item->command;
        icon = createDrawableForIcon(command->icon);
        downIcon = createDrawableForIcon(command->downicon);
        hideCaptionOnClick = (command->flags & hideCaptionFlag) != 0;
        if (command->flags & glowFlag)
            glow = std::make_unique<juce::GlowEffect>();
    } else if (item && item->menu) {
        icon = createDrawableForIcon(item->menu->icon);
        downIcon = createDrawableForIcon(item->menu->downicon);
        // A menu without flag 4 opens as soon as the button goes down. With the flag the click has
        // to wait for the release, since a long press means something else.
        setTriggeredOnMouseDown((item->menu->flags & 4) == 0);
        hideCaptionOnClick = true;
    } else if (item && item->control) {
        control = item->control;
        if (named(control->classname)) {
            // The object is created with this component and its definition. It may then hand back
            // a component through createcomponent, which the item owns from there on; without one
            // the item stays empty.
            controlObject = static_cast<t_object *>(
                object_new(sym("nobox"), control->classname, static_cast<void *>(this), static_cast<void *>(control)));
            juce::Component *made = nullptr;
            if (controlObject && zgetfn(controlObject, sym("createcomponent")))
                object_method(controlObject, sym("createcomponent"), static_cast<void *>(&made));
            if (made) {
                controlComponent.reset(made);
                addAndMakeVisible(*controlComponent);
            }
        }
    }
    // paintButtonArea draws the icon only in this mode.
    iconMode = 1;
}

PatcherToolbarItemComponent::~PatcherToolbarItemComponent()
{
    stopTimer();
    hideCaption();
    // The control's object outlives its component: its destructor must not
    // reach a component already gone.
    controlComponent.reset();
    if (controlObject)
        object_free(controlObject);
    glow.reset();
}

// Hides the toolkit's own getName, which returns a string; here the result is the definition's
// symbol, or null for an item without a definition.
t_symbol *PatcherToolbarItemComponent::getName() const { return item ? item->name : nullptr; }

t_object *PatcherToolbarItemComponent::windowOf(t_object *view) const
{
    if (!view || !zgetfn(view, sym("getwind")))
        return nullptr;
    return static_cast<t_object *>(object_method(view, sym("getwind")));
}

juce::Point<int> PatcherToolbarItemComponent::bottomLeftOnScreen() const
{
    return localPointToGlobal(juce::Point<int>(0, getHeight()));
}

// Prefers the down caption while the item is on, then the caption, then the plain label. An item
// that is on but has no down caption therefore shows its normal one. The shortcut is looked up
// from the command's name, or for a menu from its default command; a control has none.
juce::String PatcherToolbarItemComponent::getCaption() const
{
    const bool on = getToggleState();
    juce::String label;
    t_symbol *insertName = nullptr;
    if (command) {
        label = text_of(on && named(command->downcaption) ? command->downcaption : command->caption);
        if (label.isEmpty())
            label = text_of(command->label);
        insertName = command->name;
    } else if (item && item->menu) {
        t_jmenu *m = item->menu;
        label = text_of(on && named(m->downcaption) ? m->downcaption : m->caption);
        if (label.isEmpty())
            label = text_of(m->label);
        insertName = m->defaultcommand;
    } else if (control) {
        label = text_of(control->label);
    }
    juce::String key;
    if (insertName)
        key = text_of(interface_lookupinsertobj(insertName));
    return toolbar_captiontext(label, key);
}

// Changes only a caption that is already up. The view's captionowner may supply the text for this
// item and state; if there is no such object, or it returns nothing, the item's own caption is
// used.
void PatcherToolbarItemComponent::updateCaption(t_jtoolbaritem *, t_object *view)
{
    ToolbarCaptionComponent *caption = getCaptionComponent();
    if (!caption)
        return;
    t_object *owner = view ? object_attr_getobj(view, sym("captionowner")) : nullptr;
    if (owner && zgetfn(owner, sym("caption"))) {
        char *text = nullptr;
        object_method(owner, sym("caption"), getName(), reinterpret_cast<void *>(static_cast<t_ptr_int>(getToggleState())),
                      static_cast<void *>(&text));
        if (text) {
            caption->setText(juce::String::fromUTF8(text));
            return;
        }
    }
    caption->setText(getCaption());
}

// Used in painting, to decide on the small triangle. With boxOnlyPopupFlag the answer depends on
// the patcher in view: it must have the class namespace "box", and without a view or patcher the
// answer is no.
bool PatcherToolbarItemComponent::clickWillTriggerPopup() const
{
    if (!command || !(command->flags & popupFlag))
        return false;
    if (!(command->flags & boxOnlyPopupFlag))
        return true;
    t_object *view = toolbar ? toolbar->currentView() : nullptr;
    t_object *patcher = view ? object_attr_getobj(view, sym("patcher")) : nullptr;
    return patcher && object_attr_getsym(patcher, sym("classnamespace")) == sym("box");
}

void PatcherToolbarItemComponent::getTransformColor(juce::Colour &colour, bool on) const
{
    colour = theme(on ? "toolbar_enabled_on" : "toolbar_enabled_off");
    if (command && named(command->color)) {
        // Both start from the theme's default, since theme_pair leaves them untouched for a colour
        // it does not know.
        juce::Colour onColour = colour, offColour = colour;
        theme_pair(command->color, onColour, offColour);
        colour = on ? onColour : offColour;
    }
}

// The return value decides whether the toolkit gives the item a place at all: on false it is
// hidden and takes no room. The view is asked with 1, so the patcher's own lists count too; a view
// without the method shows everything.
bool PatcherToolbarItemComponent::getToolbarItemSizes(int, bool, int &preferred, int &minimum, int &maximum)
{
    if (control) {
        preferred = maximum = static_cast<int>(std::clamp<long>(control->length, 0, 100000));
        minimum = static_cast<int>(std::clamp<long>(control->minlength, 0, 100000));
        // Keeps the range valid if the definition's minimum exceeds its length: length 120 with
        // minimum 150 gives 120 for both.
        minimum = std::min(minimum, maximum);
    } else {
        preferred = getItemId() == 1 ? 34 : 29;
        minimum = 27;
        maximum = 37;
    }
    t_object *view = toolbar ? toolbar->currentView() : nullptr;
    if (!view || !zgetfn(view, sym("toolbarcommandvisible")))
        return true;
    return object_method(view, sym("toolbarcommandvisible"), getName(), reinterpret_cast<void *>(1)) != nullptr;
}

void PatcherToolbarItemComponent::resized()
{
    juce::ToolbarItemComponent::resized();
    if (controlComponent)
        controlComponent->setBounds(getLocalBounds());
}

void PatcherToolbarItemComponent::enablementChanged()
{
    if (controlComponent)
        controlComponent->setEnabled(isEnabled());
    repaint();
}

// A caption must not stay on screen for an item that the toolbar has just hidden.
void PatcherToolbarItemComponent::visibilityChanged() { hideCaption(); }

void PatcherToolbarItemComponent::paintButtonArea(juce::Graphics &g, int w, int h, bool, bool)
{
    if (w <= 0)
        w = getWidth();
    if (h <= 0)
        h = getHeight();
    if (iconMode != 1 || !icon)
        return;
    const bool on = getToggleState();
    const juce::Drawable *drawable = on && downIcon ? downIcon.get() : icon.get();
    // The on state is shown in one way only: by the down icon if there is one, otherwise by the on
    // colour. A down icon is therefore drawn in the off colour.
    const bool tinted = on && !downIcon;
    const bool active = toolbar_windowisactive(this);
    const juce::Colour bg = theme(active ? "toolbar_background_active" : "toolbar_background_inactive");
    juce::Colour fg;
    if (isEnabled())
        getTransformColor(fg, tinted);
    else
        fg = theme(active ? "toolbar_disabled_active" : "toolbar_disabled_inactive");
    // Icons are expected in black and white: black becomes the foreground colour and white the
    // bar's background. The mapping goes to a copy, so the item's drawable keeps its original
    // colours for the next paint.
    DrawableRemapper remapper(*drawable);
    remapper.addColorMap(juce::Colours::black, fg);
    remapper.addColorMap(juce::Colours::white, bg);
    std::unique_ptr<juce::Drawable> copy(remapper.createRemappedCopy());
    if (!copy)
        return;
    const juce::Rectangle<float> square(static_cast<float>(w - iconSize) / 2.0f, static_cast<float>(h - iconSize) / 2.0f,
                                        iconSize, iconSize);
    if (isEnabled() && command && (command->flags & glowFlag) && tinted) {
        // The glow is drawn from an image at the physical scale, behind the
        // icon itself.
        if (!glow)
            glow = std::make_unique<juce::GlowEffect>();
        // At scale 2 an item 34 high is rendered into 68 pixels and drawn back at half size, which
        // keeps the glow sharp on dense displays. The sizes are kept at 1 or more so that the
        // image is never empty.
        const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
        juce::Image image(juce::Image::ARGB, std::max(1, juce::roundToInt(w * scale)),
                          std::max(1, juce::roundToInt(h * scale)), true);
        {
            juce::Graphics ig(image);
            ig.addTransform(juce::AffineTransform::scale(scale));
            copy->drawWithin(ig, square, juce::RectanglePlacement::centred, 1.0f);
        }
        juce::Colour glowColour;
        getTransformColor(glowColour, true);
        glow->setGlowProperties(3.9f, glowColour);
        g.saveState();
        g.addTransform(juce::AffineTransform::scale(1.0f / scale));
        glow->applyEffect(image, g, scale, 0.2f);
        g.restoreState();
    }
    copy->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
    if (clickWillTriggerPopup()) {
        // The triangle's depth, and half its width, grow with the item: height 34 gives 4.5. It
        // points down and touches the bottom edge.
        const float s = (static_cast<float>(h) - 16.0f) * 0.25f;
        juce::Path p;
        p.addTriangle(w / 2.0f, static_cast<float>(h), w / 2.0f - s, h - s, w / 2.0f + s, h - s);
        g.setColour(fg);
        g.fillPath(p);
    }
    // Comes last so that the view draws on top of the finished icon. The view gets the address of
    // this paint call's graphics object, which is good only until the call returns.
    if (command && (command->flags & paintOverFlag)) {
        t_object *view = toolbar ? toolbar->currentView() : nullptr;
        if (view && zgetfn(view, sym("paintovericon")))
            object_method(view, sym("paintovericon"), command->name, reinterpret_cast<void *>(static_cast<t_ptr_int>(active)),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(isEnabled())), static_cast<void *>(&g),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(w)),
                          reinterpret_cast<void *>(static_cast<t_ptr_int>(h)));
    }
}

// ---- Captions ----------------------------------------------------------------------------------

void PatcherToolbarItemComponent::showCaption()
{
    juce::Colour text = theme("kivwindow_posttext");
    // Follows the rule for the icon: the on colour is used only when no down icon shows the state.
    if (command)
        getTransformColor(text, command->state != 0 && !downIcon);
    else if (control && named(control->color)) {
        juce::Colour off = text;
        theme_pair(control->color, text, off);
    }
    PatcherFrameComponent *frame = toolbar ? toolbar->frame : nullptr;
    const bool sideLines = toolbar && toolbar->captionSideLines();
    // Without a frame the caption gets practically unlimited bounds.
    const juce::Rectangle<int> bounds = frame ? frame->getScreenBounds() : juce::Rectangle<int>(0, 0, 100000, 100000);
    auto caption = std::make_unique<ToolbarCaptionComponent>(
        this, getCaption(), getScreenBounds(), toolbar ? static_cast<int>(toolbar->side) : 0, bounds, text,
        theme("toolbar_background_active"), sideLines);
    ToolbarCaptionComponent *c = caption.get();
    setCaption(std::move(caption));
    // If the pointer left another item of this bar less than kCheckMs ago, the caption is shown in
    // quick mode. The time is kept in the toolbar because the item left and the item entered are
    // different objects.
    const bool quick = toolbar && juce::Time::currentTimeMillis() - toolbar->lastItemExitTime < ToolbarCaptionComponent::kCheckMs;
    c->show(quick);
}

void PatcherToolbarItemComponent::mouseEnter(const juce::MouseEvent &e)
{
    juce::ToolbarItemComponent::mouseEnter(e);
    if (getCaption().isEmpty() || !isEnabled() || !toolbar_windowisactive(this))
        return;
    // While the bar or the frame is moving, the screen bounds a caption is placed by would soon be
    // out of date.
    if (toolbar && (juce::Desktop::getInstance().getAnimator().isAnimating(toolbar) ||
                    (toolbar->frame && toolbar->frame->isAnimating())))
        return;
    showCaption();
}

void PatcherToolbarItemComponent::mouseExit(const juce::MouseEvent &e)
{
    juce::ToolbarItemComponent::mouseExit(e);
    hideCaption();
    if (toolbar)
        toolbar->lastItemExitTime = juce::Time::currentTimeMillis();
}

// ---- Clicks, long presses and menus --------------------------------------------------------------

void PatcherToolbarItemComponent::mouseDown(const juce::MouseEvent &e)
{
    if (e.mods.isPopupMenu())
        return;  // the toolbar's edit menu
    // Cleared at each press, since mouseUp goes by longPressFired and a value left from the last
    // press would swallow this click.
    longPressArmed = longPressFired = false;
    if (item && item->menu && (item->menu->flags & 4) && isEnabled()) {
        longPressArmed = true;
        startTimer(kLongPressMs);
    }
    juce::ToolbarItemComponent::mouseDown(e);
}

// Runs when the button has been held for kLongPressMs. longPressFired is set first, because the
// release that follows must not count as a click. The 1 passed to the click handler marks the long
// press, where clicked passes 0; the menu opens after that.
void PatcherToolbarItemComponent::timerCallback()
{
    stopTimer();
    longPressFired = true;
    if (!longPressArmed)
        return;
    t_object *view = toolbar ? toolbar->currentView() : nullptr;
    const juce::Point<int> p = bottomLeftOnScreen();
    jtoolbaritem_processclick(item, windowOf(view), view, 1, p.x, p.y);
    popupMenu(view);
}

void PatcherToolbarItemComponent::mouseDrag(const juce::MouseEvent &e)
{
    // Leaving the item ends the long press for good: coming back with the button still down does
    // not start the timer again.
    if (longPressArmed && !getLocalBounds().contains(e.getPosition())) {
        longPressArmed = false;
        stopTimer();
    }
    juce::ToolbarItemComponent::mouseDrag(e);
}

void PatcherToolbarItemComponent::mouseUp(const juce::MouseEvent &e)
{
    hideCaption();
    if (longPressFired) {
        longPressArmed = false;
        // The release after a long press clicks nothing: the button is let
        // go without a click.
        setState(juce::Button::buttonNormal);
        return;
    }
    // Stopped before the release is handled, so that a short press cannot also turn into a long
    // one while its click is being carried out.
    stopTimer();
    juce::ToolbarItemComponent::mouseUp(e);
    longPressArmed = false;
}

void PatcherToolbarItemComponent::clicked(const juce::ModifierKeys &)
{
    // The popup is open while popupMenu waits for its result, and a click arriving in that time
    // must not open a second one.
    if (menuShowing)
        return;
    t_object *view = toolbar ? toolbar->currentView() : nullptr;
    t_object *window = windowOf(view);
    const juce::Point<int> p = bottomLeftOnScreen();
    if (hideCaptionOnClick)
        hideCaption();
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    juce::Component::SafePointer<PatcherToolbarComponent> bar(toolbar);
    // A menu without flag 4 opens directly. Everything else, including the short click on a menu
    // with the flag, goes to the click handler.
    if (!item->menu || (item->menu->flags & 4))
        jtoolbaritem_processclick(item, window, view, 0, p.x, p.y);
    else
        popupMenu(view);
    // A click may rebuild the toolbar and so delete this item.
    if (self && bar && bar->factory)
        bar->factory->updateToolbar();
}

void PatcherToolbarItemComponent::popupMenu(t_object *view)
{
    t_jmenu *menu = item ? item->menu : nullptr;
    if (!menu)
        return;
    // Done before the popup is built from the menu, so that its content matches this view.
    jmenu_invalidate(menu, view);
    t_jpopupmenu *popup = jpopupmenu_makefromjmenu(menu, nullptr, nullptr);
    if (!popup)
        return;
    jpopupmenu_setstandardstyle(popup, 1, 0, 11.0);
    menuShowing = true;
    // The menu's default command counts as on while the popup is open, and the toolbar update that
    // follows lets the items show it.
    t_jcommand *def = named(menu->defaultcommand) ? jcommand_lookup(menu->defaultcommand) : nullptr;
    if (def)
        def->state = 1;
    juce::Component::SafePointer<PatcherToolbarItemComponent> self(this);
    juce::Component::SafePointer<PatcherToolbarComponent> bar(toolbar);
    if (bar && bar->factory)
        bar->factory->updateToolbar();
    const juce::Rectangle<int> r = getScreenBounds();
    // Below the item on the top toolbar; the others have their room above,
    // where the menu opens when there is more room there.
    const t_rect screen{static_cast<double>(r.getX()), static_cast<double>(r.getY()), static_cast<double>(r.getWidth()),
                        static_cast<double>(r.getHeight())};
    const int chosen = jpopupmenu_popup_belowrect(popup, screen, 0);
    jpopupmenu_destroy(popup);
    // Reset before the test of self, because the command does not belong to this item: if the item
    // were deleted while the menu was open, the command would otherwise stay on.
    if (def)
        def->state = 0;
    if (!self)
        return;
    if (bar && bar->factory)
        bar->factory->updateToolbar();
    menuShowing = false;
    // Zero or less means that the menu was dismissed, and nothing is carried out. This comes last,
    // with no member used after it, since the chosen entry may change the toolbar.
    if (chosen >= 1)
        jmenu_processitem(menu, chosen, windowOf(view));
}
