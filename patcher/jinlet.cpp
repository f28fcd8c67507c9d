// The subpatcher inlet box ("inlet"): placing one in a patcher makes an
// inlet on the patcher object itself, so that the box holding the patcher
// gains an inlet; what arrives there leaves by the box's outlet. What it
// shares with the outlet box is in jinout.cpp.
#include <cstdio>

#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/attrdict.h"
#include "kiv/inlet.h"
#include "kiv/jboxgeom.h"
#include "kiv/newargs.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "patcher/jinout_internal.h"
#include "patcher/jpatcher_internal.h"

namespace {

struct t_jinlet {
    t_jinout io;  // io: the inlet on the patcher
    char cool;
};

struct JinletState {
    t_kivclass *klass = nullptr;
};

JinletState s_jinlet;

// The class, built first if need be (it is built on first use).
t_kivclass *jinlet_class()
{
    patcher_classes_ensure();
    return s_jinlet.klass;
}

void register_with(t_jinlet *x, t_jbox *b)
{
    if (b && x->io.io && jinout_imbeds(b))
        jbox_inlet(b, x->io.io);
}

t_atom_long compute_index(t_jinlet *x)
{
    t_jbox *b = jinout_holding_box(&x->io);
    return b ? jbox_getinletindex(b, x->io.io) : 0;
}

void jinlet_imbed(t_jinlet *x, t_object *box)
{
    if (box && !object_isnogood(box) && class_is_ui(object_class(box)))
        register_with(x, jbox_of(box));
}

t_atom_long jinlet_getindex(t_jinlet *x)
{
    x->io.index = compute_index(x);
    return x->io.index;
}

void jinlet_jsave(t_jinlet *x, t_dictionary *d) { jinout_jsave(&x->io, d, compute_index(x)); }

void jinlet_assist(t_jinlet *x, void *, long, long, char *text)
{
    jinout_assist(&x->io, "Outputs Incoming Messages to Patcher", text);
}

void *jinlet_new(t_symbol *, long ac, t_atom *av)
{
    t_dictionary *d = object_dictionaryarg(ac, av);
    t_kivclass *c = jinlet_class();
    if (!d || !c)
        return nullptr;
    auto *x = static_cast<t_jinlet *>(object_alloc(c));
    if (!x || !jinout_new(&x->io, ac, av))
        return nullptr;
    t_object *self = jbox_obj(&x->io.box);
    void *out = outlet_new(self, nullptr);
    auto *in = x->io.patcher ? static_cast<t_inlet *>(inlet4(x->io.patcher, out, nullptr, nullptr)) : nullptr;
    x->io.io = in;
    if (in)
        inlet_chain(in);
    register_with(x, jinout_holding_box(&x->io));
    attr_dictionary_process(x, d);
    jbox_ready(&x->io.box);
    return x;
}

void jinlet_free(t_jinlet *x) { jinout_free(&x->io); }

}  // namespace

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
    b.addmethod<jinlet_assist, A_CANT>("assist");
    b.addmethod<jinlet_getindex, A_CANT>("getindex");
    jinout_addclassattributes(c);
    // The inlet on the patcher: internal, neither shown nor settable.
    class_addattr(c, attr_offset_new("inlet", gensym("object"), 0x302, nullptr, nullptr, offsetof(t_jinlet, io.io)));
    class_addattr(c, attr_offset_new("cool", gensym("char"), 0, nullptr, nullptr, offsetof(t_jinlet, cool)));
    class_attr_addattr_parse(c, "cool", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "cool", "label", gensym("symbol"), 0, "s", gensym_tr("Show as Cold"));
    class_attr_addattr_parse(c, "cool", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "cool", "default", gensym("char"), 0, "0");
    class_attr_addattr_parse(c, "cool", "introduced", gensym("symbol"), 0, "8.0.2");
    if (b.registerclass("box") == 0)
        s_jinlet.klass = c;
}
