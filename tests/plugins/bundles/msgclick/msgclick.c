/* The least clickable message, built on the exported interface alone:
 *   msgclick  a user-interface box with one outlet that shows its saved
 *             attribute "message" (one symbol, such as "expand a::b 0")
 *             on a light grey ground. A press in a locked patcher parses
 *             the text and sends it out: a leading word as the message's
 *             selector with the rest as its arguments, a leading number as
 *             a list. It stands in for the message box, which Kiv has not
 *             got yet, so that a test can send a box any message by a
 *             real click. Its attribute "hintdelay" (milliseconds,
 *             read from the document, not written back) is what it
 *             answers when asked how long its hint waits; 0, the
 *             default, leaves the wait to the tip window. */
#include "../common/testbundle.h"

typedef struct {
    t_jbox box;
    void *outlet;
    t_symbol *message;
    t_atom_long hintdelay;
} t_msgclick;

static t_kivclass *msgclick_class;

static void *msgclick_new(t_symbol *s, long ac, t_atom *av)
{
    (void)s;
    t_msgclick *x = (t_msgclick *)object_alloc(msgclick_class);
    if (!x)
        return NULL;
    if (jbox_new(&x->box, 0, ac, av) != 0) {
        object_free(x);
        return NULL;
    }
    x->box.object = (t_object *)x;
    x->outlet = outlet_new(x, NULL);
    x->message = gensym("");
    if (ac > 1 && atomisdictionary(av + 1))
        attr_dictionary_process(x, (t_dictionary *)atom_getobj(av + 1));
    jbox_ready(&x->box);
    return x;
}

static void msgclick_free(t_msgclick *x) { jbox_free(&x->box); }

static void msgclick_paint(t_msgclick *x, t_object *view)
{
    t_rect r;
    t_jgraphics *g = patcherview_get_jgraphics(view);
    if (!g || jbox_get_rect_for_view((t_object *)x, view, &r) != 0)
        return;
    jgraphics_set_source_rgba(g, 0.86, 0.86, 0.86, 1.0);
    jgraphics_rectangle(g, 0, 0, r.width, r.height);
    jgraphics_fill(g);
    jgraphics_set_source_rgba(g, 0.0, 0.0, 0.0, 1.0);
    jgraphics_select_font_face(g, "Arial", JGRAPHICS_FONT_SLANT_NORMAL, JGRAPHICS_FONT_WEIGHT_NORMAL);
    jgraphics_set_font_size(g, 12);
    jgraphics_move_to(g, 4, r.height - 6);
    jgraphics_show_text(g, x->message ? x->message->s_name : "");
}

static void msgclick_mousedown(t_msgclick *x, t_object *view, t_pt pt, long modifiers)
{
    (void)view;
    (void)pt;
    (void)modifiers;
    long ac = 0;
    t_atom *av = NULL;
    atom_setparse(&ac, &av, x->message ? x->message->s_name : "");
    if (ac > 0 && atom_gettype(av) == A_SYM)
        outlet_anything(x->outlet, atom_getsym(av), (short)(ac - 1), av + 1);
    else if (ac > 0)
        outlet_list(x->outlet, NULL, (short)ac, av);
    sysmem_freeptr(av);
}

static void msgclick_gethintdelay(t_msgclick *x, t_object *box, int32_t *delay)
{
    (void)box;
    if (delay)
        *delay = (int32_t)x->hintdelay;
}

TESTBUNDLE_EXPORT void ext_main(void *bundle)
{
    (void)bundle;
    t_kivclass *c = class_new("msgclick", TESTBUNDLE_METHOD(msgclick_new), TESTBUNDLE_METHOD(msgclick_free),
                              sizeof(t_msgclick), NULL, A_GIMME, 0);
    jbox_initclass(c, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(msgclick_paint), "paint", A_CANT, 0);
    class_addmethod(c, TESTBUNDLE_METHOD(msgclick_mousedown), "mousedown", A_CANT, 0);
    class_addattr(c, attr_offset_new("message", gensym("symbol"), 0, NULL, NULL, offsetof(t_msgclick, message)));
    class_attr_addattr_parse(c, "message", "save", gensym("long"), 0, "1");
    class_addmethod(c, TESTBUNDLE_METHOD(msgclick_gethintdelay), "gethintdelay", A_CANT, 0);
    class_addattr(c, attr_offset_new("hintdelay", gensym("long"), 0, NULL, NULL, offsetof(t_msgclick, hintdelay)));
    class_register(gensym("box"), c);
    msgclick_class = c;
}
