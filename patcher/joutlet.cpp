// The subpatcher outlet box ("outlet"): placing one in a patcher makes an
// outlet on the patcher object itself, so that the box holding the patcher
// gains an outlet; what reaches the box's one inlet leaves by that outlet.
// What it shares with the inlet box is in jinout.cpp.
#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kiv/attr.h"
#include "kiv/inlet.h"
#include "kiv/jboxgeom.h"
#include "kiv/object.h"
#include "kiv/outlet.h"
#include "kiv/symbol.h"
#include "patcher/jinout_internal.h"
#include "patcher/jpatcher_internal.h"

namespace {

struct t_joutlet {
    t_jinout io;  // io: the outlet on the patcher
};

struct JoutletState {
    t_kivclass *klass = nullptr;
};

JoutletState s_joutlet;

// The class, built first if need be (it is built on first use).
t_kivclass *joutlet_class()
{
    patcher_classes_ensure();
    return s_joutlet.klass;
}

const jinout_kind kOutletKind = {jbox_outlet, jbox_getoutletindex, "Sends Messages Out Patcher's Outlet"};

void *joutlet_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = reinterpret_cast<t_joutlet *>(jinout_new(joutlet_class(), &kOutletKind, ac, av));
    if (!x)
        return nullptr;
    // The box's one inlet passes everything to the patcher's new outlet;
    // chained, so the outlet knows where its messages come from.
    x->io.io = x->io.patcher ? outlet_new(x->io.patcher, nullptr) : nullptr;
    if (x->io.io) {
        if (auto *in = static_cast<t_inlet *>(inlet4(jbox_obj(&x->io.box), x->io.io, nullptr, nullptr)))
            inlet_chain(in);
    }
    jinout_ready(&x->io, ac, av);
    return x;
}

void joutlet_free(t_joutlet *x) { jinout_free(&x->io); }

}  // namespace

void joutlet_initclass()
{
    if (s_joutlet.klass)
        return;
    auto b = classbuild<t_joutlet>::make<joutlet_new, joutlet_free>("outlet");
    t_kivclass *c = b.klass();
    if (!c)
        return;
    jinout_initclass(c, "outlet");
    if (b.registerclass("box") == 0)
        s_joutlet.klass = c;
}
