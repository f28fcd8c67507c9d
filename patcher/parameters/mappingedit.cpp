// The user's edits of a mapping set, made as undoable steps of the top
// patcher's controller. A mapping learned off the main thread (MIDI on the
// scheduler thread) is stored at once and recorded later on the main
// thread, without being made a second time.
#include <cmath>

#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercontroller.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/qelem.h"
#include "kiv/sysmem.h"
#include "kiv/systhread.h"
#include "patcher/parameters/mapping_set.h"

namespace {

// Turns mapping edits into calls on the patcher's controller, passing each mapping as a dictionary
// snapshot that the caller frees after the call. Edits of several steps run between a wrapper's
// begin and end, so they form one group. Creation is the shared path: learning and renaming both
// reach it, and it alone branches on the thread. Off the main thread it changes the set directly
// and queues the snapshots, which a main-thread function later hands to the controller. Successful
// creations and deletions set the set's update qelem.
t_symbol *S(const char *text) { return gensym(text); }

t_jpatchercontroller *controller_of(t_parameter_map *x)
{
    return reinterpret_cast<t_jpatchercontroller *>(jpatcher_get_controller(x->patcher));
}

// The caller owns the result and must release it with free_dict. It is null when no dictionary
// could be made.
t_dictionary *full_form(const parameter_mapinfo *r)
{
    t_dictionary *d = dictionary_new();
    if (d)
        parameter_mapinfo_todictionary(r, d, true);
    return d;
}

void free_dict(t_dictionary *d)
{
    if (d)
        object_free(d);
}

// Records, on the main thread, the edit the scheduler thread made: the
// replaced mapping's deletion and the new one's creation, neither applied.
void create_deferred_transaction(t_parameter_map *x, t_symbol *, short argc, t_atom *argv)
{
    if (argc < 1)
        return;
    t_jpatchercontroller *c = controller_of(x);
    auto *d = static_cast<t_dictionary *>(atom_getobj(argv));
    t_object *create = nullptr, *remove = nullptr;
    dictionary_getdictionary(d, S("create"), &create);
    dictionary_getdictionary(d, S("delete"), &remove);
    // Only a replacement has both halves and needs grouping. A plain creation is a single step and
    // goes in unwrapped.
    bool wrapped = remove && create;
    if (wrapped)
        jpatchercontroller_wrapper_begin(c, S("mapping_create_wrapper"));
    // The last argument 0 means record only, since the set already holds the change. The
    // main-thread paths pass 1 to have it applied as well.
    if (remove)
        jpatchercontroller_mapping_delete(c, reinterpret_cast<t_dictionary *>(remove), 0);
    t_kiv_err err = create ? jpatchercontroller_mapping_create(c, reinterpret_cast<t_dictionary *>(create), 0) : -1;
    if (wrapped)
        jpatchercontroller_wrapper_end(c, err != 0);
    // This function is the last holder of the dictionary, which the scheduler thread allocated and
    // gave up when it queued the call.
    object_free(d);
}

t_kiv_err docreate_offthread(t_parameter_map *x, const parameter_mapinfo *r, const parameter_mapinfo *old)
{
    t_dictionary *d = dictionary_new();
    if (!d)
        return -1;
    dictionary_appenddictionary(d, S("create"), reinterpret_cast<t_object *>(full_form(r)));
    if (old)
        dictionary_appenddictionary(d, S("delete"), reinterpret_cast<t_object *>(full_form(old)));
    // The old mapping goes first because the new one has the same source type and parameter, the
    // pair that mappings are looked up by.
    if (old)
        parameter_map_dodelete_direct_imp(x, old->srctype, old->dstname, true);
    t_kiv_err err = parameter_map_docreate_direct_imp(x, r, true);
    qelem_set(x->update);
    t_atom arg;
    // The atom carries only the pointer, so the dictionary must stay alive until the deferred call
    // frees it. Don't free it here.
    atom_setobj(&arg, d);
    defer_low_typed<create_deferred_transaction>(x, nullptr, 1, &arg);
    return err;
}

}  // namespace

t_kiv_err parameter_map_docreate(t_object *o, const parameter_mapinfo *r)
{
    t_parameter_map *x = parameter_map_get(o, true);
    if (!x || !r)
        return -1;
    parameter_mapinfo old{};
    // Source type and parameter identify a mapping; the source name does not. If a parameter
    // mapped from 7.ctrl.1.chan.midi learns 8.ctrl.1.chan.midi, the lookup finds the first and the
    // second replaces it. The found record is copied into old, so it can still be read after the
    // deletion.
    bool replacing = parameter_map_lookup(o, r->srctype, r->dstname, &old);
    if (!systhread_ismainthread())
        return docreate_offthread(x, r, replacing ? &old : nullptr);
    t_jpatchercontroller *c = controller_of(x);
    t_dictionary *now = full_form(r);
    t_kiv_err err = -1;
    if (replacing) {
        t_dictionary *before = full_form(&old);
        jpatchercontroller_wrapper_begin(c, S("mapping_create_wrapper"));
        jpatchercontroller_mapping_delete(c, before, 1);
        err = jpatchercontroller_mapping_create(c, now, 1);
        jpatchercontroller_wrapper_end(c, 0);
        free_dict(before);
    } else {
        err = jpatchercontroller_mapping_create(c, now, 1);
    }
    free_dict(now);
    qelem_set(x->update);
    return err;
}

t_kiv_err parameter_map_deletemap_forsource(t_object *o, t_symbol *srctype, t_symbol *dstname)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x)
        return -1;
    parameter_mapinfo r{};
    // A missing mapping gives 255, distinct from the -1 of real failures, and is tested before the
    // source type is verified.
    if (!parameter_map_lookup(o, srctype, dstname, &r))
        return 255;
    if (!parameter_map_global_verify_srctype(srctype))
        return -1;
    t_dictionary *d = full_form(&r);
    if (!d)
        return -1;
    t_kiv_err err = jpatchercontroller_mapping_delete(controller_of(x), d, 1);
    free_dict(d);
    if (err == 0)
        qelem_set(x->update);
    return err;
}

t_kiv_err parameter_map_deletemaps(t_object *o, const parameter_mapinfo *const *list, long count)
{
    t_parameter_map *x = parameter_map_get(o, false);
    if (!x)
        return -1;
    t_jpatchercontroller *c = controller_of(x);
    jpatchercontroller_wrapper_begin(c, S("mapping_delete_wrapper"));
    // A null list means the whole set, and count is then ignored. With a list, null entries and
    // those of an unknown source type are skipped while the rest are still deleted.
    if (list) {
        for (long i = 0; i < count; ++i) {
            if (!list[i] || !parameter_map_global_verify_srctype(list[i]->srctype))
                continue;
            t_dictionary *d = full_form(list[i]);
            jpatchercontroller_mapping_delete(c, d, 1);
            free_dict(d);
        }
    } else {
        t_dictionary *state = dictionary_new();
        dictionary_appenddictionary(state, S("parameter_map"), reinterpret_cast<t_object *>(dictionary_new()));
        jpatchercontroller_mapping_state(c, state);
        free_dict(state);
        // The write lock covers only the clearing and is released at the end of this branch,
        // before the wrapper is closed.
        MapWriteLock guard(x, true);
        parameter_map_clear_imp(x);
    }
    jpatchercontroller_wrapper_end(c, 0);
    qelem_set(x->update);
    return 0;
}

namespace {

// Compares only the settings a user can edit; names, flags and the active state don't count. The
// tolerance is absolute: 0.1 + 0.2 equals 0.3 here (about 5.6e-17 apart), but from 2 upwards
// neighbouring doubles lie further apart than it, so the match must be exact.
bool same_settings(const parameter_mapinfo *a, const parameter_mapinfo *b)
{
    auto near = [](double p, double q) { return std::fabs(p - q) <= 2.220446049250313e-16; };
    return near(a->min, b->min) && near(a->max, b->max) && near(a->scale, b->scale) && a->steps == b->steps &&
           a->relative == b->relative && a->trigger == b->trigger && a->pickup == b->pickup;
}

}  // namespace

t_kiv_err parameter_map_updatemap(t_object *o, const parameter_mapinfo *old, const parameter_mapinfo *now)
{
    t_parameter_map *x = parameter_map_get(o, false);
    // Symbols are unique per text, so comparing pointers compares names. Both records must
    // describe the same mapping; a change of name goes through parameter_map_updatesrcdst.
    if (!x || !old || !now || old->srctype != now->srctype || old->srcname != now->srcname ||
        old->dstname != now->dstname || old->patcher != now->patcher)
        return -1;
    {
        MapReadLock guard(x);
        // Unchanged settings return -1 before the controller is called, so an edit that changes
        // nothing leaves no step. The block ends the read lock before that call.
        if (same_settings(old, now))
            return -1;
    }
    t_dictionary *a = full_form(old);
    t_dictionary *b = full_form(now);
    t_kiv_err err = jpatchercontroller_mapping_update(controller_of(x), a, b);
    free_dict(a);
    free_dict(b);
    return err;
}

namespace {

// The record with the new source or parameter name, or false when the name
// does not make one.
bool renamed(t_parameter_map *x, const parameter_mapinfo *info, t_symbol *name, long which, parameter_mapinfo *out)
{
    *out = *info;
    // Nonzero renames the parameter, zero the source. A source type without a setreadablename
    // method can't be renamed, and that method's answer, not the typed text, becomes the source
    // name.
    if (which) {
        if (!parameter_api_verify_paramname(x->patcher, name))
            return false;
        out->dstname = name;
        return true;
    }
    t_parameter_map_source *source = parameter_map_global_source(info->srctype);
    if (!source || !source->setreadablename)
        return false;
    auto *srcname = static_cast<t_symbol *>(object_method(source->implementation, S("setreadablename"), name));
    if (!srcname)
        return false;
    out->srcname = srcname;
    return true;
}

}  // namespace

t_kiv_err parameter_map_updatesrcdst(t_object *o, const parameter_mapinfo *info, t_symbol *name, long which,
                                     parameter_mapinfo *result)
{
    t_parameter_map *x = parameter_map_get(o, false);
    parameter_mapinfo copy{};
    if (!x || !info || !name || !renamed(x, info, name, which, &copy))
        return -1;
    t_jpatchercontroller *c = controller_of(x);
    t_dictionary *before = full_form(info);
    jpatchercontroller_wrapper_begin(c, S("mapping_update_wrapper"));
    // Deleting first lets a source rename pass through parameter_map_docreate as a plain creation,
    // because the pair it looks up is free again. A new parameter name that is already mapped from
    // this source type still replaces that mapping, in a wrapper nested in this one.
    t_kiv_err err = before ? jpatchercontroller_mapping_delete(c, before, 1) : -1;
    if (err == 0)
        err = parameter_map_docreate(o, &copy);
    jpatchercontroller_wrapper_end(c, err != 0);
    free_dict(before);
    // The caller gets the record as the set now stores it, not the local copy.
    if (err == 0 && result && !parameter_map_lookup(o, copy.srctype, copy.dstname, result))
        err = -1;
    return err;
}

long parameter_map_ismapping(t_object *o, t_symbol **srctype)
{
    t_parameter_map *x = parameter_map_get(o, false);
    bool on = x && x->mappingmode;
    // The out symbol is written even when mapping mode is off or no set exists, as the empty
    // symbol, so callers needn't test for null.
    if (srctype)
        *srctype = on && x->mappingsrctype ? x->mappingsrctype : gensym("");
    return on ? 1 : 0;
}
