/*
 * Builds the two audio controls in pairs: a nobox object that holds the links to the mixer
 * objects, and the component it creates on createcomponent. Messages from the mixer side reach the
 * object, which then acts on its component: a change of started repaints the power icon, a change
 * of gain goes to readGain. In the other direction a press sends the audiopower command or writes
 * the gain attribute. Meter levels are polled from a timer instead. The owner is looked up when
 * first needed, and a failed lookup is simply tried again by a later call.
 */
#include "ui/toolbars/toolbaraudio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "graphics/menu/drawableremapper.h"
#include "graphics/menu/lookandfeel.h"
#include "graphics/text/jsvg_internal.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/jpatcher.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/registry.h"
#include "kiv/subclass.h"
#include "kiv/sysmem.h"
#include "ui/toolbars/PatcherToolbarComponent.h"
#include "ui/toolbars/PatcherToolbarItemComponent.h"

namespace {

t_symbol *sym(const char *s) { return gensym(s); }

juce::Colour theme(const char *name) { return KivLookAndFeel::themeColour(name); }

// What every control object holds first.
struct t_audiocontrol {
    t_object ob;
    PatcherToolbarItemComponent *item;
    t_jcontrol *definition;
    t_object *owner;  // the mixer owner, cached
};

struct t_toolbaraudiopower {
    t_audiocontrol c;
};

// The three are made in the order mixer, gain, meter. Each may be null, either because no owner
// has been found or because its object could not be made.
struct t_toolbarmeterslider {
    t_audiocontrol c;
    t_object *mixer;    // owned
    t_object *gain;     // owned, attached
    t_object *meter;    // owned
};

t_kivclass *s_power = nullptr, *s_slider = nullptr;

t_object *active_view(t_audiocontrol *x)
{
    return x->item && x->item->toolbar ? x->item->toolbar->currentView() : nullptr;
}

// The mixer owner the audio framework keeps in the top patcher.
t_object *lookup_owner(t_audiocontrol *x)
{
    t_object *view = active_view(x);
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    t_object *top = patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
    t_object *owner = nullptr;
    if (!top || object_obex_lookup(top, sym("##mixerpatcherowner##"), &owner) != KIV_ERR_NONE)
        return nullptr;
    return owner;
}

t_object *top_patcher_of(t_audiocontrol *x)
{
    t_object *view = active_view(x);
    t_object *patcher = view ? patcherview_get_patcher(view) : nullptr;
    return patcher ? jpatcher_get_toppatcher(patcher) : nullptr;
}

// Either of two settings makes the audio local: isolateaudio on the top patcher or
// exclusivepatcher on the owner. The owner may be null, and then the patcher's setting decides
// alone.
bool audio_is_local(t_audiocontrol *x, t_object *owner)
{
    t_object *top = top_patcher_of(x);
    if (top && object_attr_getlong(top, sym("isolateaudio")))
        return true;
    return owner && object_attr_getlong(owner, sym("exclusivepatcher"));
}

// With attr_modified, data is the attribute object, whose getname gives the name to compare. Other
// messages give null, which equals no symbol, so callers can compare the result directly.
t_symbol *modified_attribute(t_symbol *msg, void *data)
{
    if (msg != sym("attr_modified") || !data)
        return nullptr;
    return static_cast<t_symbol *>(object_method(static_cast<t_object *>(data), sym("getname")));
}

juce::Component *component_of(t_audiocontrol *x) { return x->item ? x->item->getControlComponent() : nullptr; }

// Control and right clicks are left alone by both controls. Option is ignored only by the power
// switch, since the slider reads it as a reset to 100.
bool ignored_press(const juce::MouseEvent &e, bool optionToo)
{
    return e.mods.isCtrlDown() || e.mods.isRightButtonDown() || (optionToo && e.mods.isAltDown());
}

// ---- toolbaraudiopower ----

void *power_new(void *item, void *definition)
{
    auto *x = static_cast<t_toolbaraudiopower *>(object_alloc(s_power));
    if (!x)
        return nullptr;
    x->c.item = static_cast<PatcherToolbarItemComponent *>(item);
    x->c.definition = static_cast<t_jcontrol *>(definition);
    x->c.owner = nullptr;
    return x;
}

void power_free(t_toolbaraudiopower *x)
{
    if (x->c.owner)
        object_detach_byptr(x, x->c.owner);
}

void power_createcomponent(t_toolbaraudiopower *x, juce::Component **out)
{
    auto *c = new ToolbarAudioPowerComponent(x->c.item, &x->c.ob, x->c.definition);
    if (out)
        *out = c;
}

t_kiv_err power_notify(t_toolbaraudiopower *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (!sender || sender != x->c.owner)
        return KIV_ERR_NONE;
    if (msg == sym("free")) {
        // The cached pointer goes with the attachment, so the next paint or press looks for an
        // owner again.
        object_detach_byptr(x, x->c.owner);
        x->c.owner = nullptr;
    } else if (modified_attribute(msg, data) == sym("started")) {
        if (juce::Component *c = component_of(&x->c))
            c->repaint();
    }
    return KIV_ERR_NONE;
}

// ---- toolbarmeterslider ----

void *slider_new(void *item, void *definition)
{
    auto *x = static_cast<t_toolbarmeterslider *>(object_alloc(s_slider));
    if (!x)
        return nullptr;
    x->c.item = static_cast<PatcherToolbarItemComponent *>(item);
    x->c.definition = static_cast<t_jcontrol *>(definition);
    x->c.owner = nullptr;
    x->mixer = x->gain = x->meter = nullptr;
    return x;
}

void slider_free(t_toolbarmeterslider *x)
{
    // Detaching comes first, so the free message of the gain control cannot come back to
    // slider_notify while this object is being torn down.
    if (x->gain) {
        object_detach_byptr(x, x->gain);
        object_free(x->gain);
    }
    if (x->meter)
        object_free(x->meter);
    if (x->mixer)
        object_free(x->mixer);
}

void slider_createcomponent(t_toolbarmeterslider *x, juce::Component **out)
{
    auto *c = new ToolbarMeterSliderComponent(x->c.item, &x->c.ob, x->c.definition);
    if (out)
        *out = c;
}

t_kiv_err slider_notify(t_toolbarmeterslider *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    if (!sender || sender != x->gain)
        return KIV_ERR_NONE;
    if (msg == sym("free")) {
        // Freed by someone else: it is not ours to free again.
        object_detach_byptr(x, x->gain);
        x->gain = nullptr;
    } else if (modified_attribute(msg, data) == sym("gain")) {
        if (auto *c = dynamic_cast<ToolbarMeterSliderComponent *>(component_of(&x->c)))
            c->readGain();
    }
    return KIV_ERR_NONE;
}

// Checks the class before the cast, so the public functions below accept null and the power
// control too.
t_toolbarmeterslider *slider_of(t_object *control)
{
    return control && s_slider && object_class(control) == s_slider ? reinterpret_cast<t_toolbarmeterslider *>(control)
                                                                     : nullptr;
}

// Names the gain control after the owner's unique name, so abc gives abc.OutputGain, and sends the
// mixer the same name in the route. snprintf cuts names over 511 characters. Needs x->mixer, which
// toolbarmeterslider_setupmixerobjects checks first.
void make_gain_control(t_toolbarmeterslider *x, t_symbol *unique)
{
    char name[512];
    std::snprintf(name, sizeof name, "%s.OutputGain", unique ? unique->s_name : "");
    t_atom a;
    atom_setsym(&a, sym(name));
    x->gain = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("mixer_gaincontrol"), 1, &a));
    if (!x->gain)
        return;
    t_atom route[5];
    atom_setsym(&route[0], unique ? unique : sym(""));
    atom_setsym(&route[1], sym("audiooutput"));
    atom_setsym(&route[2], sym("Output"));
    atom_setsym(&route[3], sym("gaincontrol"));
    atom_setsym(&route[4], sym(name));
    object_method_typed(x->mixer, sym("patcher"), 5, route, nullptr);
    object_attach_byptr_register(x, x->gain, sym("nobox"));
}

// The meter is sent its route itself, whereas the gain control's route goes to the mixer. It is
// not attached to, because its levels are polled.
void make_audio_meter(t_toolbarmeterslider *x, t_symbol *unique)
{
    x->meter = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("mixer_audiometer"), 0, nullptr));
    if (!x->meter)
        return;
    t_atom route[3];
    atom_setsym(&route[0], unique ? unique : sym(""));
    atom_setsym(&route[1], sym("audiooutput"));
    atom_setsym(&route[2], sym("Output"));
    object_method_typed(x->meter, sym("patcher"), 3, route, nullptr);
}

void slider_step() { toolbarmeterslider_initclass(); }
void power_step() { toolbaraudiopower_initclass(); }

// At their places among the interface's classes.
[[maybe_unused]] const long s_sliderstep = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 60, "toolbarmeterslider_initclass", nullptr, 0, slider_step);
[[maybe_unused]] const long s_powerstep = kiv_host_addstep_named(
    KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 94, "toolbaraudiopower_initclass", nullptr, 0, power_step);

}  // namespace

// Serves both control classes, since each begins with a t_audiocontrol. A failed lookup is not
// cached, so an owner made later is still found. The attachment made here for a power control is
// what brings started changes to power_notify, and power_free undoes it.
t_object *toolbaraudiopower_getmixerpatcherowner(t_object *control)
{
    if (!control)
        return nullptr;
    auto *x = reinterpret_cast<t_audiocontrol *>(control);
    if (x->owner)
        return x->owner;
    x->owner = lookup_owner(x);
    if (x->owner && s_power && object_class(control) == s_power)
        object_attach_byptr_register(x, x->owner, sym("nobox"));
    return x->owner;
}

// Fills in only what is missing, so start and readGain can both call it, and a gain control freed
// elsewhere is made again at the next readGain. The order matters: the owner gives the unique
// name, and without a mixer neither gain control nor meter is made.
void toolbarmeterslider_setupmixerobjects(t_object *control)
{
    t_toolbarmeterslider *x = slider_of(control);
    if (!x)
        return;
    if (!x->c.owner)
        x->c.owner = lookup_owner(&x->c);
    if (!x->c.owner)
        return;
    t_symbol *unique = object_attr_getsym(x->c.owner, sym("uniquename"));
    if (!x->mixer)
        x->mixer = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("mixer_global"), 0, nullptr));
    if (!x->mixer)
        return;
    if (!x->gain)
        make_gain_control(x, unique);
    if (!x->meter)
        make_audio_meter(x, unique);
}

t_object *toolbarmeterslider_gaincontrol(t_object *control)
{
    t_toolbarmeterslider *x = slider_of(control);
    return x ? x->gain : nullptr;
}

t_object *toolbarmeterslider_audiometer(t_object *control)
{
    t_toolbarmeterslider *x = slider_of(control);
    return x ? x->meter : nullptr;
}

void toolbaraudiopower_initclass()
{
    if (s_power)
        return;
    // The symbols the paint and press read, made once.
    sym("started");
    sym("isolateaudio");
    sym("exclusivepatcher");
    auto b = classbuild<t_toolbaraudiopower>::make<power_new, power_free, A_CANT>("toolbaraudiopower");
    b.addmethod<power_createcomponent, A_CANT>("createcomponent");
    b.addmethod<power_notify, A_CANT>("notify");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_power = b.klass();
}

void toolbarmeterslider_initclass()
{
    if (s_slider)
        return;
    auto b = classbuild<t_toolbarmeterslider>::make<slider_new, slider_free, A_CANT>("toolbarmeterslider");
    b.addmethod<slider_createcomponent, A_CANT>("createcomponent");
    b.addmethod<slider_notify, A_CANT>("notify");
    if (b.registerclass("nobox") == KIV_ERR_NONE)
        s_slider = b.klass();
}

// ---- The audio power component -----------------------------------------------------------------

ToolbarAudioPowerComponent::ToolbarAudioPowerComponent(PatcherToolbarItemComponent *i, t_object *c, t_jcontrol *d)
    : ToolbarControlComponent(i, c, d)
{
    juce::Drawable *cached = nullptr;
    // The component owns only its copy of the loaded drawable. When loading fails, icon stays null
    // and paint draws nothing.
    jsvg_load_drawable(sym("audiopower.svg"), &cached);
    if (cached)
        icon = cached->createCopy();
}

// Disabled wins over the audio state, and a missing owner looks the same as a stopped one. The
// lookup also attaches the control to the owner, so it is this call that lets later changes of
// started repaint the button.
juce::Colour ToolbarAudioPowerComponent::iconColour()
{
    audioColour = theme("audiocolor");
    localAudioColour = theme("local_audiocolor");
    if (!isEnabled())
        return getDisabledColor();
    t_object *owner = toolbaraudiopower_getmixerpatcherowner(control);
    if (owner && object_attr_getlong(owner, sym("started")))
        return audio_is_local(reinterpret_cast<t_audiocontrol *>(control), owner) ? localAudioColour : audioColour;
    juce::Colour on, off;
    getEnabledColors(on, off);
    return off;
}

void ToolbarAudioPowerComponent::paint(juce::Graphics &g)
{
    const juce::Colour colour = iconColour();
    if (!icon)
        return;
    DrawableRemapper remapper(*icon);
    // Black in the drawing takes the state's colour and white takes the toolbar background, so
    // white areas blend in with the bar.
    remapper.addColorMap(juce::Colours::black, colour);
    remapper.addColorMap(juce::Colours::white, getBackgroundColor());
    std::unique_ptr<juce::Drawable> copy(remapper.createRemappedCopy());
    const float side = 16.0f;
    const juce::Rectangle<float> square((static_cast<float>(getWidth()) - side) / 2.0f,
                                        (static_cast<float>(getHeight()) - side) / 2.0f, side, side);
    copy->drawWithin(g, square, juce::RectanglePlacement::centred, 1.0f);
}

void ToolbarAudioPowerComponent::mouseDown(const juce::MouseEvent &e)
{
    if (ignored_press(e, true))
        return;
    t_object *owner = toolbaraudiopower_getmixerpatcherowner(control);
    if (owner) {
        const bool running = object_attr_getlong(owner, sym("started")) != 0;
        t_atom a;
        // The command carries the wanted state rather than a toggle: 0 when running, 1 when
        // stopped.
        atom_setlong(&a, running ? 0 : 1);
        object_handlecommand(owner, sym("audiopower"), 1, &a, nullptr);
    }
    repaint();
}

// ---- The meter slider component ------------------------------------------------------------------

ToolbarMeterSliderComponent::ToolbarMeterSliderComponent(PatcherToolbarItemComponent *i, t_object *c, t_jcontrol *d)
    : ToolbarControlComponent(i, c, d)
{
    start();
}

ToolbarMeterSliderComponent::~ToolbarMeterSliderComponent() { stopTimer(); }

// Knob 50 gives 0.5 to the power 4.8168, about 0.035, or 29 dB down. Negative values count as 0,
// which keeps the fractional power from yielding NaN.
double ToolbarMeterSliderComponent::gainForValue(double value)
{
    return std::pow(std::max(0.0, value) / 100.0, kGainMidiPower);
}

// The inverse of gainForValue, cut to a whole number: gain 1 gives 100 and gain 2 gives 115. The
// upper limit on the gain keeps an infinite one finite, and the result stops at 127.
int ToolbarMeterSliderComponent::valueForGain(double gain)
{
    if (!(gain > 0))
        return 0;  // also NaN
    const double v = std::pow(std::min(gain, 1e6), 1.0 / kGainMidiPower) * 100.0;
    return static_cast<int>(std::min(v, 127.0));
}

// Uses the same curve as the knob, so meter and knob line up: 0 dB gives 100 and -40 dB gives 38.
// Peaks above 0 dB get 4 more, so +6 dB gives 119 rather than 115. The -200 dB floor comes out as
// 0.
int ToolbarMeterSliderComponent::levelForDecibels(double db)
{
    // A peak list comes from outside: NaN is silence, and the range is held
    // before the conversion so the level is always a defined integer.
    if (std::isnan(db))
        db = -200.0;
    db = std::clamp(db, -200.0, 200.0);
    const double a = std::pow(10.0, db * 0.05);
    const double level = std::pow(a, 1.0 / kGainMidiPower) * 100.0 + (db > 0 ? 4.0 : 0.0);
    return static_cast<int>(std::clamp(level, 0.0, 127.0));
}

// The knob's centre stays 8 pixels away from both ends, so its travel is h - 16. In a slider 100
// high, y 50 gives (84 - 42) / 84 * 127, cut to 63; above y 8 the result is 127, and from y 92
// down it is 0. On false, value is left untouched.
bool ToolbarMeterSliderComponent::valueForClick(int y, int h, int &value)
{
    // In 64 bits: a component's size and a pointer position may be anything.
    const long long e = static_cast<long long>(h) - 16;
    if (e <= 0)
        return false;
    const long long c = y < 8 ? 0 : std::min<long long>(y, static_cast<long long>(h) - 8) - 8;
    value = static_cast<int>(std::clamp(static_cast<double>(e - c) / static_cast<double>(e) * 127.0, 0.0, 127.0));
    return true;
}

// Runs from the constructor and on enablement changes. The mixer objects must exist before the
// gain can be read, and reading it before the timer starts lets the knob show the real gain at
// once.
void ToolbarMeterSliderComponent::start()
{
    if (isEnabled()) {
        toolbarmeterslider_setupmixerobjects(control);
        readGain();
        startTimer(kPollMs);
    }
    repaint();
}

void ToolbarMeterSliderComponent::enablementChanged() { start(); }

// Without a gain control the knob goes to 0. setValue only stores and repaints and does not write
// the gain, so the change message caused by press ends here instead of looping.
void ToolbarMeterSliderComponent::readGain()
{
    toolbarmeterslider_setupmixerobjects(control);
    t_object *gain = toolbarmeterslider_gaincontrol(control);
    setValue(valueForGain(gain ? object_attr_getfloat(gain, sym("gain")) : 0.0));
}

bool ToolbarMeterSliderComponent::levelsFromPeaks(long ac, const t_atom *av, int levels[2])
{
    bool changed = false;
    for (int side = 0; side < 2; ++side) {
        double db = -200.0;  // a missing or non-numeric entry is silence
        if (av && side < ac && (atom_gettype(av + side) == A_FLOAT || atom_gettype(av + side) == A_LONG))
            db = atom_getfloat(av + side);
        const int level = levelForDecibels(db);
        if (level != levels[side]) {
            levels[side] = level;
            changed = true;
        }
    }
    return changed;
}

bool ToolbarMeterSliderComponent::poll() { return pollMeter(toolbarmeterslider_audiometer(control)); }

bool ToolbarMeterSliderComponent::pollMeter(t_object *meter)
{
    if (!meter)
        return false;
    long ac = 0;
    t_atom *av = nullptr;
    // The list handed back belongs to this function, so it is freed on the failing path too.
    if (object_attr_getvalueof(meter, sym("peakvalue"), &ac, &av) != KIV_ERR_NONE || !av) {
        if (av)
            sysmem_freeptr(av);
        return false;  // no list: the levels stay
    }
    const bool changed = levelsFromPeaks(ac, av, levels);
    sysmem_freeptr(av);
    if (changed)
        repaint();
    return changed;
}

// Handles down, drag and up alike, so the knob follows the pointer. Because the click count is
// tested here for all three, releasing a double click keeps 100, which is gain 1, instead of
// jumping to the pointer. The reset works even in a slider too short for a knob.
void ToolbarMeterSliderComponent::press(const juce::MouseEvent &e)
{
    if (ignored_press(e, false) || !isEnabled())
        return;
    int v = getValue();
    if (e.getNumberOfClicks() > 1 || e.mods.isAltDown())
        v = 100;
    else if (!valueForClick(e.getPosition().y, getHeight(), v))
        return;
    setValue(v);
    if (t_object *gain = toolbarmeterslider_gaincontrol(control))
        object_attr_setfloat(gain, sym("gain"), gainForValue(getValue()));
}

void ToolbarMeterSliderComponent::mouseDown(const juce::MouseEvent &e) { press(e); }
void ToolbarMeterSliderComponent::mouseDrag(const juce::MouseEvent &e) { press(e); }
void ToolbarMeterSliderComponent::mouseUp(const juce::MouseEvent &e) { press(e); }

// Draws segments of 4 pixels over the unlit track that paint has already filled. In a meter 64
// high the 100 mark lies at 13.6: segments starting at 16 or further down use the base colour and
// have a background line on top, while those above are hot and join without a gap. Level 100
// lights from 14 down, so no hot segment shows.
void ToolbarMeterSliderComponent::drawMeter(juce::Graphics &g, int x, int y, int, int height, int level,
                                            juce::Colour base, juce::Colour hot) const
{
    const int H = height;
    if (H < 4)
        return;
    const double y100 = y + H - H * 100.0 / 127.0;
    const int lit = H - level * H / 127;
    for (int i = 0; i < H / 4; ++i) {
        const int s = y + 4 * i;
        int top = s, tall = 4;
        if (s > y100) {
            g.setColour(getBackgroundColor());
            g.fillRect(x, s, 7, 1);
            top = s + 1;
            tall = 3;
        }
        if (s >= lit) {
            g.setColour(s <= y100 ? hot : base);
            g.fillRect(x, top, 7, tall);
        }
    }
}

void ToolbarMeterSliderComponent::paint(juce::Graphics &g)
{
    const int w = getWidth(), h = getHeight();
    const double cx = w * 0.5;
    const int H = h / 4 * 4;
    const int left = static_cast<int>(cx - 9), right = static_cast<int>(cx + 2);
    g.setColour(getDisabledColor());
    g.fillRect(left, 0, 7, H);
    g.fillRect(right, 0, 7, H);
    auto *x = reinterpret_cast<t_audiocontrol *>(control);
    t_object *owner = x ? x->owner : nullptr;
    juce::Colour base = theme(x && audio_is_local(x, owner) ? "local_audiocolor" : "audiocolor");
    juce::Colour hot = base.brighter(0.65f);
    if (!isEnabled()) {
        base = base.withSaturation(0.0f).darker(0.4f);
        hot = hot.withSaturation(0.0f).darker(0.4f);
    }
    drawMeter(g, left, 0, 7, H, levels[0], base, hot);
    drawMeter(g, right, 0, 7, H, levels[1], base, hot);
    if (!owner)
        return;
    // The counterpart of valueForClick: at a height of 100, value 127 puts the knob's centre at 8
    // and value 100 puts it at 25.
    const int ky = static_cast<int>((h - 16) / 127.0 * (127 - getValue())) + 8;
    const int kx = static_cast<int>(cx);
    g.setColour(juce::Colours::black.withAlpha(0.2f));
    g.fillEllipse(static_cast<float>(kx - 3), static_cast<float>(ky - 3), 10.0f, 10.0f);
    juce::Colour on, off;
    getEnabledColors(on, off);
    g.setColour(off);
    g.fillEllipse(static_cast<float>(kx - 5), static_cast<float>(ky - 5), 10.0f, 10.0f);
}
