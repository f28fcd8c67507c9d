// The popover window class. Its attributes live on the panel; the holder
// object keeps only "autodismiss", which makes "vis" show the panel
// modally. A client's numbers for offsets, times and edges become integers
// without trusting them: NaN counts as 0 and huge values are clamped.
#include "ui/windows/jpopupholder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/display/display.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/rect.h"
#include "kiv/symbol.h"
#include "ui/windows/JPopupHolderComponent.h"
#include "ui/windows/holdermessages.h"

// The object header stays first, as the holder is cast to and from t_object. The panel is owned
// and deleted in jpopupholder_free; the view is only pointed to.
struct t_jpopupholder {
    t_object ob;
    t_object *view;
    JPopupHolderComponent *component;
    char autodismiss;
};

namespace {

t_kivclass *s_class = nullptr;

t_symbol *sym(const char *s) { return gensym(s); }

// The first atom must be the view; a second one counts only if it is a dictionary object, and
// anything else there is ignored.
void *jpopupholder_new(t_symbol *, long ac, t_atom *av)
{
    if (ac < 1 || !av || atom_gettype(av) != A_OBJ || !atom_getobj(av))
        return nullptr;
    auto *x = static_cast<t_jpopupholder *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    x->view = static_cast<t_object *>(atom_getobj(av));
    x->autodismiss = 0;
    x->component = new JPopupHolderComponent(x->view);
    // A view without a patcher leaves the rectangle at zero.
    t_rect r{};
    if (t_object *patcher = patcherview_get_patcher(x->view))
        jpatcher_get_defrect(patcher, &r);
    x->component->setrect(r);
    // The attributes come after the default rectangle and before the placement, so a "toolbarcmd"
    // or "ownerview" given at creation is already set when the panel is placed.
    if (ac > 1 && atom_gettype(av + 1) == A_OBJ && atom_getobj(av + 1) &&
        object_classname(static_cast<t_object *>(atom_getobj(av + 1))) == sym("dictionary"))
        attr_dictionary_process(x, static_cast<t_dictionary *>(atom_getobj(av + 1)));
    x->component->positionNearToolbarButton();
    return x;
}

void jpopupholder_free(t_jpopupholder *x)
{
    // The methods test component for null, so clearing it turns a late message into one without
    // effect.
    delete x->component;
    x->component = nullptr;
}

// ---- Attributes: one getter and one setter, by the attribute's name ----

bool is(t_object *attr, const char *name) { return attr_getname(attr) == sym(name); }

double number(const t_atom *a) { return atom_getfloat(a); }
bool flag(const t_atom *a) { return atom_getlong(a) != 0; }

// Serves every entry of kAttrs and finds the field by the attribute's name. A name without a
// branch would still return success, with its atom never filled in.
t_kiv_err attr_get(t_jpopupholder *x, t_object *attr, long *ac, t_atom **av)
{
    JPopupHolderComponent *c = x->component;
    if (!c || !ac || !av)
        return KIV_ERR_GENERIC;
    const bool colour = is(attr, "bordercolor");
    char alloc = 0;
    // The number of atoms must be known before the branches write: four for the colour, one for
    // the others.
    if (atom_alloc_array(colour ? 4 : 1, ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    t_atom *a = *av;
    if (colour) {
        // The panel keeps the colour as one packed ARGB value but it is given out as red, green,
        // blue, alpha. With eight bits to a channel, a component can read back slightly different
        // from what was set.
        const juce::Colour k(c->borderColour);
        atom_setfloat(a, k.getFloatRed());
        atom_setfloat(a + 1, k.getFloatGreen());
        atom_setfloat(a + 2, k.getFloatBlue());
        atom_setfloat(a + 3, k.getFloatAlpha());
    } else if (is(attr, "ownerview")) {
        atom_setobj(a, c->ownerView);
    } else if (is(attr, "toolbarcmd")) {
        // A panel without a command still answers with a symbol, not a null pointer.
        atom_setsym(a, c->toolbarCommand ? c->toolbarCommand : sym(""));
    } else if (is(attr, "autodismiss")) {
        // The one value read from the holder instead of the panel.
        atom_setlong(a, x->autodismiss);
    } else if (is(attr, "followownerview")) {
        atom_setlong(a, c->followOwnerView);
    } else if (is(attr, "ignorekeypresses")) {
        atom_setlong(a, c->ignoreKeyPresses);
    } else if (is(attr, "positioninsidetoolbar")) {
        atom_setlong(a, c->positionInsideToolbar);
    } else if (is(attr, "drawarrow")) {
        atom_setlong(a, c->drawArrow);
    } else if (is(attr, "candragbackground")) {
        atom_setlong(a, c->canDragBackground);
    } else if (is(attr, "clickscreenshouldblockmouse")) {
        atom_setlong(a, c->clickScreenBlocksMouse);
    } else if (is(attr, "borderthickness")) {
        atom_setfloat(a, c->borderThickness);
    } else if (is(attr, "bordercornersize")) {
        atom_setfloat(a, c->borderCornerSize);
    } else if (is(attr, "toolbaroffset")) {
        atom_setfloat(a, c->toolbarOffset);
    } else if (is(attr, "animationtime")) {
        atom_setfloat(a, c->animationTime);
    } else if (is(attr, "animationgrowpos")) {
        atom_setlong(a, c->animationGrowPos);
    } else if (is(attr, "followedges")) {
        atom_setlong(a, c->followEdges);
    }
    return KIV_ERR_NONE;
}

// NaN and both infinities become 0, while a large finite number is held at the limit: 2e7 gives
// 1e6.
float finite_or_zero(double v) { return std::isfinite(v) ? static_cast<float>(std::clamp(v, -1e6, 1e6)) : 0.0f; }

// The counterpart of attr_get, with the same dispatch by name. Values are brought into range here
// before they reach the panel, and branches whose effect is drawn ask for a repaint.
t_kiv_err attr_set(t_jpopupholder *x, t_object *attr, long ac, t_atom *av)
{
    JPopupHolderComponent *c = x->component;
    if (!c || ac < 1 || !av)
        return KIV_ERR_GENERIC;
    if (is(attr, "bordercolor")) {
        // Components not given keep these defaults, so the two atoms 1 and 0.5 make an opaque
        // colour with red 1, green 0.5 and blue 0. Atoms past the fourth are ignored.
        float v[4] = {0, 0, 0, 1};
        for (long i = 0; i < std::min<long>(ac, 4); ++i) {
            const double d = number(av + i);
            // NaN is tested first because clamp would hand it back unchanged.
            v[i] = std::isnan(d) ? 0.0f : static_cast<float>(std::clamp(d, 0.0, 1.0));
        }
        c->borderColour = juce::Colour::fromFloatRGBA(v[0], v[1], v[2], v[3]).getARGB();
        c->repaint();
    } else if (is(attr, "ownerview")) {
        // An atom that is not an object clears the owner view.
        c->ownerView = atom_gettype(av) == A_OBJ ? static_cast<t_object *>(atom_getobj(av)) : nullptr;
    } else if (is(attr, "toolbarcmd")) {
        t_symbol *s = atom_getsym(av);
        // A symbol with no characters is stored as null, the one form the panel has for no
        // command.
        c->toolbarCommand = s && s->s_name[0] ? s : nullptr;
    } else if (is(attr, "autodismiss")) {
        // flag reduces the number to 0 or 1 before it is stored in a char: 256 becomes 1, where
        // plain narrowing would make it 0.
        x->autodismiss = flag(av);
    } else if (is(attr, "followownerview")) {
        c->followOwnerView = flag(av);
    } else if (is(attr, "ignorekeypresses")) {
        c->ignoreKeyPresses = flag(av);
    } else if (is(attr, "positioninsidetoolbar")) {
        c->positionInsideToolbar = flag(av);
    } else if (is(attr, "drawarrow")) {
        c->drawArrow = flag(av);
        c->repaint();
    } else if (is(attr, "candragbackground")) {
        c->canDragBackground = flag(av);
    } else if (is(attr, "clickscreenshouldblockmouse")) {
        c->clickScreenBlocksMouse = flag(av);
        // The click screen is set up again at once, so the change also reaches a panel already
        // made.
        c->setupClickScreenComponent();
    } else if (is(attr, "borderthickness")) {
        c->setBorderThickness(finite_or_zero(number(av)));
    } else if (is(attr, "bordercornersize")) {
        c->borderCornerSize = finite_or_zero(number(av));
        c->repaint();
    } else if (is(attr, "toolbaroffset")) {
        // Declared as a float attribute but stored from an integer, so a fraction does not read
        // back.
        c->toolbarOffset = popupholder_toint(number(av));
        c->repaint();
    } else if (is(attr, "animationtime")) {
        // A negative time counts as 0.
        c->animationTime = std::max(0, popupholder_toint(number(av)));
    } else if (is(attr, "animationgrowpos")) {
        // Clamped at full width before narrowing, so a huge number cannot wrap round into the
        // range: 7 gives 3, -1 gives 0.
        c->animationGrowPos = static_cast<int>(std::clamp<t_atom_long>(atom_getlong(av), 0, 3));
    } else if (is(attr, "followedges")) {
        // Goes through the panel's setter instead of the field that attr_get reads.
        c->setFollowEdges(popupholder_toint(number(av)));
    }
    return KIV_ERR_NONE;
}

struct AttrEntry {
    const char *name;
    const char *type;
};
// The source for registration: each entry becomes one attribute with the type named here. A new
// entry also needs a branch of the same name in attr_get and in attr_set, which nothing checks
// when it is built.
constexpr AttrEntry kAttrs[] = {
    {"ownerview", "object"},          {"toolbarcmd", "symbol"},
    {"autodismiss", "char"},          {"followownerview", "char"},
    {"ignorekeypresses", "char"},     {"positioninsidetoolbar", "char"},
    {"drawarrow", "char"},            {"candragbackground", "char"},
    {"clickscreenshouldblockmouse", "char"}, {"borderthickness", "float32"},
    {"bordercornersize", "float32"},  {"bordercolor", "float32"},
    {"toolbaroffset", "float32"},     {"animationtime", "float32"},
    {"animationgrowpos", "char"},     {"followedges", "char"},
};

// ---- Messages ----

t_atom_long notify_method(t_jpopupholder *, t_symbol *, t_symbol *, void *, void *) { return 0; }

// "autodismiss" is read at this moment, so a change made while the panel is up counts from the
// next "vis".
void vis_method(t_jpopupholder *x)
{
    if (x->component)
        x->component->vis(x->autodismiss != 0);
}

void invis_method(t_jpopupholder *x)
{
    if (!x->component)
        return;
    // The bounds are read before the panel is hidden and stored as the patcher's default
    // rectangle, which jpopupholder_new reads when it makes another holder for that patcher.
    const juce::Rectangle<int> b = x->component->getBounds();
    t_rect r{static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
             static_cast<double>(b.getHeight())};
    if (t_object *patcher = patcherview_get_patcher(x->view))
        jpatcher_set_defrect(patcher, &r);
    x->component->invis();
}

t_atom_long getrect_method(t_jpopupholder *x, t_rect *r)
{
    // r is left as it was when there is no panel, and the return value is 0 in both cases, so the
    // caller cannot tell from it.
    if (!r || !x->component)
        return 0;
    const juce::Rectangle<int> b = x->component->getContentBounds();
    *r = {static_cast<double>(b.getX()), static_cast<double>(b.getY()), static_cast<double>(b.getWidth()),
          static_cast<double>(b.getHeight())};
    return 0;
}

void setrect_method(t_jpopupholder *x, t_symbol *, long ac, t_atom *av)
{
    if (!x->component || ac < 4 || !av)
        return;
    // The atoms are x, y, width and height, in that order.
    x->component->setrect({atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)});
}

// Takes the follower away while the window's rectangle is being set. "didsetwindowrect" puts it
// back, so the two messages belong together: without the second the panel no longer follows.
void willsetwindowrect_method(t_jpopupholder *x)
{
    if (x->component)
        x->component->deleteWindowFollower();
}

void didsetwindowrect_method(t_jpopupholder *x)
{
    if (x->component)
        x->component->addWindowFollower();
}

void *getdefaultfocuscomponent_method(t_jpopupholder *x, void **out)
{
    // A panel that does not want focus answers null, and the null is written to out as well, so no
    // old value is left there.
    return holder_answer(x->component && x->component->wantsFocus ? x->component : nullptr, out);
}

void *getcomponentpeer_method(t_jpopupholder *x, void **out) { return holder_answer_peer(x->component, out); }

t_atom_long paintsbackground_method(t_jpopupholder *) { return 1; }

t_atom_long helpok_method(t_jpopupholder *, t_atom_long *out)
{
    // Answers 0 both through out and as the result.
    if (out)
        *out = 0;
    return 0;
}

void jpopupholder_register()
{
    // Without a display the class is not registered, and jpopupholder_getcomponent then answers
    // null for any object.
    if (kivapp_hasdisplay())
        jpopupholder_initclass();
}

}  // namespace

void jpopupholder_initclass()
{
    // A second call returns here, so the attributes and methods are added once.
    if (s_class)
        return;
    using Build = classbuild<t_jpopupholder>;
    auto b = Build::make<jpopupholder_new, jpopupholder_free>("jpopupholder");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    // All the attributes share one getter and one setter, which tell them apart by name, so the
    // order of the table has no effect on them.
    for (const AttrEntry &a : kAttrs)
        class_addattr(c, attribute_new(a.name, sym(a.type), 0, Build::getter<attr_get>(), Build::setter<attr_set>()));
    b.addmethod<notify_method, A_CANT>("notify");
    b.addmethod<vis_method, A_CANT>("vis");
    b.addmethod<invis_method, A_CANT>("invis");
    b.addmethod<getrect_method, A_CANT>("getrect");
    // Unlike "getrect", which fills a t_rect through a pointer, this one takes its numbers as a
    // list of atoms.
    b.addmethod<setrect_method>("setrect");
    b.addmethod<willsetwindowrect_method, A_CANT>("willsetwindowrect");
    b.addmethod<didsetwindowrect_method, A_CANT>("didsetwindowrect");
    b.addmethod<getdefaultfocuscomponent_method, A_CANT>("getdefaultfocuscomponent");
    b.addmethod<getcomponentpeer_method, A_CANT>("getcomponentpeer");
    b.addmethod<paintsbackground_method, A_CANT>("paintsbackground");
    b.addmethod<helpok_method, A_CANT>("helpok");
    b.registerclass("nobox");
    // Assigned after the registration, so neither the guard above nor the lookup below sees a
    // class still being built.
    s_class = c;
}

JPopupHolderComponent *jpopupholder_getcomponent(t_object *holder)
{
    // The name has to match before the cast, since another class's object does not hold a
    // component at this place.
    if (!holder || !s_class || object_classname(holder) != sym("jpopupholder"))
        return nullptr;
    return reinterpret_cast<t_jpopupholder *>(holder)->component;
}

KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_UI + 21, jpopupholder_register);
