/*
 * Draws a filled ellipse and tells its clients when it is pressed. A mouse press and a call from
 * other code both go through vellbutton_click, so clients cannot tell them apart and the button
 * keeps no pressed state. vellbutton_initclass must have registered the class before a box can be
 * made.
 */
#include "ui/widgets/vellbutton.h"

#include <cstddef>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/object/classbuild.h"
#include "kiv/attrdict.h"
#include "kiv/jbox.h"
#include "kiv/jcolorattr.h"
#include "kiv/jgraphics.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/registry.h"
#include "patcher/attrdecl.h"

struct t_vellbutton {
    t_jbox box;
    t_symbol *hint;
    t_jrgba activebgcolor;
};

namespace {

t_kivclass *s_class = nullptr;

void vellbutton_paint(t_vellbutton *x, t_object *view)
{
    t_rect r = {};
    jbox_get_rect_for_view(&x->box.ob, view, &r);
    t_jgraphics *g = static_cast<t_jgraphics *>(patcherview_get_jgraphics(view));
    if (!g || r.width <= 0 || r.height <= 0)
        return;
    // The ellipse touches all four sides of the box, so it is a circle only in a square box; 40 by
    // 20 gives a flat oval.
    jgraphics_ellipse(g, 0, 0, r.width, r.height);
    jgraphics_set_source_jrgba(g, &x->activebgcolor);
    jgraphics_fill(g);
}

t_atom_long vellbutton_mousedown(t_vellbutton *x, t_object *, t_pt, t_atom_long)
{
    vellbutton_click(&x->box.ob);
    return 1;
}

void *vellbutton_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    if (!d || !s_class)
        return nullptr;
    auto *x = static_cast<t_vellbutton *>(object_alloc(s_class));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, 0x2, ac, av) != KIV_ERR_NONE) {
        object_free(x);
        return nullptr;
    }
    x->box.object = &x->box.ob;
    x->hint = KIV_SYM("");
    x->activebgcolor = {0.62, 0.66, 0.74, 1};
    // Read after the defaults above, so the dictionary's hint and colour win over them.
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void vellbutton_free(t_vellbutton *x) { jbox_free(&x->box); }

}  // namespace

void vellbutton_initclass()
{
    if (s_class)
        return;
    auto b = classbuild<t_vellbutton>::make<vellbutton_new, vellbutton_free>("vell.button");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x2);
    b.addmethod<vellbutton_paint, A_CANT>("paint");
    b.addmethod<vellbutton_mousedown, A_CANT>("mousedown");
#define OFF(m) static_cast<long>(offsetof(t_vellbutton, m))
    // "hint" is saved but does not ask for a repaint, since the paint method does not draw it.
    const attrdecl rows[] = {
        {"hint", "symbol", ATTRDECL_RW, OFF(hint), 0, nullptr, nullptr, "save"},
        {"activebgcolor", "float64", ATTRDECL_RW, OFF(activebgcolor), 4, nullptr, nullptr, "save|paint|style rgba"},
    };
#undef OFF
    for (const attrdecl &row : rows)
        attrdecl_add(c, row);
    // vellbutton_new refuses to make boxes while s_class is null, so a failed registration leaves
    // the class unusable rather than half set up.
    if (b.registerclass("box") == KIV_ERR_NONE)
        s_class = c;
}

void vellbutton_click(t_object *button)
{
    // Clients are notified directly within this call, so it must be made on the main thread. A
    // null button is ignored.
    KIV_ASSERT_MAIN_THREAD();
    if (button)
        object_notify(button, KIV_SYM("modified"), nullptr);
}
