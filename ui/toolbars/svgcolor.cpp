/*
 * Implements a box that holds a picture name, a value, drag settings and one table of
 * source-to-target colour pairs per state. Messages such as int and pulsate, and the attribute
 * setters, store the change in the box and then pass it on through each_component() to the
 * components, one per view. New pairs from messages and colour attributes alike go through
 * svgcolor_addremap(), which limits the colours, merges equal sources and asks for a repaint.
 * svgcolor_choosestate() decides from the mouse and the value which table applies.
 */
#include "ui/toolbars/svgcolor.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_map>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/classdefer.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictobj.h"
#include "kiv/jboxgeom.h"
#include "kiv/message.h"
#include "kiv/newargs.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "graphics/text/jsvg_internal.h"
#include "patcher/attrdecl.h"
#include "ui/toolbars/SvgButtonComponent.h"
#include "ui/toolbars/toolbarboxes.h"

struct t_svgcolor {
    // Stays the first member, since a pointer to this struct is also passed around as the box
    // object.
    t_jbox box;
    // One component per view; the views' box components own them.
    std::unordered_map<t_object *, juce::Component::SafePointer<SvgButtonComponent>> *components;
    t_symbol *filename;
    t_symbol *dataname;
    t_symbol *dragrole;
    t_atom_long dataindex;
    t_atom_long value;
    char togglemode, draggable, freesize, pulsate, visible, drawcontentarea;
    t_svgremaptable remaps[SVGREMAP_NUMSTATES];
    // The colours last given to the four "..._remap" attributes.
    t_jrgba setremap[4];
    // Holds a reference retained by svgcolor_dictionary(), released when another dictionary
    // replaces it or the box is freed.
    t_dictionary *dictionary;
    t_atom_long bordersize;
};

namespace {

t_kivclass *s_class = nullptr;

// The remap messages, by state.
const char *const kRemapMessages[SVGREMAP_NUMSTATES] = {"remap_global", "remap_mouseover", "remap_mousedown",
                                                        "remap_on", "remap_off"};

// A colour part from a document or a message: what is not a number counts
// as 0, the rest is kept inside 0..1 (the pictures' colours are 8-bit).
double component_of(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

t_jrgba sane(const t_jrgba &c)
{
    return {component_of(c.red), component_of(c.green), component_of(c.blue), component_of(c.alpha)};
}

// Compares exactly, which works because svgcolor_addremap() passes its colours through sane()
// first. A NaN is unequal even to itself, so if one were stored, the same source would be added
// again with each message.
bool same_colour(const t_jrgba &a, const t_jrgba &b)
{
    return a.red == b.red && a.green == b.green && a.blue == b.blue && a.alpha == b.alpha;
}

// Calls f on each component still alive. The SafePointer turns null when a view deletes its
// component, so an entry can outlast its component and is skipped here. f must not add or remove
// map entries, as the loop is walking the map.
template <typename F>
void each_component(t_svgcolor *x, F &&f)
{
    for (auto &entry : *x->components)
        if (SvgButtonComponent *c = entry.second.getComponent())
            f(*c);
}

void repaint_all(t_svgcolor *x)
{
    each_component(x, [](SvgButtonComponent &c) { c.repaint(); });
}

// ---- Messages ------------------------------------------------------------------------------

void svgcolor_remap(t_svgcolor *x, t_symbol *s, long ac, t_atom *av)
{
    int state = -1;
    // Symbols are unique per string, so comparing pointers identifies the message. The index found
    // is used as the state, which ties the order of kRemapMessages to the SVGREMAP_ constants.
    for (int i = 0; i < SVGREMAP_NUMSTATES; ++i)
        if (s == gensym(kRemapMessages[i]))
            state = i;
    if (state < 0)
        return;
    if (ac < 8 || !av) {
        object_error(&x->box.ob, "%s requires 8 arguments", s->s_name);
        return;
    }
    const t_jrgba source = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    const t_jrgba target = {atom_getfloat(av + 4), atom_getfloat(av + 5), atom_getfloat(av + 6),
                            atom_getfloat(av + 7)};
    svgcolor_addremap(x, state, source, target);
}

void svgcolor_clear(t_svgcolor *x, t_symbol *, long ac, t_atom *av)
{
    // Without arguments all tables are emptied; otherwise only the table whose remap message the
    // first argument names, and an unknown name empties none. Resetting the count is enough, since
    // it alone marks which entries are in use.
    if (ac < 1 || !av) {
        for (auto &table : x->remaps)
            table.count = 0;
    } else {
        t_symbol *name = atom_getsym(av);
        for (int i = 0; i < SVGREMAP_NUMSTATES; ++i)
            if (name == gensym(kRemapMessages[i]))
                x->remaps[i].count = 0;
    }
    repaint_all(x);
}

void svgcolor_int(t_svgcolor *x, t_atom_long n)
{
    x->value = n;
    each_component(x, [n](SvgButtonComponent &c) { c.setValue(static_cast<int>(n)); });
    jbox_redraw(&x->box);
}

void svgcolor_pulsate(t_svgcolor *x, t_atom_long n)
{
    const char on = n != 0;
    // The argument is already reduced to 0 or 1, so 5 after 1 counts as no change and the
    // components are left alone.
    if (on == x->pulsate)
        return;
    x->pulsate = on;
    each_component(x, [on](SvgButtonComponent &c) { c.setPulsate(on); });
}

// Every component reads its file again. The cached drawing of each name is
// dropped once, after every component has let go of its picture: dropping
// it per component would throw away the drawing a component before had
// just loaded again.
void svgcolor_reload(t_svgcolor *x)
{
    // Works in three passes: collect the distinct names, uncache them, then load again, so two
    // views of one file cause a single uncache call. A component without a picture adds no name,
    // yet it is reloaded in the last pass if another component contributed the same name.
    std::vector<t_symbol *> names;
    each_component(x, [&](SvgButtonComponent &c) {
        if (!c.hasPicture())
            return;
        if (std::find(names.begin(), names.end(), c.getFileName()) == names.end())
            names.push_back(c.getFileName());
    });
    for (t_symbol *name : names)
        jsvg_uncache_drawable(name);
    each_component(x, [&](SvgButtonComponent &c) {
        if (std::find(names.begin(), names.end(), c.getFileName()) == names.end())
            return;
        c.dropPicture();
        c.loadFile(c.getFileName());
        c.repaint();
    });
}

void svgcolor_dictionary(t_svgcolor *x, t_symbol *name)
{
    if (!name)
        return;
    t_dictionary *d = dictobj_findregistered_retain(name);
    // A failed lookup leaves the earlier dictionary, dataname and dragrole as they were.
    if (!d) {
        if (name != KIV_SYM(""))
            object_error(&x->box.ob, "no dictionary named %s", name->s_name);
        return;
    }
    // The new reference is already held at this point, so naming the same dictionary again cannot
    // free it between the release and the store.
    if (x->dictionary)
        dictobj_release(x->dictionary);
    x->dictionary = d;
    x->dataname = name;
    x->dragrole = KIV_SYM("patcherdictionary");
}

void svgcolor_getname(t_svgcolor *x, t_symbol **out)
{
    if (out)
        *out = x->dataname;
}

// No array size is passed in, so the caller's arrays need room for the whole table, at most
// kSvgRemapPairs entries. A null output is skipped, and a state out of range reports a count of 0
// and leaves the arrays untouched.
void svgcolor_getremap(t_svgcolor *x, long state, long *count, t_jrgba *sources, t_jrgba *targets)
{
    const t_svgremaptable *table = svgcolor_table(x, static_cast<int>(state));
    if (count)
        *count = table ? table->count : 0;
    if (!table)
        return;
    for (long i = 0; i < table->count; ++i) {
        if (sources)
            sources[i] = table->source[i];
        if (targets)
            targets[i] = table->target[i];
    }
}

t_kiv_err svgcolor_notify(t_svgcolor *x, t_symbol *s, t_symbol *msg, void *sender, void *data)
{
    return jbox_notify(&x->box, s, msg, sender, data);
}

// A view that shows the box: its own component, handed to the view's box
// component, which owns it from then on.
void svgcolor_newpatcherview(t_svgcolor *x, t_object *view)
{
    if (!view)
        return;
    auto *c = new SvgButtonComponent(x, view, x->filename);
    c->setVisible(true);
    // Ownership passes to the view here. The map keeps only a SafePointer, so the box must not
    // delete the component.
    object_method(view, KIV_SYM("setcontainedcomponent"), x, c);
    (*x->components)[view] = c;
    c->setToggleMode(x->togglemode);
    c->setValue(static_cast<int>(x->value));
    c->setKeepSquare(!x->freesize);
    c->setDrawContentArea(x->drawcontentarea);
    c->setVisible(x->visible);
    if (x->pulsate)
        c->setPulsate(true);
    c->repaint();
}

void svgcolor_freepatcherview(t_svgcolor *x, t_object *view) { x->components->erase(view); }

void svgcolor_patcherview_vis(t_svgcolor *, t_object *) {}

// ---- Attributes ----------------------------------------------------------------------------

t_kiv_err filename_set(t_svgcolor *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->filename = atom_getsym(av);
    each_component(x, [x](SvgButtonComponent &c) {
        c.loadFile(x->filename);
        c.repaint();
    });
    return KIV_ERR_NONE;
}

t_kiv_err togglemode_set(t_svgcolor *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->togglemode = atom_getlong(av) != 0;
    each_component(x, [x](SvgButtonComponent &c) { c.setToggleMode(x->togglemode); });
    return KIV_ERR_NONE;
}

t_kiv_err visible_set(t_svgcolor *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->visible = atom_getlong(av) != 0;
    each_component(x, [x](SvgButtonComponent &c) { c.setVisible(x->visible); });
    return KIV_ERR_NONE;
}

t_kiv_err drawcontentarea_set(t_svgcolor *x, t_object *, long ac, t_atom *av)
{
    if (ac < 1 || !av)
        return KIV_ERR_NONE;
    x->drawcontentarea = atom_getlong(av) != 0;
    each_component(x, [x](SvgButtonComponent &c) { c.setDrawContentArea(x->drawcontentarea); });
    return KIV_ERR_NONE;
}

// A colour attribute adds a pair to its state whose source is that of the
// state's first pair (transparent black in an empty table).
template <int State, int Slot>
t_kiv_err colour_remap_set(t_svgcolor *x, t_object *, long ac, t_atom *av)
{
    if (ac != 4 || !av)
        return KIV_ERR_NONE;
    const t_jrgba target = {atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    // Slot and State are separate because setremap starts with the off colour and has no global
    // entry, while the tables follow the SVGREMAP_ constants.
    x->setremap[Slot] = sane(target);
    const t_svgremaptable &table = x->remaps[State];
    // Reusing the first pair's source makes svgcolor_addremap() find that pair again and change
    // only its target: with white to grey as pair 0, giving red leaves white to red and the same
    // count. In an empty table a pair from transparent black becomes pair 0, and later settings
    // change that one.
    const t_jrgba source = table.count > 0 ? table.source[0] : t_jrgba{0, 0, 0, 0};
    svgcolor_addremap(x, State, source, target);
    return KIV_ERR_NONE;
}

// ---- Making and freeing --------------------------------------------------------------------

void *svgcolor_new(t_symbol *, long ac, t_atom *av)
{
    KIV_ASSERT_MAIN_THREAD();
    t_dictionary *d = nullptr;
    auto *x = reinterpret_cast<t_svgcolor *>(toolbarboxes_new(s_class, ac, av, &d));
    if (!x)
        return nullptr;
    // Must exist before the attributes are processed, because setters such as filename_set() walk
    // this map through each_component().
    x->components = new std::unordered_map<t_object *, juce::Component::SafePointer<SvgButtonComponent>>(101);
    // The defaults are set before attr_dictionary_process(), so that values in the box's
    // dictionary can replace them.
    x->filename = KIV_SYM("");
    x->dataname = KIV_SYM("");
    x->dragrole = KIV_SYM("object");
    x->draggable = 1;
    x->visible = 1;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void svgcolor_free(t_svgcolor *x)
{
    // The views let go of their box components (and so of the components)
    // while the box goes: the map stays until then.
    jbox_free(&x->box);
    delete x->components;
    x->components = nullptr;
    if (x->dictionary)
        dictobj_release(x->dictionary);
}

void add_attributes(t_kivclass *c)
{
#define OFF(m) static_cast<long>(offsetof(t_svgcolor, m))
    const attrdecl rows[] = {
        {"filename", "symbol", ATTRDECL_RW, OFF(filename), 0, nullptr, attr_setter_typed<filename_set>(),
         "save|paint"},
        {"dataname", "symbol", ATTRDECL_RW, OFF(dataname), 0, nullptr, nullptr, "save"},
        {"dragrole", "symbol", ATTRDECL_RW, OFF(dragrole), 0, nullptr, nullptr, nullptr},
        {"dataindex", "long", ATTRDECL_RW, OFF(dataindex), 0, nullptr, nullptr, "save"},
        {"togglemode", "char", ATTRDECL_RW, OFF(togglemode), 0, nullptr, attr_setter_typed<togglemode_set>(),
         "save"},
        {"draggable", "char", ATTRDECL_RW, OFF(draggable), 0, nullptr, nullptr,
         "save|style onoff|label Draggable"},
        {"freesize", "char", ATTRDECL_RW, OFF(freesize), 0, nullptr, nullptr, nullptr},
        {"visible", "char", ATTRDECL_RW, OFF(visible), 0, nullptr, attr_setter_typed<visible_set>(), nullptr},
        {"bordersize", "long", ATTRDECL_RW, OFF(bordersize), 0, nullptr, nullptr, nullptr},
        {"drawcontentarea", "char", ATTRDECL_RW, OFF(drawcontentarea), 0, nullptr,
         attr_setter_typed<drawcontentarea_set>(), nullptr},
        {"off_remap", "float64", ATTRDECL_RW, OFF(setremap[0]), 4, nullptr,
         attr_setter_typed<colour_remap_set<SVGREMAP_OFF, 0>>(), nullptr},
        {"mouseover_remap", "float64", ATTRDECL_RW, OFF(setremap[1]), 4, nullptr,
         attr_setter_typed<colour_remap_set<SVGREMAP_MOUSEOVER, 1>>(), nullptr},
        {"mousedown_remap", "float64", ATTRDECL_RW, OFF(setremap[2]), 4, nullptr,
         attr_setter_typed<colour_remap_set<SVGREMAP_MOUSEDOWN, 2>>(), nullptr},
        {"on_remap", "float64", ATTRDECL_RW, OFF(setremap[3]), 4, nullptr,
         attr_setter_typed<colour_remap_set<SVGREMAP_ON, 3>>(), nullptr},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 200. 200.");
}

void svgcolor_build();
// Built when a document or a box first asks for the name.
constexpr class_deferred_name kClassNames[] = {{"box", "svgcolor"}};
void svgcolor_step() { class_defer_build_once("svgcolor", kClassNames, 1, svgcolor_build); }

// Among the interface's classes, in every run: documents holding SVG
// buttons load and save the same without a display.
[[maybe_unused]] const long s_step =
    kiv_host_addstep_named(KIV_HOST_STARTUP, KIV_HOST_RANK_UI + 76, "svgcolor_initclass", nullptr, 0, svgcolor_step);

void svgcolor_build()
{
    if (s_class)
        return;
    auto b = classbuild<t_svgcolor>::make<svgcolor_new, svgcolor_free>("svgcolor");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, kToolbarBoxFlags);
    // One handler serves all five names; svgcolor_remap() tells them apart by the selector it
    // receives.
    for (const char *name : kRemapMessages)
        b.addmethod<svgcolor_remap>(name);
    b.addmethod<svgcolor_clear>("clear");
    b.addmethod<svgcolor_int>("int");
    b.addmethod<svgcolor_pulsate>("pulsate");
    b.addmethod<svgcolor_reload>("reload");
    b.addmethod<svgcolor_dictionary>("dictionary");
    b.addmethod<svgcolor_getname, A_CANT>("getname");
    b.addmethod<svgcolor_getremap, A_CANT>("getremap");
    b.addmethod<svgcolor_notify, A_CANT>("notify");
    b.addmethod<svgcolor_newpatcherview, A_CANT>("newpatcherview");
    b.addmethod<svgcolor_freepatcherview, A_CANT>("freepatcherview");
    b.addmethod<svgcolor_patcherview_vis, A_CANT>("patcherview_vis");
    b.addmethod<svgcolor_patcherview_vis, A_CANT>("patcherview_invis");
    add_attributes(c);
    // Set only after a successful registration, so the test at the top does not take a failed
    // attempt for a finished class.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

}  // namespace

void svgcolor_initclass() { class_deferred_ensure(kClassNames, 1, svgcolor_build); }

t_svgcolor *svgcolor_of(t_object *o) { return reinterpret_cast<t_svgcolor *>(toolbarboxes_objectof(o, s_class)); }

const t_svgremaptable *svgcolor_table(t_svgcolor *x, int state)
{
    return x && state >= 0 && state < SVGREMAP_NUMSTATES ? &x->remaps[state] : nullptr;
}

void svgcolor_addremap(t_svgcolor *x, int state, const t_jrgba &source, const t_jrgba &target)
{
    if (!x || state < 0 || state >= SVGREMAP_NUMSTATES)
        return;
    t_svgremaptable &table = x->remaps[state];
    // Limiting the source before the search lets a red of 1.2 match a stored 1.0 instead of using
    // up another entry.
    const t_jrgba from = sane(source);
    long slot = 0;
    while (slot < table.count && !same_colour(table.source[slot], from))
        ++slot;
    // Without a match slot ends equal to the count, which is also the next free index: with 2
    // pairs stored slot is 2, the count becomes 3 and the pair goes to index 2. A full table drops
    // a new source, while a source already in it can still get a new target.
    if (slot == table.count) {
        if (table.count >= kSvgRemapPairs)
            return;
        ++table.count;
    }
    table.source[slot] = from;
    table.target[slot] = sane(target);
    repaint_all(x);
}

// The pointers are borrowed and stay valid only until a view deletes its component, so they should
// be used at once and not kept. A null box gives an empty list.
std::vector<SvgButtonComponent *> svgcolor_components(t_svgcolor *x)
{
    std::vector<SvgButtonComponent *> out;
    if (x)
        each_component(x, [&](SvgButtonComponent &c) { out.push_back(&c); });
    return out;
}

long svgcolor_value(t_svgcolor *x) { return x ? static_cast<long>(x->value) : 0; }
long svgcolor_bordersize(t_svgcolor *x) { return x ? static_cast<long>(x->bordersize) : 0; }
bool svgcolor_draggable(t_svgcolor *x) { return x && x->draggable; }

// Returns one of the four states other than the global one, and falls back to SVGREMAP_OFF even
// when that table is empty. Example: pressed and under the mouse, with an empty mousedown table
// and two mouseover pairs, the first step takes mousedown, the second replaces it with mouseover,
// and the later steps leave that in place.
int svgcolor_choosestate(const t_svgremaptable tables[SVGREMAP_NUMSTATES], bool down, bool over, bool on)
{
    // Each step takes its table whole, even an empty one: what a later step
    // finds "taken" is the count of the table taken last.
    int taken = -1;
    // The test for a negative index comes first, so tables is not read before a state has been
    // taken.
    auto none = [&] { return taken < 0 || tables[taken].count == 0; };
    if (down)
        taken = SVGREMAP_MOUSEDOWN;
    if ((none() || !down) && over)
        taken = SVGREMAP_MOUSEOVER;
    // With the mouse off the button, a value that is on replaces even a filled mousedown table:
    // down true, over false and on true give SVGREMAP_ON.
    if ((none() || !over) && on)
        taken = SVGREMAP_ON;
    if (none())
        taken = SVGREMAP_OFF;
    return taken;
}
