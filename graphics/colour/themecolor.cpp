// themecolor: reports and sets one theme colour from a patch, found by id
// or else by label, and bangs when that colour changes.
#include "graphics/colour/jcolor.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/boxcolor.h"
#include "kiv/outlet.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"

namespace {

constexpr long kAssistSize = 512;
constexpr long kAssistInlet = 1;

struct t_themecolor {
    t_object ob;
    t_symbol *color;  // the colour's id or label; the empty symbol when none
    void *bangout;    // right
    void *listout;    // left
};

// Main thread.
struct ThemecolorModule {
    t_kivclass *klass = nullptr;
};

ThemecolorModule s_themecolor;

// True for a null symbol as well as the empty one, so callers can test here before they use the
// name.
bool unnamed(const t_themecolor *x) { return !x->color || !*x->color->s_name; }

t_jcolor *find(t_themecolor *x, t_symbol *name)
{
    // The id wins: if a name is one record's id and another's label, the first is used. Callers
    // must pass a non-null name, since the error below reads its text.
    t_jcolor *c = jcolor_lookup(name);
    if (!c)
        c = jcolor_lookup_label(name);
    if (!c)
        object_error(&x->ob, "unknown color name '%s'", name->s_name);
    return c;
}

void report(t_themecolor *x, t_symbol *name)
{
    if (!name || !*name->s_name)
        return;
    const t_jcolor *c = find(x, name);
    if (!c)
        return;
    t_atom av[4];
    jrgba_to_atoms(&c->on, av);
    outlet_list(x->listout, nullptr, 4, av);
}

// Four numbers become the on colour as they are: no range check.
void set(t_themecolor *x, t_symbol *name, long ac, t_atom *av)
{
    // A list of any length but four is ignored without an error message.
    if (ac != 4 || !name || !*name->s_name)
        return;
    t_jcolor *c = find(x, name);
    if (!c)
        return;
    t_jrgba on{};
    atoms_to_jrgba(4, av, &on);
    // Uses the record's own id, because the name given may have been its label. The null leaves
    // the off colour alone. The notice this sends goes to all attached clients, this object
    // included.
    jcolor_setcolor(c->id, &on, nullptr);
}

void themecolor_bang(t_themecolor *x) { report(x, x->color); }

void themecolor_list(t_themecolor *x, t_symbol *, long ac, t_atom *av) { set(x, x->color, ac, av); }

void themecolor_anything(t_themecolor *x, t_symbol *s, long ac, t_atom *av)
{
    // A name alone reports that colour, and a name with four numbers sets it. Neither changes the
    // colour the object itself is set to.
    if (ac == 0)
        report(x, s);
    else
        set(x, s, ac, av);
}

t_kiv_err themecolor_notify(t_themecolor *x, t_symbol *, t_symbol *msg, void *, void *data)
{
    if (msg != gensym("color_modified") || !data)
        return 0;
    auto *id = static_cast<t_symbol *>(data);
    // An object without a name follows this one id instead; it then only bangs, as there is no
    // colour of its own to report.
    const bool mine = unnamed(x) ? id == gensym("toolbar_background_active") : id == x->color;
    if (!mine)
        return 0;
    // Right outlet before left, the usual order, so the bang arrives ahead of the list.
    outlet_bang(x->bangout);
    if (!unnamed(x))
        report(x, x->color);
    return 0;
}

void themecolor_assist(t_themecolor *, void *, long kind, long index, char *text)
{
    if (!text)
        return;
    if (kind == kAssistInlet)
        strncpy_zero(text, "list Sets Color, bang Reports Color", kAssistSize);
    else
        strncpy_zero(text, index == 0 ? "(list) Color Value" : "bang When Color Changes", kAssistSize);
}

void themecolor_free(t_themecolor *x) { jcolor_detach(&x->ob); }

void *themecolor_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_themecolor *>(object_alloc(s_themecolor.klass));
    if (!x)
        return nullptr;
    // Set before arguments and attributes are read, so an object given neither counts as unnamed.
    x->color = gensym("");
    // Outlets are made from right to left, so the one made last is the leftmost.
    x->bangout = outlet_new(x, nullptr);
    x->listout = outlet_new(x, nullptr);
    // The argument calls take a short. A count of 40000 would turn negative in the conversion, so
    // it is held at 32767.
    const auto args = static_cast<short>(ac > 32767 ? 32767 : ac);
    // The offset counts the arguments before the first attribute, so above 0 the first atom exists
    // and is a plain argument. Attributes are processed afterwards, so a color attribute overrides
    // it.
    if (attr_args_offset(args, av) > 0 && atom_gettype(av) == A_SYM)
        x->color = atom_getsym(av);
    attr_args_process(x, args, av);
    // Comes last, because a notice may arrive from here on and its handler uses the outlets and
    // the colour name.
    jcolor_attach(&x->ob);
    return x;
}

}  // namespace

void themecolor_initclass()
{
    if (s_themecolor.klass)
        return;
    auto b = classbuild<t_themecolor>::make<themecolor_new, themecolor_free>("themecolor");
    b.addmethod<themecolor_bang>("bang");
    b.addmethod<themecolor_list>("list");
    b.addmethod<themecolor_anything>("anything");
    b.addmethod<themecolor_notify, A_CANT>("notify");
    b.addmethod<themecolor_assist, A_CANT>("assist");
    t_object *attr = attr_offset_new("color", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_themecolor, color));
    if (attr && class_addattr(b.klass(), attr) == 0) {
        class_attr_addattr_parse(b.klass(), "color", "label", gensym("symbol"), 0, "\"Color Name\"");
        class_attr_addattr_parse(b.klass(), "color", "basic", gensym("long"), 0, "1");
    } else if (attr) {
        // The class did not take the attribute, so it still has to be freed here.
        object_free(attr);
    }
    b.registerclass("box");
    s_themecolor.klass = b.klass();
}

// Until the theme service starts and makes the class itself.
KIV_HOST_STARTUP_STEP(KIV_HOST_RANK_GRAPHICS + 74, themecolor_initclass);
