// The informational side of a box component: the texts it writes into the
// clue window as the mouse enters (the box's annotation, else a line about
// its class), its hint tip in a locked canvas, the inlet menu, and the
// progress bar the view lays over it. Main thread only.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "graphics/display/display.h"
#include "kiv/attr.h"
#include "kiv/hittest.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "shell/menus/circularmenu.h"
#include "ui/canvas/PatcherComponent.h"
#include "ui/console/jclue.h"
#include "ui/view/BoxComponent.h"
#include "ui/view/boxhints.h"

namespace {

// No class information is installed in this program yet: every class
// counts as undescribed until one is.
BoxClassInfoLookup s_classinfo = nullptr;

// A null symbol and one with an empty name count alike, so callers can skip both with one test
// before they read s_name.
bool is_empty(t_symbol *s) { return !s || !s->s_name[0]; }

// The "annotation_name" of the object and whether it counts as user text
// (its attribute's own "invisible" is 0).
bool annotation_name(t_object *obj, std::string &headline, bool &user)
{
    // On false, headline and user are left as they were, and showAnnotation makes a headline of
    // its own.
    if (!obj)
        return false;
    t_symbol *name = object_attr_getsym(obj, gensym("annotation_name"));
    if (is_empty(name))
        return false;
    // At most 1,024 bytes, never cut inside a character.
    std::string text = name->s_name;
    if (text.size() > 1024) {
        size_t cut = 1024;
        // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character fills
        // bytes 1023 to 1025, text[1024] is such a byte, cut steps back to 1023, the lead byte,
        // and the whole character is dropped.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
        text.resize(cut);
    }
    headline = text;
    user = object_attr_attr_getlong(obj, gensym("annotation_name"), gensym("invisible")) == 0;
    return true;
}

// The class a box is described under: an object box or a placeholder
// names it by the first word of its text.
std::string described_class(t_object *box, t_object *obj)
{
    t_symbol *cls = object_classname(box);
    if (cls == gensym("newobj") || cls == gensym("jbogus")) {
        char *text = nullptr;
        long size = 0;
        // Without a text field, text stays null and the answer is an empty class name.
        if (t_object *tf = jbox_get_textfield(box))
            object_method(tf, gensym("gettextptr"), &text, &size);
        char word[256] = "";
        // The width 255 leaves room for the terminating zero in word. Leading white space is
        // skipped, so " metro 500" gives "metro".
        if (text)
            std::sscanf(text, "%255s", word);
        return word;
    }
    t_symbol *own = obj ? object_classname(obj) : cls;
    return own ? own->s_name : "";
}

}  // namespace

// A null lookup turns the class lines off again, as showAnnotation then returns before it asks for
// any.
void boxhints_setclassinfolookup(BoxClassInfoLookup lookup) { s_classinfo = lookup; }

// ---- The clue window ----------------------------------------------------------------------------

void BoxComponent::showAnnotation()
{
    annotationShown = true;
    t_object *obj = jbox_get_object(box);
    const char *annotation = jbox_get_annotation(box);
    // The box's own annotation wins, and class information is not looked up at all. Its headline
    // is the annotation name, else class and scripting name, as in "slider (gain)", else the box's
    // description.
    if (annotation && *annotation) {
        std::string headline;
        bool user = true;
        if (!annotation_name(obj, headline, user)) {
            t_symbol *varname = jbox_get_varname(box);
            if (is_empty(varname)) {
                t_symbol *description = object_attr_getsym(box, gensym("description"));
                headline = description ? description->s_name : "";
            } else {
                t_symbol *cls = obj ? object_classname(obj) : object_classname(box);
                headline = std::string(cls ? cls->s_name : "") + " (" + varname->s_name + ")";
            }
            user = true;
        }
        jclue_writetext(user ? 1 : 0, headline.c_str(), annotation);
        return;
    }
    t_object *view = getView();
    // From here on an early return leaves the clue window as it is: nothing is written and nothing
    // is cleared.
    if (!view || object_attr_getobj(view, gensym("owner")) || !s_classinfo)
        return;
    const std::string cls = described_class(box, obj);
    t_symbol *group = object_attr_getsym(patcherview_get_patcher(view), gensym("classnamespace"));
    t_dictionary *info = s_classinfo(group, gensym(cls.c_str()));
    if (!info)
        return;
    std::string name = cls;
    // Only the shown name changes here; the lookup above has already been made with the class
    // name.
    t_symbol *vtl = nullptr;
    if (group == gensym("box") && dictionary_getsym(info, gensym("vtlobject"), &vtl) == KIV_ERR_NONE && vtl)
        name = vtl->s_name;
    if (name == "jpatcher") {
        t_symbol *description = object_attr_getsym(box, gensym("description"));
        name = description ? description->s_name : "";
    }
    // The digest may be stored as a string or as a symbol. The symbol is tried when no string is
    // found, and with neither no line is written.
    const char *digest = nullptr;
    t_symbol *digestsym = nullptr;
    if (dictionary_getstring(info, gensym("digest"), &digest) != KIV_ERR_NONE &&
        dictionary_getsym(info, gensym("digest"), &digestsym) == KIV_ERR_NONE && digestsym)
        digest = digestsym->s_name;
    if (digest) {
        const std::string headline = name + ": " + digest;
        jclue_writetext(1, headline.c_str(), annotation ? annotation : "");
    }
}

void BoxComponent::clearAnnotation()
{
    annotationShown = false;
    jclue_clear();
}

// ---- The hint tip ------------------------------------------------------------------------------

juce::TooltipClient *BoxComponent::getTooltipClientUnderMouse()
{
    // The answer is this box when it has a hint of its own, another client the canvas knows, or
    // null. The three tooltip methods below each ask afresh, so it must stay cheap and free of
    // side effects.
    PatcherComponent *canvas = patcherComponent;
    if (!canvas)
        return nullptr;
    if (!canvas->getLocked()) {
        if (!canvas->getAutoLockUnselected(this) || isSelected() || !kivapp_hasdisplay())
            return nullptr;
        // A tooltip query carries no mouse event, so the pointer is read from the desktop and
        // turned into the canvas coordinates the hit test works in. Only the content of the box
        // gives a hint here; inlets, outlets and edges do not.
        const juce::Point<float> mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition();
        const juce::Point<double> p = canvas->screenToCanvas(mouse.x, mouse.y);
        unsigned kind = HitNothing;
        long index = 0;
        jbox_hittest(box, getView(), 0, &kind, &index, p.x, p.y);
        if (kind != HitBoxContent)
            return nullptr;
    }
    // Boxes have no "hint_disabled" of their own: a class may give one.
    if (object_attr_getlong(box, gensym("hint_disabled")) || jbox_get_hidden(box))
        return nullptr;
    const char *hint = jbox_get_hintstring(box);
    if (hint && *hint)
        return this;
    t_object *obj = jbox_get_object(box);
    if (object_classname(obj ? obj : box) == gensym("hint"))
        return nullptr;
    juce::TooltipClient *other = canvas->getTooltipClientForHintObjectUnderMouse();
    // At this point the box has no hint text, so naming itself as client would make getTooltip
    // return an empty tip.
    return other == this ? nullptr : other;
}

juce::String BoxComponent::getTooltip()
{
    juce::TooltipClient *client = getTooltipClientUnderMouse();
    if (!client)
        return {};
    if (client == this)
        return juce::String::fromUTF8(jbox_get_hintstring(box));
    return client->getTooltip();
}

int BoxComponent::getDelayBeforeTipAppears()
{
    juce::TooltipClient *client = getTooltipClientUnderMouse();
    if (!client)
        return 0;
    if (client != this)
        return client->getDelayBeforeTipAppears();
    // The object writes its delay through the pointer, so the variable must stay 32 bits wide. A
    // negative answer, such as -50, becomes 0.
    int32_t delay = 0;
    if (zgetfn(box, gensym("gethintdelay")))
        object_method(box, gensym("gethintdelay"), box, &delay);
    return std::max<int32_t>(delay, 0);
}

void BoxComponent::updateTooltipBounds(const juce::String &tip, juce::Point<int> position, juce::Rectangle<int> area,
                                       juce::Rectangle<int> &bounds)
{
    juce::TooltipClient *client = getTooltipClientUnderMouse();
    if (!client)
        return;
    if (client != this) {
        client->updateTooltipBounds(tip, position, area, bounds);
        return;
    }
    // The box's own tip is placed by the box and not by the pointer, so position is not used.
    const juce::Rectangle<int> screen = getScreenBounds();
    boxhints_placetip(screen, area, bounds);
}

void boxhints_placetip(juce::Rectangle<int> component, juce::Rectangle<int> area, juce::Rectangle<int> &tip)
{
    // The size is cut to the area first, since std::clamp needs its lower bound not to exceed the
    // upper. A box at (100, 200), 80 by 20, with a 60 by 24 tip puts it at x = 140 - 30 = 110 and
    // y = 220 + 12 = 232, if the area has room.
    const int w = std::min(tip.getWidth(), area.getWidth());
    const int h = std::min(tip.getHeight(), area.getHeight());
    int x = component.getCentreX() - w / 2;
    int y = component.getBottom() + h / 2;
    x = std::clamp(x, area.getX(), area.getRight() - w);
    y = std::clamp(y, area.getY(), area.getBottom() - h);
    tip = {x, y, w, h};
}

// ---- The inlet menu ------------------------------------------------------------------------------

void BoxComponent::showInletMenu(long, long) { PostCircularMenu::showInletMenu(box, getView(), 0, 0); }

// ---- Progress ------------------------------------------------------------------------------------

void BoxComponent::startProgress(double *value)
{
    // A second start while a bar exists is ignored, so the bar keeps following the first value
    // until stopProgress.
    if (progressBar || !value)
        return;
    // The bar keeps a reference to the caller's double and reads it over time, so that variable
    // must live until stopProgress or the end of this component.
    progressBar = std::make_unique<juce::ProgressBar>(*value);
    progressBar->setPercentageDisplay(false);
    t_jrgba bg{0, 0, 0, 1};
    object_attr_getjrgba(box, gensym("bgcolor"), &bg);
    // std::clamp would let a NaN through, so values that are not finite become 0 first; 1.5
    // becomes 1.
    auto clamp01 = [](double v) { return std::isfinite(v) ? std::clamp(v, 0.0, 1.0) : 0.0; };
    const juce::Colour base = juce::Colour::fromFloatRGBA(static_cast<float>(clamp01(bg.red)),
                                                          static_cast<float>(clamp01(bg.green)),
                                                          static_cast<float>(clamp01(bg.blue)),
                                                          static_cast<float>(clamp01(bg.alpha)));
    progressBar->setColour(juce::ProgressBar::backgroundColourId, juce::Colours::transparentBlack);
    progressBar->setColour(juce::ProgressBar::foregroundColourId, base.contrasting(1.0f).withAlpha(0.5f));
    addAndMakeVisible(progressBar.get());
    // Adding a child does not make JUCE lay out its parent, so the layout is run by hand.
    resized();
}

// Destroying the bar also takes it out of this component and ends its reads of the caller's value;
// with no bar this does nothing.
void BoxComponent::stopProgress() { progressBar.reset(); }
