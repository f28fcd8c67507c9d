// The subpatcher inlet box ("inlet"): placing one in a patcher makes an
// inlet on the patcher object itself, so that the box holding the patcher
// gains an inlet; what arrives there leaves by the box's outlet. Its
// comment becomes the assistance of that inlet. Old text-format patchers
// keep the comment on a line of its own ("#N comlet ...") before the inlet;
// "stdargs" carries it over.
#include <cstdio>
#include <vector>

#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/inlet.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Box flags: no border, the inlets drawn last, growing in height only.
constexpr long kInletBoxFlags = 38;

struct t_jinlet {
    t_jbox box;
    t_inlet *inlet;      // on the patcher; lives as long as the box
    t_symbol *comment;   // empty when none
    t_object *patcher;   // the patcher the box was made in
    t_atom_long index;   // last known position among the holding box's inlets
    double tricolor[4];
    char cool;
};

struct JinletState {
    t_kivclass *klass = nullptr;
    // The comment of an old-format "comlet" line, waiting for the next
    // inlet's "stdargs" (main thread: documents load there). Kept private
    // rather than bound to a global name, so that no message can reach it.
    std::vector<t_atom> pending;
    bool haspending = false;
};

JinletState s_jinlet;

// The class, built first if need be (it is built on first use).
t_kivclass *jinlet_class()
{
    patcher_classes_ensure();
    return s_jinlet.klass;
}

// The box holding the patcher, when it is a box that holds an object.
t_jbox *holding_box(t_jinlet *x)
{
    t_object *box = x->patcher && !object_isnogood(x->patcher) ? jpatcher_get_box(x->patcher) : nullptr;
    if (!box || object_isnogood(box) || !class_is_ui(object_class(box)))
        return nullptr;
    return jbox_of(box);
}

bool imbeds_inoutlets(t_jbox *b)
{
    t_object *flag = nullptr;
    return object_obex_lookup(jbox_obj(b), gensym("##noimbedinoutlets##"), &flag) != KIV_ERR_NONE;
}

void register_with(t_jinlet *x, t_jbox *b)
{
    if (b && x->inlet && imbeds_inoutlets(b))
        jbox_inlet(b, x->inlet);
}

t_atom_long compute_index(t_jinlet *x)
{
    t_jbox *b = holding_box(x);
    return b ? jbox_getinletindex(b, x->inlet) : 0;
}

void jinlet_imbed(t_jinlet *x, t_object *box)
{
    if (box && !object_isnogood(box) && class_is_ui(object_class(box)))
        register_with(x, jbox_of(box));
}

t_atom_long jinlet_getindex(t_jinlet *x)
{
    x->index = compute_index(x);
    return x->index;
}

void jinlet_jsave(t_jinlet *x, t_dictionary *d)
{
    x->index = compute_index(x);
    if (!d)
        return;
    dictionary_appendstring(d, gensym("comment"), x->comment ? x->comment->s_name : "");
    dictionary_appendlong(d, gensym("index"), x->index);
}

void jinlet_assist(t_jinlet *x, void *, long, long, char *text)
{
    if (x->comment && x->comment->s_name[0])
        std::snprintf(text, 500, "\"%s\"", x->comment->s_name);
    else
        std::snprintf(text, 512, "%s", str_tr("Outputs Incoming Messages to Patcher"));
}

// Reveals the holding box in its patcher.
void jinlet_dblclick(t_jinlet *x)
{
    t_jbox *b = holding_box(x);
    if (!b)
        return;
    t_object *parent = jbox_get_patcher(jbox_obj(b));
    if (parent)
        object_method(parent, gensym("front"));
}

// Old-format creation atoms x, y, size become the box's rectangle; a
// pending comment goes with them (and is used up even without a record).
t_kiv_err jinlet_stdargs(void *dv, t_symbol *, long ac, t_atom *av)
{
    t_symbol *comment = nullptr;
    if (s_jinlet.haspending) {
        long size = 0;
        char *text = nullptr;
        if (!s_jinlet.pending.empty() &&
            atom_gettext(static_cast<long>(s_jinlet.pending.size()), s_jinlet.pending.data(), &size, &text, 0) == 0 &&
            text)
            comment = gensym(text);
        else
            comment = psyms().empty;
        sysmem_freeptr(text);
        s_jinlet.pending.clear();
        s_jinlet.haspending = false;
    }
    auto *d = static_cast<t_dictionary *>(dv);
    if (!d)
        return KIV_ERR_NONE;
    if (!av)
        ac = 0;
    double x = ac > 0 ? atom_getfloat(av) : 0, y = ac > 1 ? atom_getfloat(av + 1) : 0,
           size = ac > 2 ? atom_getfloat(av + 2) : 0;
    t_atom rect[4];
    atom_setfloat(rect, x);
    atom_setfloat(rect + 1, y);
    atom_setfloat(rect + 2, size);
    atom_setfloat(rect + 3, size);
    dictionary_appendatoms(d, psyms().patching_rect, 4, rect);
    if (comment)
        dictionary_appendstring(d, gensym("comment"), comment->s_name);
    return KIV_ERR_NONE;
}

t_kiv_err comment_get(t_jinlet *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    atom_setsym(*av, x->comment ? x->comment : psyms().empty);
    return KIV_ERR_NONE;
}

t_kiv_err comment_set(t_jinlet *x, t_object *, long ac, t_atom *av)
{
    if (ac > 0 && av) {
        if (atom_gettype(av) == A_SYM) {
            x->comment = atom_getsym(av);
        } else {
            long size = 0;
            char *text = nullptr;
            if (atom_gettext(1, av, &size, &text, 0) == 0 && text)
                x->comment = gensym(text);
            sysmem_freeptr(text);
        }
    } else {
        x->comment = psyms().empty;
    }
    return KIV_ERR_NONE;
}

void *jinlet_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    t_kivclass *c = jinlet_class();
    if (!d || !c)
        return nullptr;
    auto *x = static_cast<t_jinlet *>(object_alloc(c));
    if (!x)
        return nullptr;
    if (jbox_new(&x->box, kInletBoxFlags, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    t_object *self = jbox_obj(&x->box);
    x->box.object = self;
    x->patcher = x->box.patcher;
    x->comment = psyms().empty;
    x->index = 0;
    x->tricolor[0] = 0.2, x->tricolor[1] = 0.2, x->tricolor[2] = 0.2, x->tricolor[3] = 1.0;
    void *out = outlet_new(self, nullptr);
    x->inlet = x->patcher ? static_cast<t_inlet *>(inlet4(x->patcher, out, nullptr, nullptr)) : nullptr;
    if (x->inlet)
        inlet_chain(x->inlet);
    register_with(x, holding_box(x));
    attr_dictionary_process(x, d);
    jbox_ready(&x->box);
    return x;
}

void jinlet_free(t_jinlet *x)
{
    t_jbox *b = holding_box(x);
    t_object *parent = b ? jbox_get_patcher(jbox_obj(b)) : nullptr;
    if (x->inlet) {
        if (parent && !object_isnogood(parent))
            object_method(parent, gensym("freelinesconnectedto"), jbox_obj(b), reinterpret_cast<void *>(1),
                          x->inlet);
        else
            object_free(x->inlet);
        x->inlet = nullptr;
    }
    jbox_free(&x->box);
}

}  // namespace

// The old-format creator of a pending comment: makes no object.
void *comlet_new(t_symbol *, long ac, t_atom *av)
{
    s_jinlet.pending.assign(av, av + (av && ac > 0 ? ac : 0));
    s_jinlet.haspending = true;
    return nullptr;
}

void jinlet_initclass()
{
    if (s_jinlet.klass)
        return;
    auto b = classbuild<t_jinlet>::make<jinlet_new, jinlet_free>("inlet");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    jbox_initclass(c, 0x80000);
    b.addmethod<jinlet_jsave, A_CANT>("jsave");
    b.addmethod<jinlet_imbed, A_CANT>("imbed");
    b.addmethod<jinlet_dblclick, A_CANT>("mousedoubleclick");
    b.addmethod<jinlet_dblclick, A_CANT>("dblclick");
    b.addmethod<jinlet_assist, A_CANT>("assist");
    b.addmethod<jinlet_stdargs, A_CANT>("stdargs");
    b.addmethod<jinlet_getindex, A_CANT>("getindex");
    class_addattr(c, attr_offset_new("comment", gensym("symbol"), 0, classbuild<t_jinlet>::getter<comment_get>(),
                                     classbuild<t_jinlet>::setter<comment_set>(), 0));
    class_attr_addattr_parse(c, "comment", "style", gensym("symbol"), 0, "text_onesymbol");
    class_attr_addattr_format(c, "comment", "label", gensym("symbol"), 0, "s", gensym_tr("Comment"));
    class_attr_addattr_format(c, "comment", "category", gensym("symbol"), 0, "s", gensym_tr("Behavior"));
    class_attr_addattr_parse(c, "comment", "selfsave", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "comment", "basic", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "comment", "introduced", gensym("symbol"), 0, "7.0.0");
    // The inlet on the patcher: internal, neither shown nor settable.
    class_addattr(c, attr_offset_new("inlet", gensym("object"), 0x302, nullptr, nullptr, offsetof(t_jinlet, inlet)));
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 30. 30.");
    class_addattr(c, attr_offset_array_new("tricolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(t_jinlet, tricolor)));
    class_attr_addattr_parse(c, "tricolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "tricolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_format(c, "tricolor", "label", gensym("symbol"), 0, "s", gensym_tr("Triangle Color"));
    class_attr_addattr_parse(c, "tricolor", "introduced", gensym("symbol"), 0, "7.0.0");
    class_addattr(c, attr_offset_new("cool", gensym("char"), 0, nullptr, nullptr, offsetof(t_jinlet, cool)));
    class_attr_addattr_parse(c, "cool", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "cool", "label", gensym("symbol"), 0, "s", gensym_tr("Show as Cold"));
    class_attr_addattr_parse(c, "cool", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "cool", "default", gensym("char"), 0, "0");
    class_attr_addattr_parse(c, "cool", "introduced", gensym("symbol"), 0, "8.0.2");
    if (b.registerclass("box") == 0)
        s_jinlet.klass = c;
}
