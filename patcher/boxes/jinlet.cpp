// The subpatcher inlet box ("inlet"): placing one in a patcher makes an
// inlet on the patcher object itself, so that the box holding the patcher
// gains an inlet; what arrives there leaves by the box's outlet. What it
// shares with the outlet box is in jinout.cpp.
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/inlet.h"
#include "kiv/jboxgeom.h"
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

const jinout_kind kInletKind = {jbox_inlet, jbox_getinletindex, "Outputs Incoming Messages to Patcher"};

void *jinlet_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = reinterpret_cast<t_jinlet *>(jinout_new(jinlet_class(), &kInletKind, ac, av));
    if (!x)
        return nullptr;
    void *out = outlet_new(jbox_obj(&x->io.box), nullptr);
    auto *in = x->io.patcher ? static_cast<t_inlet *>(inlet4(x->io.patcher, out, nullptr, nullptr)) : nullptr;
    x->io.io = in;
    if (in)
        inlet_chain(in);
    jinout_ready(&x->io, ac, av);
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
    jinout_initclass(c, "inlet");
    class_addattr(c, attr_offset_new("cool", gensym("char"), 0, nullptr, nullptr, offsetof(t_jinlet, cool)));
    class_attr_addattr_parse(c, "cool", "style", gensym("symbol"), 0, "onoff");
    class_attr_addattr_format(c, "cool", "label", gensym("symbol"), 0, "s", gensym_tr("Show as Cold"));
    class_attr_addattr_parse(c, "cool", "save", gensym("long"), 0, "1");
    class_attr_addattr_parse(c, "cool", "default", gensym("char"), 0, "0");
    class_attr_addattr_parse(c, "cool", "introduced", gensym("symbol"), 0, "8.0.2");
    if (b.registerclass("box") == 0)
        s_jinlet.klass = c;
}
