// Stand-ins for what later parts of the program build: each does what a
// patcher needs while that part is missing, and names its owner. A later
// part replaces the body (or installs its function through the setter
// below) when it lands.
#include "kernel/base/kiv_assert.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/dictionary.h"
#include "kiv/jbox.h"
#include "kiv/jpatchline.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/registry.h"
#include "kiv/symbol.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"
#include "plugins/classhooks.h"

namespace {

// The objects layer's pvar functions, installed at its start-up (main
// thread); none until then.
struct PvarHooks {
    long (*connect)(t_object *, t_symbol *) = nullptr;
    long (*disconnect)(t_object *, t_symbol *) = nullptr;
};

PvarHooks s_pvarhooks;

void each_pvar(t_jpatcher *p, long (*fn)(t_object *, t_symbol *), t_symbol *name)
{
    if (fn)
        patcher_each<t_object>(p->pvars, [fn, name](t_object *pvar) { fn(pvar, name); });
}

}  // namespace

extern "C" void jpatcher_set_pvar_hooks(long (*connect)(t_object *, t_symbol *),
                                        long (*disconnect)(t_object *, t_symbol *)) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    s_pvarhooks.connect = connect;
    s_pvarhooks.disconnect = disconnect;
}

extern "C" void jpatcher_varname_set(t_object *x, t_symbol *name) noexcept
{
    if (!jpatcher_is(x))
        return;
    each_pvar(jpatcher_of(x), s_pvarhooks.connect, name);
    object_notify(x, psyms().varname_set, name);
}

extern "C" void jpatcher_varname_unset(t_object *x, t_symbol *name) noexcept
{
    if (jpatcher_is(x))
        each_pvar(jpatcher_of(x), s_pvarhooks.disconnect, name);
}

// Plug-in layer: the hooks other parts register by class name.
void patcher_run_class_registration(t_kivclass *c, const char *name) { run_class_registration_with_name(c, name); }

// Views and windows: no view can be made yet.
void jpatcher_vis_imp(t_jpatcher *) {}

// Documents layer: load, close and free bangs; no load bang is held back
// yet, so nothing needs sending at the end of a hold.
void loadbang_queueobject(t_jpatcher *) {}
void loadbang_deleteobject(t_jpatcher *) {}
void jpatcher_freebang(t_jpatcher *) {}
void patcher_loadbang_suspend() {}
void patcher_loadbang_resume() {}

namespace {

// Each element of the named array is sent to the patcher as the message.
void send_each(t_jpatcher *p, t_dictionary *d, const char *key, t_symbol *msg)
{
    t_object *array = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatomarray(d, gensym(key), &array) != 0 || !array ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i) {
        t_atom rv;
        atom_setobj(&rv, nullptr);
        if (atomisdictionary(av + i))
            object_method_typed(p, msg, 1, av + i, &rv);
    }
}

// An array of {key: record} dictionaries, each written by "appendtodictionary".
template <typename Each>
void append_array(t_dictionary *d, const char *key, const char *element, Each each)
{
    t_atomarray *array = atomarray_new(0, nullptr);
    if (!array)
        return;
    atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
    each([&](t_object *x) {
        t_dictionary *record = dictionary_new();
        t_dictionary *wrapper = dictionary_new();
        if (!record || !wrapper) {
            patcher_release(record);
            patcher_release(wrapper);
            return;
        }
        object_method(x, gensym("appendtodictionary"), record);
        dictionary_appenddictionary(wrapper, gensym(element), reinterpret_cast<t_object *>(record));
        t_atom a;
        atom_setobj(&a, wrapper);
        if (atomarray_appendatom(array, &a) != 0)
            object_free(wrapper);
    });
    if (dictionary_appendatomarray(d, gensym(key), reinterpret_cast<t_object *>(array)) != 0)
        object_free(array);
}

}  // namespace

// Documents layer: the paste of a patcher dictionary. Until it lands, the
// boxes are made from their records in order and then the cords: enough
// for a box put in another's place, whose id is free again and whose cords
// name it by that id.
t_kiv_err patcher_pastefromdictionary(t_jpatcher *p, t_dictionary *d)
{
    t_object *inner = nullptr;
    if (d && dictionary_getdictionary(d, gensym("patcher"), &inner) == 0 && inner)
        d = reinterpret_cast<t_dictionary *>(inner);
    if (!p || !d)
        return KIV_ERR_GENERIC;
    send_each(p, d, "boxes", gensym("newobject"));
    send_each(p, d, "lines", gensym("newpatchline"));
    return KIV_ERR_NONE;
}

// Documents layer: the patcher dictionary. Until its writer lands, a
// patcher writes its class name space, its boxes (front to back) and its
// cords, which is what a subpatcher's box needs to keep its contents.
t_kiv_err patcher_appendtodictionary(t_jpatcher *p, t_dictionary *d)
{
    if (!p || !d)
        return KIV_ERR_GENERIC;
    t_dictionary *record = dictionary_new();
    if (!record)
        return KIV_ERR_OUT_OF_MEM;
    dictionary_appendlong(record, gensym("fileversion"), 1);
    dictionary_appendsym(record, gensym("classnamespace"), p->classnamespace);
    long boxes = static_cast<long>(linklist_getsize(p->boxlist));
    append_array(record, "boxes", "box", [p, boxes](auto add) {
        for (long i = boxes - 1; i >= 0; --i)
            if (auto *box = static_cast<t_object *>(linklist_getindex(p->boxlist, i)))
                add(box);
    });
    append_array(record, "lines", "patchline", [p](auto add) { patcher_each<t_object>(p->linelist, add); });
    if (dictionary_appenddictionary(d, gensym("patcher"), reinterpret_cast<t_object *>(record)) != 0) {
        object_free(record);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

// Parameter layer: snapshot lists of top patchers.
void jpatcher_init_snapshotlist(t_jpatcher *, t_dictionary *) {}
void jpatcher_free_snapshotlist(t_jpatcher *) {}

// Application shell: no preference is answered by name yet.
t_atom_long patcher_preference_long(const char *) { return 0; }

// Styles layer: the old font table and style inheritance of box fonts, the
// import font scale, the object defaults.
t_symbol *patcher_oldfontname(long) { return nullptr; }
void jbox_style_markset(t_jbox *, t_symbol *) {}
double patcher_oldfontsize(long code) { return static_cast<double>(code); }
void patcher_register_defaultname(t_kivclass *, t_symbol *) {}

// Localisation: no clue file is read.
const char *patcher_clue(const char *, const char *) { return nullptr; }

// Patcher editing: no typed-text history, recent list or file database.
void patcher_object_typed(t_jpatcher *, t_symbol *, const char *) {}

// Scripting and old-format objects: no thispatcher forwards messages yet.
void patcher_thispatcher_sendpath(t_jpatcher *, t_symbol *) {}
