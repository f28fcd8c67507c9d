// An export patcher (class "quoppatcher") as the toolbar's export items see
// it: its compile status and description, a click asking for the status,
// and the remote targets it offers to sync to ("remotemenu", a new list of
// dictionaries with "id" and "label"), the synced one
// ("synced_remote_index", its "remotetarget" attribute) and the ones
// chosen ("quopremote": index and id, in order).
#ifndef KIV_TESTS_UI_TOOLBARS_QUOPDOUBLE_H
#define KIV_TESTS_UI_TOOLBARS_QUOPDOUBLE_H

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/linklist.h"
#include "kiv/object.h"
#include "kiv/registry.h"

namespace kivtest {

struct Quop {
    t_object ob;
    t_atom_long status;
    t_symbol *desc;
    t_atom_long error;
    long clicks;
    t_atom_long remotetarget;  // the synced target's index, negative for none
    // The targets: (id, label), an empty text leaving the key out.
    std::vector<std::pair<std::string, std::string>> *targets;
    std::vector<std::pair<long, std::string>> *chosen;
    long menus;  // the lists made
};

inline void quop_quopstatus(Quop *x) { ++x->clicks; }

inline void quop_remotemenu(Quop *x, t_linklist **out)
{
    if (!out)
        return;
    ++x->menus;
    *out = linklist_new();
    for (const auto &[id, label] : *x->targets) {
        t_dictionary *d = dictionary_new();
        if (!id.empty())
            dictionary_appendsym(d, gensym("id"), gensym(id.c_str()));
        if (!label.empty())
            dictionary_appendsym(d, gensym("label"), gensym(label.c_str()));
        linklist_append(*out, d);
    }
}

inline void quop_synced(Quop *x, t_atom *out)
{
    if (out)
        atom_setlong(out, x->remotetarget);
}

inline void quop_quopremote(Quop *x, t_symbol *, long ac, t_atom *av)
{
    x->chosen->push_back({ac > 0 ? static_cast<long>(atom_getlong(av)) : -100,
                          ac > 1 && atom_getsym(av + 1) ? atom_getsym(av + 1)->s_name : "?"});
}

inline void quop_free(Quop *x)
{
    delete x->targets;
    delete x->chosen;
}

inline Quop *quop_new(std::vector<std::pair<std::string, std::string>> targets = {}, long synced = -1)
{
    static t_kivclass *made = [] {
        auto b = classbuild<Quop>::make<nullptr, quop_free>("quoppatcher");
        t_kivclass *c = b.klass();
        class_addattr(c, attr_offset_new("compilestatus", gensym("long"), 0, nullptr, nullptr, offsetof(Quop, status)));
        class_addattr(c, attr_offset_new("statusdesc", gensym("symbol"), 0, nullptr, nullptr, offsetof(Quop, desc)));
        class_addattr(c, attr_offset_new("error", gensym("long"), 0, nullptr, nullptr, offsetof(Quop, error)));
        class_addattr(c, attr_offset_new("remotetarget", gensym("long"), 0, nullptr, nullptr,
                                         offsetof(Quop, remotetarget)));
        b.addmethod<quop_quopstatus>("quopstatus");
        b.addmethod<quop_remotemenu, A_CANT>("remotemenu");
        b.addmethod<quop_synced, A_CANT>("synced_remote_index");
        b.addmethod<quop_quopremote, A_GIMME>("quopremote");
        b.registerclass("nobox");
        return c;
    }();
    auto *x = static_cast<Quop *>(object_alloc(made));
    x->status = 0;
    x->desc = gensym("");
    x->error = 0;
    x->clicks = 0;
    x->remotetarget = synced;
    x->targets = new std::vector<std::pair<std::string, std::string>>(std::move(targets));
    x->chosen = new std::vector<std::pair<long, std::string>>;
    x->menus = 0;
    object_register(gensym("nobox"), symbol_unique(), x);
    return x;
}

}  // namespace kivtest

#endif
