// What the subpatcher inlet and outlet boxes share: the box that holds
// their patcher, freeing the inlet or outlet they put on it, saving,
// assistance, revealing the parent, the old format's pending comment, and
// the attributes of both classes.
#include <cstdio>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomtext.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/dictionary.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/boxdrawing.h"
#include "patcher/jinout_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Box flags: no border, the inlets drawn last, growing in height only.
constexpr long kInOutBoxFlags = 38;

struct PendingComment {
    // The comment of an old-format "comlet" line, waiting for the next
    // inlet's or outlet's "stdargs" (main thread: documents load there).
    // Kept private rather than bound to a global name, so that no message
    // can reach it.
    std::vector<t_atom> atoms;
    bool pending = false;
};

PendingComment s_pending;

// The inlet and outlet classes, so that the drawing's call answers their
// boxes only (main thread, at class set-up).
struct InOutClasses {
    t_kivclass *klass[2] = {nullptr, nullptr};
};

InOutClasses s_inout;

bool is_inout(t_object *box)
{
    t_kivclass *c = box && !object_isnogood(box) ? object_class(box) : nullptr;
    return c && (c == s_inout.klass[0] || c == s_inout.klass[1]);
}

// The pending comment as one symbol, used up; null when none waits.
t_symbol *take_pending()
{
    if (!s_pending.pending)
        return nullptr;
    t_symbol *comment = psyms().empty;
    long size = 0;
    char *text = nullptr;
    if (!s_pending.atoms.empty() &&
        atom_gettext(static_cast<long>(s_pending.atoms.size()), s_pending.atoms.data(), &size, &text, 0) == 0 && text)
        comment = gensym(text);
    sysmem_freeptr(text);
    s_pending.atoms.clear();
    s_pending.pending = false;
    return comment;
}

t_kiv_err comment_get(t_jinout *x, t_object *, long *ac, t_atom **av)
{
    if (!ac || !av)
        return KIV_ERR_GENERIC;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != KIV_ERR_NONE)
        return KIV_ERR_OUT_OF_MEM;
    atom_setsym(*av, x->comment ? x->comment : psyms().empty);
    return KIV_ERR_NONE;
}

t_kiv_err comment_set(t_jinout *x, t_object *, long ac, t_atom *av)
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

// Whether the holding box shows the inlets and outlets of its patcher's
// boxes (its obex has no "##noimbedinoutlets##"); then it gains this one.
void join(t_jinout *x, t_jbox *holder)
{
    t_object *flag = nullptr;
    if (holder && x->io &&
        object_obex_lookup(jbox_obj(holder), gensym("##noimbedinoutlets##"), &flag) != KIV_ERR_NONE)
        x->kind->join(holder, x->io);
}

t_atom_long index_of(t_jinout *x)
{
    t_jbox *b = jinout_holding_box(x);
    x->index = b ? x->kind->indexof(b, x->io) : 0;
    return x->index;
}

void jinout_imbed(t_jinout *x, t_object *box)
{
    if (box && !object_isnogood(box) && class_is_ui(object_class(box)))
        join(x, jbox_of(box));
}

t_atom_long jinout_getindex(t_jinout *x) { return index_of(x); }

}  // namespace

t_atom_long jinout_paintindex(t_object *box)
{
    if (!is_inout(box))
        return 0;
    auto *x = reinterpret_cast<t_jinout *>(box);
    const t_atom_long before = x->index;
    if (index_of(x) != before)
        jbox_redrawpeers(&x->box);
    return x->index;
}

namespace {

void jinout_jsave(t_jinout *x, t_dictionary *d)
{
    index_of(x);
    if (!d)
        return;
    dictionary_appendstring(d, gensym("comment"), x->comment ? x->comment->s_name : "");
    dictionary_appendlong(d, gensym("index"), x->index);
}

void jinout_assist(t_jinout *x, void *, long, long, char *text)
{
    if (x->comment && x->comment->s_name[0])
        std::snprintf(text, 500, "\"%s\"", x->comment->s_name);
    else
        std::snprintf(text, 500, "%s", str_tr(x->kind->assist));
}

// Reveals the holding box in its patcher.
void jinout_dblclick(t_jinout *x)
{
    t_jbox *b = jinout_holding_box(x);
    if (!b)
        return;
    t_object *parent = jbox_get_patcher(jbox_obj(b));
    if (parent)
        object_method(parent, gensym("front"));
}

// Old-format creation atoms x, y, size become the box's rectangle; a
// pending comment goes with them (and is used up even without a record).
t_kiv_err jinout_stdargs(void *dv, t_symbol *, long ac, t_atom *av)
{
    t_symbol *comment = take_pending();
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

}  // namespace

// The old-format creator of a pending comment: makes no object.
void *comlet_new(t_symbol *, long ac, t_atom *av)
{
    s_pending.atoms.assign(av, av + (av && ac > 0 ? ac : 0));
    s_pending.pending = true;
    return nullptr;
}

t_jinout *jinout_new(t_kivclass *c, const jinout_kind *kind, long ac, t_atom *av)
{
    if (!c || !object_dictionaryarg(ac, av))
        return nullptr;
    auto *x = static_cast<t_jinout *>(object_alloc(c));
    if (!x)
        return nullptr;
    x->kind = kind;
    if (jbox_new(&x->box, kInOutBoxFlags, ac, av) != 0) {
        object_free(x);
        return nullptr;
    }
    x->box.object = jbox_obj(&x->box);
    x->patcher = x->box.patcher;
    x->comment = psyms().empty;
    x->index = 0;
    x->tricolor[0] = 0.2, x->tricolor[1] = 0.2, x->tricolor[2] = 0.2, x->tricolor[3] = 1.0;
    return x;
}

t_jbox *jinout_holding_box(t_jinout *x)
{
    t_object *box = x->patcher && !object_isnogood(x->patcher) ? jpatcher_get_box(x->patcher) : nullptr;
    if (!box || object_isnogood(box) || !class_is_ui(object_class(box)))
        return nullptr;
    return jbox_of(box);
}

void jinout_free(t_jinout *x)
{
    t_jbox *b = jinout_holding_box(x);
    t_object *parent = b ? jbox_get_patcher(jbox_obj(b)) : nullptr;
    if (x->io) {
        if (parent && !object_isnogood(parent))
            object_method(parent, gensym("freelinesconnectedto"), jbox_obj(b), reinterpret_cast<void *>(1), x->io);
        else
            object_free(x->io);
        x->io = nullptr;
    }
    // The others' numbers may have changed.
    jbox_redrawpeers(&x->box);
    jbox_free(&x->box);
}

void jinout_ready(t_jinout *x, long ac, t_atom *av)
{
    join(x, jinout_holding_box(x));
    attr_dictionary_process(x, object_dictionaryarg(ac, av));
    jbox_ready(&x->box);
}

void jinout_initclass(t_kivclass *c, const char *ioattr)
{
    classbuild<t_jinout> b(c);
    b.setflags(KIV_CLASS_FLAG_NEWDICTIONARY);
    s_inout.klass[s_inout.klass[0] && s_inout.klass[0] != c ? 1 : 0] = c;
    jbox_initclass(c, 0x80000);
    // The inlet (outlet) on the patcher: internal, neither shown nor
    // settable.
    class_addattr(c, attr_offset_new(ioattr, gensym("object"), 0x302, nullptr, nullptr, offsetof(t_jinout, io)));
    b.addmethod<jinout_jsave, A_CANT>("jsave");
    b.addmethod<jinout_imbed, A_CANT>("imbed");
    b.addmethod<jinout_dblclick, A_CANT>("mousedoubleclick");
    b.addmethod<jinout_dblclick, A_CANT>("dblclick");
    b.addmethod<jinout_assist, A_CANT>("assist");
    b.addmethod<jinout_stdargs, A_CANT>("stdargs");
    b.addmethod<jinout_getindex, A_CANT>("getindex");
    class_addattr(c, attr_offset_new("comment", gensym("symbol"), 0, classbuild<t_jinout>::getter<comment_get>(),
                                     classbuild<t_jinout>::setter<comment_set>(), 0));
    class_attr_addattr_parse(c, "comment", "style", gensym("symbol"), 0, "text_onesymbol");
    class_attr_addattr_format(c, "comment", "label", gensym("symbol"), 0, "s", gensym_tr("Comment"));
    class_attr_addattr_format(c, "comment", "category", gensym("symbol"), 0, "s", gensym_tr("Behavior"));
    class_attr_addattr_parse(c, "comment", "selfsave", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "comment", "basic", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "comment", "introduced", gensym("symbol"), 0, "7.0.0");
    class_attr_addattr_parse(c, "patching_rect", "default", gensym("float64"), 0, "0. 0. 30. 30.");
    class_addattr(c, attr_offset_array_new("tricolor", gensym("float64"), 4, 0, nullptr, nullptr, 0,
                                           offsetof(t_jinout, tricolor)));
    class_attr_addattr_parse(c, "tricolor", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "tricolor", "style", gensym("symbol"), 0, "rgba");
    class_attr_addattr_format(c, "tricolor", "label", gensym("symbol"), 0, "s", gensym_tr("Triangle Color"));
    class_attr_addattr_parse(c, "tricolor", "introduced", gensym("symbol"), 0, "7.0.0");
}
