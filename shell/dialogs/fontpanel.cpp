/*
 * Implements the object that holds the font panel's component and window, and answers for its
 * rectangle, background colour, title and menu commands. One static state keeps the class, the
 * registered panel and the current provider, through which the colours and the refresh of the
 * component are reached. The class has to exist before a panel is made, so jucefontpanel_new sets
 * it up first. A panel starts empty, is then given its component and window, and hears of theme
 * changes once it is registered while the application object exists.
 */
#include "shell/dialogs/fontpanel.h"

#include "shell/shell.h"

#include <climits>
#include <cmath>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/class.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"

struct _jucefontpanel {
    t_object ob;
    juce::Component *component;  // owned
    t_object *window;            // owned window object, or null
};

namespace {

juce::Colour default_background()
{
    return juce::LookAndFeel::getDefaultLookAndFeel().findColour(juce::ResizableWindow::backgroundColourId);
}

void default_initcolors(juce::Component *) {}

const fontpanel_provider kDefaultProvider = {default_background, default_initcolors, nullptr};

// The provider pointer is never null and is kept without copying, so an installed provider must
// outlive its use. Its background and initcolors are called unchecked; only refresh may be null.
struct FontPanelState {
    t_kivclass *klass = nullptr;
    t_jucefontpanel *registered = nullptr;
    const fontpanel_provider *provider = &kDefaultProvider;
};

FontPanelState s_fontpanel;

void *fontpanel_new()
{
    auto *x = static_cast<t_jucefontpanel *>(object_alloc(s_fontpanel.klass));
    if (!x)
        return nullptr;
    // Both pointers start as null because the other functions test them to tell an empty panel
    // from a filled one.
    x->component = nullptr;
    x->window = nullptr;
    return x;
}

void fontpanel_free(t_jucefontpanel *x)
{
    if (t_object *app = gensym("kiv")->s_thing)
        object_detach_byptr(x, app);
    // Clears the registration only if it is this panel's, so that freeing another panel leaves the
    // registered one in place and later refreshes never reach a freed panel.
    if (s_fontpanel.registered == x)
        s_fontpanel.registered = nullptr;
    if (x->window)
        object_free(x->window);
    delete x->component;
    x->window = nullptr;
    x->component = nullptr;
}

void fontpanel_getcomponent(t_jucefontpanel *x, juce::Component **out)
{
    if (out)
        *out = x->component;
}

void *fontpanel_notify(t_jucefontpanel *x, t_symbol *, t_symbol *msg, void *sender, void *data)
{
    t_object *app = gensym("kiv")->s_thing;
    // Only an attribute change sent by the application object itself counts; data is the
    // attribute, asked for its name below.
    if (msg != gensym("attr_modified") || !app || sender != app || !data)
        return nullptr;
    if (static_cast<t_symbol *>(object_method(data, gensym("getname"))) != gensym("colortheme"))
        return nullptr;
    if (x->component) {
        // The component takes its new colours before the repaint, which then draws with them.
        s_fontpanel.provider->initcolors(x->component);
        x->component->repaint();
    }
    return nullptr;
}

// Only Close is enabled while the font panel is the front window.
t_atom_long fontpanel_updatecommand(t_jucefontpanel *, t_symbol *command, long *, long *)
{
    return command == gensym("close") ? 1 : 0;
}

// Allocates n atoms through the caller's ac and av and fills them with floats; on failure the
// allocation's error is returned and no atom is written.
t_kiv_err put_floats(long *ac, t_atom **av, const double *values, long n)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc_array(n, ac, av, &alloc);
    if (err != 0)
        return err;
    for (long i = 0; i < n; ++i)
        atom_setfloat(*av + i, values[i]);
    return 0;
}

t_kiv_err windowrect_get(t_jucefontpanel *x, t_object *, long *ac, t_atom **av)
{
    if (!x->component)
        return -1;
    // On screen the rectangle is in screen coordinates; otherwise it is the component's own
    // bounds, relative to its parent if it has one.
    juce::Rectangle<int> r = x->component->isShowing() ? x->component->getScreenBounds() : x->component->getBounds();
    // The order is left, top, width, height. An unshown 300 by 200 component at 0, 0 reads as 100,
    // 100, 300, 200.
    double values[4] = {static_cast<double>(r.getX()), static_cast<double>(r.getY()),
                        static_cast<double>(r.getWidth()), static_cast<double>(r.getHeight())};
    // A panel never shown has no place yet: it reads where it will open.
    if (!x->component->isShowing() && r.getX() == 0 && r.getY() == 0)
        values[0] = values[1] = 100;
    return put_floats(ac, av, values, 4);
}

int clamp_int(double v)
{
    // Written as a negated comparison so that NaN, which fails every comparison, also ends here
    // and never reaches the cast, where it would be undefined.
    if (!(v >= INT_MIN))
        return INT_MIN;
    if (v > INT_MAX)
        return INT_MAX;
    return static_cast<int>(v);
}

t_kiv_err windowrect_set(t_jucefontpanel *x, t_object *, long ac, t_atom *av)
{
    if (ac < 4 || !av)
        return -1;
    // Without a component the rectangle is dropped but success is returned, whereas reading it
    // then gives an error.
    if (!x->component)
        return 0;
    double px = atom_getfloat(av), py = atom_getfloat(av + 1);
    // Rounds outwards so the whole requested area is covered: x 10.5 with width 20.2 gives left 10
    // and right 31 (from 30.7), so a width of 21.
    int left = clamp_int(std::floor(px));
    int top = clamp_int(std::floor(py));
    int right = clamp_int(std::ceil(px + atom_getfloat(av + 2)));
    int bottom = clamp_int(std::ceil(py + atom_getfloat(av + 3)));
    x->component->setBounds(left, top, static_cast<int>(static_cast<int64_t>(right) - left),
                            static_cast<int>(static_cast<int64_t>(bottom) - top));
    return 0;
}

t_kiv_err bgcolor_get(t_jucefontpanel *, t_object *, long *ac, t_atom **av)
{
    juce::Colour c = s_fontpanel.provider->background();
    // Channels of 0 to 255 become 0.0 to 1.0, in the order red, green, blue, alpha.
    double values[4] = {c.getRed() / 255.0, c.getGreen() / 255.0, c.getBlue() / 255.0, c.getAlpha() / 255.0};
    return put_floats(ac, av, values, 4);
}

t_kiv_err title_get(t_jucefontpanel *, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_kiv_err err = atom_alloc(ac, av, &alloc);
    if (err == 0)
        atom_setsym(*av, gensym("Fonts"));
    return err;
}

// Setter for the attributes that can only be read: it fails for any value and changes nothing.
t_kiv_err refused_set(t_jucefontpanel *, t_object *, long, t_atom *) { return -1; }

void add_attr(t_kivclass *c, const char *name, const char *type, method get, method set)
{
    if (t_object *attr = attribute_new(name, gensym(type), 0, get, set))
        class_addattr(c, attr);
}

}  // namespace

void fontpanel_setprovider(const fontpanel_provider *provider)
{
    s_fontpanel.provider = provider ? provider : &kDefaultProvider;
}

extern "C" void jucefontpanel_initclass(void)
{
    if (s_fontpanel.klass)
        return;
    using build = classbuild<t_jucefontpanel>;
    auto b = build::make<fontpanel_new, fontpanel_free, A_CANT>("jucefontpanel");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.addmethod<fontpanel_getcomponent, A_CANT>("getcomponent");
    b.addmethod<fontpanel_notify, A_CANT>("notify");
    b.addmethod<fontpanel_updatecommand, A_CANT>("updatecommand");
    add_attr(c, "windowrect", "float64", build::getter<windowrect_get>(), build::setter<windowrect_set>());
    add_attr(c, "bgcolor", "float64", build::getter<bgcolor_get>(), build::setter<refused_set>());
    add_attr(c, "title", "symbol", build::getter<title_get>(), build::setter<refused_set>());
    // The class is stored only once registration succeeds, so after a failure klass stays null and
    // the next call tries again.
    if (b.registerclass("nobox") == 0)
        s_fontpanel.klass = c;
}

extern "C" t_jucefontpanel *jucefontpanel_new(void)
{
    jucefontpanel_initclass();
    if (!s_fontpanel.klass)
        return nullptr;
    return static_cast<t_jucefontpanel *>(object_new(gensym("nobox"), gensym("jucefontpanel")));
}

void jucefontpanel_setcomponent(t_jucefontpanel *panel, juce::Component *component, t_object *window)
{
    if (!panel)
        return;
    delete panel->component;
    // A window passed again is kept; a different one, or null, frees the window held before.
    if (panel->window && panel->window != window)
        object_free(panel->window);
    panel->component = component;
    panel->window = window;
}

void jucefontpanel_register(t_jucefontpanel *panel)
{
    // Null clears the registration. The attachment below is what brings the application object's
    // changes to fontpanel_notify.
    s_fontpanel.registered = panel;
    if (t_object *app = gensym("kiv")->s_thing; app && panel)
        object_attach_byptr_register(panel, app, gensym("nobox"));
}

t_jucefontpanel *jucefontpanel_registered() { return s_fontpanel.registered; }

// Called whenever the selection is shown again (after a refused font
// change as well), so a hidden panel costs nothing.
void jucefontpanel_refreshcomponent(void)
{
    t_jucefontpanel *panel = s_fontpanel.registered;
    // The default provider has no refresh, hence the last test.
    if (panel && panel->component && panel->component->isShowing() && s_fontpanel.provider->refresh)
        s_fontpanel.provider->refresh(panel->component);
}

long jucefontpanel_componentshowing(void)
{
    t_jucefontpanel *panel = s_fontpanel.registered;
    return panel && panel->component && panel->component->isShowing() ? 1 : 0;
}
