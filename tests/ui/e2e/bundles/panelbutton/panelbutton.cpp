// Stand-ins for the buttons of the lesson's description panels in the
// program: "textbutton" (the completion panel's Save, Close and Replay)
// and "closebutton" (a step panel's close), one source built as two
// bundles, PANELBUTTON_CLASS naming the class. A press tells the box's
// listeners "mousedown", as the panel asks of its buttons, and posts
// "<class>: <text> pressed". Every 100 ms each button tells where it
// stands on the screen ("textbutton Save at X Y", "closebutton at X Y")
// for the test to aim the real pointer at.
#include <cstdio>

#include "kiv/kiv.h"
#include "tests/ui/e2e/bundles/common/shownat.h"

#define PANELBUTTON_EXPORT extern "C" __attribute__((visibility("default")))
#define PANELBUTTON_METHOD(f) ((method)(void (*)(void))(f))

namespace {

struct t_panelbutton {
    t_jbox box;
    t_symbol *text;
    t_symbol *fontname;
    double fontsize;
    t_clock *clock;
    t_qelem *qelem;
    char shown[64];
};

t_kivclass *s_class;

const char *text_of(t_panelbutton *x) { return x->text ? x->text->s_name : ""; }

void panelbutton_look(t_panelbutton *x)
{
    char what[160];
    if (x->text && x->text->s_name[0])
        std::snprintf(what, sizeof what, "%s %s", PANELBUTTON_CLASS, text_of(x));
    else
        std::snprintf(what, sizeof what, "%s", PANELBUTTON_CLASS);
    shownat_tell((t_object *)x, what, x->shown);
}

void panelbutton_tick(t_panelbutton *x)
{
    qelem_set(x->qelem);
    clock_delay(x->clock, 100);
}

void panelbutton_paint(t_panelbutton *x, t_object *view)
{
    t_jgraphics *g = (t_jgraphics *)patcherview_get_jgraphics(view);
    t_rect r;
    if (!g || jbox_get_rect_for_view((t_object *)x, view, &r) != 0)
        return;
    jgraphics_set_source_rgba(g, 0.85, 0.85, 0.85, 1);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0, 0, 0, 1);
    jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_set_font_size(g, 12);
    jgraphics_move_to(g, 6, r.height - 8);
    jgraphics_show_text(g, text_of(x));
}

void panelbutton_mousedown(t_panelbutton *x, t_object *, t_pt, long)
{
    post("%s: %s pressed", PANELBUTTON_CLASS, text_of(x));
    object_notify(x, gensym("mousedown"), nullptr);
}

void *panelbutton_new(t_symbol *, long ac, t_atom *av)
{
    // Made by its patcher with (patcher, box dictionary).
    t_dictionary *d = ac > 1 && atomisdictionary(av + 1) ? (t_dictionary *)atom_getobj(av + 1) : nullptr;
    if (!d)
        return nullptr;
    auto *x = (t_panelbutton *)object_alloc(s_class);
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, JBOX_FLAG_NOBORDER, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = (t_object *)x;
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    x->qelem = qelem_new(x, PANELBUTTON_METHOD(panelbutton_look));
    x->clock = clock_new(x, PANELBUTTON_METHOD(panelbutton_tick));
    if (x->clock)
        clock_delay(x->clock, 100);
    return x;
}

void panelbutton_free(t_panelbutton *x)
{
    if (x->clock)
        object_free(x->clock);
    if (x->qelem)
        qelem_free(x->qelem);
    jbox_free(&x->box);
}

}  // namespace

PANELBUTTON_EXPORT void ext_main(void *)
{
    t_kivclass *c = class_new(PANELBUTTON_CLASS, PANELBUTTON_METHOD(panelbutton_new),
                              PANELBUTTON_METHOD(panelbutton_free), sizeof(t_panelbutton), nullptr, A_GIMME, 0);
    jbox_initclass(c, JBOX_FLAG_NOBORDER);
    class_addmethod(c, PANELBUTTON_METHOD(panelbutton_paint), "paint", A_CANT, 0);
    class_addmethod(c, PANELBUTTON_METHOD(panelbutton_mousedown), "mousedown", A_CANT, 0);
    class_addattr(c, attr_offset_new("text", gensym("symbol"), 0, nullptr, nullptr, offsetof(t_panelbutton, text)));
    class_addattr(c, attr_offset_new("fontname", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_panelbutton, fontname)));
    class_addattr(c, attr_offset_new("fontsize", gensym("float64"), 0, nullptr, nullptr,
                                     offsetof(t_panelbutton, fontsize)));
    class_register(gensym("box"), c);
    s_class = c;
}
