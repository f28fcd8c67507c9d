// Crash-recovery records (see workspace.h): the patcher class's messages
// that fill and apply them, and the patcher service's workspace entries.
// Records come from a file after a crash, so every value is read for its
// type, and a value of the wrong type counts as absent.
#include "patcher/editing/workspace.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/hashtab.h"
#include "kiv/jbox.h"
#include "kiv/jboxgeom.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatcherquery.h"
#include "kiv/loader.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/registry.h"
#include "kiv/sysfile.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/documents/templates.h"
#include "patcher/drawinghooks.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "plugins/classhooks.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

struct WorkspaceState {
    const patcher_workspace_hooks *hooks = nullptr;
    // The record being applied, while a rebuild runs: subpatchers made
    // meanwhile take their entries of its "subpatchers".
    t_dictionary *current = nullptr;
};

WorkspaceState s_ws;

const patcher_workspace_hooks &hooks()
{
    static const patcher_workspace_hooks none{};
    return s_ws.hooks ? *s_ws.hooks : none;
}

bool restore_running() { return hooks().inside_restore && hooks().inside_restore() != 0; }

// ---- Reading a record ------------------------------------------------------------------------

// The text of a symbol or string value; null when absent, empty or of
// another type.
const char *text_of(t_dictionary *d, const char *key)
{
    t_atom a;
    if (!d || dictionary_getatom(d, sym(key), &a) != 0)
        return nullptr;
    if (atom_gettype(&a) != A_SYM && atom_gettype(&a) != A_OBJ)
        return nullptr;
    const char *text = nullptr;
    if (dictionary_getstring(d, sym(key), &text) != 0 || !text || !text[0])
        return nullptr;
    return text;
}

bool long_of(t_dictionary *d, const char *key, t_atom_long *out)
{
    t_atom a;
    if (!d || dictionary_getatom(d, sym(key), &a) != 0)
        return false;
    if (atom_gettype(&a) == A_LONG) {
        *out = atom_getlong(&a);
        return true;
    }
    if (atom_gettype(&a) == A_FLOAT && std::isfinite(atom_getfloat(&a))) {
        *out = atom_getlong(&a);
        return true;
    }
    return false;
}

t_dictionary *dict_of(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (!d || !dictionary_hasentry(d, sym(key)) || dictionary_getdictionary(d, sym(key), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

bool is_dictionary(t_object *o) { return o && object_classname(o) == sym("dictionary"); }

// ---- Box paths -------------------------------------------------------------------------------

t_symbol *patcher_boxpath(t_jpatcher *p)
{
    if (p->box)
        return jbox_get_boxpath(jbox_of(p->box));
    t_object *assoc = p->assoc;
    if (!assoc)
        return sym("");
    t_object *box = nullptr;
    object_obex_lookup(assoc, sym("#B"), &box);
    if (!box && object_attr_get(assoc, sym("owner")))
        if (t_object *owner = object_attr_getobj(assoc, sym("owner")))
            object_obex_lookup(owner, sym("#B"), &box);
    if (!box)
        return sym("");
    t_symbol *path = jbox_get_boxpath(jbox_of(box));
    if (zgetfn(assoc, sym("getindex"))) {
        auto index = reinterpret_cast<t_atom_long>(object_method(assoc, sym("getindex"), jpatcher_obj(p)));
        if (index >= 0) {
            char text[2100];
            std::snprintf(text, sizeof text, "%s.%lld", path->s_name, static_cast<long long>(index));
            return sym(text);
        }
    }
    return path;
}

// ---- Filling a record ------------------------------------------------------------------------

bool app_quitting()
{
    t_object *app = sym("kiv")->s_thing;
    return app && object_attr_get(app, sym("quitting")) && object_attr_getlong(app, sym("quitting"));
}

t_object *view_holder(t_object *view)
{
    t_object *holder = nullptr;
    if (zgetfn(view, sym("getholder")))
        object_method(view, sym("getholder"), &holder);
    return holder;
}

// One dictionary per window of the patcher that shows it as its own root.
t_atomarray *views_record(t_jpatcher *p)
{
    if (p->box && zgetfn(p->box, sym("getcontainedview")))
        return nullptr;
    t_atomarray *views = nullptr;
    for (long i = 0; p->viewlist && i < linklist_getsize(p->viewlist); ++i) {
        auto *view = static_cast<t_object *>(linklist_getindex(p->viewlist, i));
        if (!view || !zgetfn(view, sym("rootpatcherview")) ||
            static_cast<t_object *>(object_method(view, sym("rootpatcherview"))) != view)
            continue;
        t_object *holder = view_holder(view);
        if (!holder || object_classname(holder) != sym("jwind"))
            continue;
        t_dictionary *v = dictionary_new();
        if (!v)
            continue;
        double r[4] = {0, 0, 0, 0};
        object_attr_getdouble_array(view, sym("rect"), 4, r);
        t_atom rect[4];
        for (int k = 0; k < 4; ++k)
            atom_setfloat(rect + k, r[k]);
        dictionary_appendlong(v, sym("visible"), object_attr_getlong(view, sym("visible")));
        dictionary_appendatoms(v, sym("rect"), 4, rect);
        dictionary_appendlong(v, sym("presentation"), object_attr_getlong(view, sym("presentation")));
        dictionary_appendlong(v, sym("locked"), object_attr_getlong(view, sym("locked")));
        t_symbol *title = object_attr_getsym(view, sym("title"));
        dictionary_appendsym(v, sym("title"), title ? title : sym(""));
        if (!views)
            views = atomarray_new(0, nullptr);
        if (!views) {
            object_free(v);
            break;
        }
        atomarray_flags(views, ATOMARRAY_FLAG_FREECHILDREN);
        t_atom a;
        atom_setobj(&a, v);
        atomarray_appendatom(views, &a);
    }
    return views;
}

void patcher_record(t_jpatcher *p, t_dictionary *d, bool quitting)
{
    auto *c = reinterpret_cast<t_jpatchercontroller *>(p->controller);
    if (!quitting) {
        if (c && c->logname[0])
            dictionary_appendsym(d, sym("logfilename"), sym(c->logname));
        dictionary_appendlong(d, sym("savedserialnumber"), p->savedserialnumber);
    }
    if (p->editedabstraction)
        dictionary_appendlong(d, sym("allowmod"), 1);
    if (p->title && p->title->s_name[0])
        dictionary_appendsym(d, sym("title"), p->title);
    // "vellowner" would mark a patcher run inside a partner-host device:
    // no device host runs here, so no record is written with it.
    if (t_atomarray *views = views_record(p))
        if (dictionary_appendatomarray(d, sym("views"), reinterpret_cast<t_object *>(views)) != 0)
            object_free(views);
}

struct FillWalk {
    t_jpatcher *top;
    t_dictionary *record;
    t_dictionary *subpatchers;
    bool quitting;
};

long fill_visit(t_object *patcher, void *arg)
{
    auto *w = static_cast<FillWalk *>(arg);
    t_jpatcher *p = jpatcher_if(patcher);
    if (!p || !p->controller)
        return 0;
    if (p == w->top) {
        patcher_record(p, w->record, w->quitting);
        return 0;
    }
    t_symbol *path = patcher_boxpath(p);
    if (!path || !path->s_name[0])
        return 0;
    if (!w->subpatchers) {
        w->subpatchers = dictionary_new();
        if (!w->subpatchers)
            return 0;
    }
    t_dictionary *d = dictionary_new();
    if (!d)
        return 0;
    patcher_record(p, d, w->quitting);
    if (dictionary_appenddictionary(w->subpatchers, path, reinterpret_cast<t_object *>(d)) != 0)
        object_free(d);
    return 0;
}

void getkivworkspacedata(t_jpatcher *p, t_dictionary *record)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!p || !record || !p->viewlist || linklist_getsize(p->viewlist) == 0 || p->assoc)
        return;
    auto *first = static_cast<t_object *>(linklist_getindex(p->viewlist, 0));
    if (first && object_attr_get(first, sym("owner")))
        if (t_object *owner = object_attr_getobj(first, sym("owner")))
            if (zgetfn(owner, sym("allowsavetokivworkspace")) &&
                !object_method(owner, sym("allowsavetokivworkspace")))
                return;
    const bool quitting = app_quitting();
    t_object *patcher = jpatcher_obj(p);
    t_symbol *filepath = jpatcher_get_filepath(patcher);
    if (p->filename && p->filename->s_name[0] && filepath && filepath->s_name[0]) {
        dictionary_appendsym(record, sym("filepath"), filepath);
    } else {
        t_symbol *templ = nullptr;
        if (object_obex_lookupsym(p, sym("##template_file_pathname##"), &templ) == 0 && templ && templ->s_name[0])
            dictionary_appendsym(record, sym("template_file_pathname"), templ);
        if (quitting || !jpatcher_get_dirty(patcher))
            return;
        dictionary_appendsym(record, sym("name"), p->name ? p->name : sym(""));
    }
    if (p->project && object_attr_get(p->project, sym("filepath")))
        if (t_symbol *projectpath = object_attr_getsym(p->project, sym("filepath")); projectpath && projectpath->s_name[0])
            dictionary_appendsym(record, sym("projectfilepath"), projectpath);
    FillWalk w{p, record, nullptr, quitting};
    jpatcher_traverse(patcher, fill_visit, &w, nullptr);
    if (w.subpatchers &&
        dictionary_appenddictionary(record, sym("subpatchers"), reinterpret_cast<t_object *>(w.subpatchers)) != 0)
        object_free(w.subpatchers);
}

// ---- Applying a record -----------------------------------------------------------------------

void delete_log(t_dictionary *d)
{
    const char *name = text_of(d, "logfilename");
    short folder = path_getdefault();
    if (name && folder && workspace_plainname(name) && path_exists(folder, name))
        path_deletefile(name, folder);
}

void cleanup(t_dictionary *record)
{
    delete_log(record);
    t_dictionary *subs = dict_of(record, "subpatchers");
    long n = 0;
    t_symbol **keys = nullptr;
    if (!subs || dictionary_getkeys(subs, &n, &keys) != 0 || !keys)
        return;
    for (long i = 0; i < n; ++i)
        delete_log(dict_of(subs, keys[i]->s_name));
    dictionary_freekeys(subs, n, keys);
}

// A usable window rectangle: four finite numbers, a size above zero.
bool read_rect(t_dictionary *v, double r[4])
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(v, sym("rect"), &ac, &av) != 0 || ac != 4 || !av)
        return false;
    for (int k = 0; k < 4; ++k) {
        if (atom_gettype(av + k) != A_LONG && atom_gettype(av + k) != A_FLOAT)
            return false;
        r[k] = atom_getfloat(av + k);
        if (!std::isfinite(r[k]) || std::fabs(r[k]) > 1e7)
            return false;
    }
    return r[2] > 0 && r[3] > 0;
}

void restore_views(t_jpatcher *p, t_dictionary *record)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!dictionary_hasentry(record, sym("views")) || dictionary_getatoms(record, sym("views"), &ac, &av) != 0)
        return;
    // A copy: making views may not move the record's atoms, but the record
    // is the caller's.
    std::vector<t_object *> views;
    for (long i = 0; i < ac; ++i)
        if (atom_gettype(av + i) == A_OBJ && is_dictionary(static_cast<t_object *>(atom_getobj(av + i))))
            views.push_back(static_cast<t_object *>(atom_getobj(av + i)));
    t_object *patcher = jpatcher_obj(p);
    for (size_t i = 0; i < views.size(); ++i) {
        auto *v = reinterpret_cast<t_dictionary *>(views[i]);
        double r[4];
        const bool placed = read_rect(v, r);
        t_atom_long visible = 1;
        long_of(v, "visible", &visible);
        // The first window not shown yet opens where the patcher's own
        // rectangle says, as a document's window opens where its file
        // says; a window already shown is moved there.
        t_object *view = i == 0 ? jpatcher_get_firstview(patcher) : nullptr;
        if (i == 0 && !view) {
            if (placed) {
                t_rect rect{r[0], r[1], r[2], r[3]};
                jpatcher_set_rect(patcher, &rect);
            }
            if (visible)
                jpatcher_vis_imp(p);
            view = jpatcher_get_firstview(patcher);
        } else {
            if (i > 0)
                jpatcher_newview(p);
            view = i == 0 ? view
                          : static_cast<t_object *>(linklist_getindex(p->viewlist, linklist_getsize(p->viewlist) - 1));
            if (view && placed)
                object_attr_setdouble_array(view, sym("rect"), 4, r);
            if (visible)
                jpatcher_vis_imp(p);
        }
        if (!view)
            continue;
        t_atom_long flag = 0;
        if (long_of(v, "presentation", &flag))
            object_attr_setlong(view, sym("presentation"), flag != 0);
        if (long_of(v, "locked", &flag))
            object_attr_setlong(view, sym("locked"), flag != 0);
    }
}

void apply_patcher_record(t_jpatcher *p, t_dictionary *d)
{
    if (!p || !d)
        return;
    auto *c = reinterpret_cast<t_jpatchercontroller *>(p->controller);
    const char *log = text_of(d, "logfilename");
    short folder = path_getdefault();
    if (c && log && folder && workspace_plainname(log) && std::strlen(log) < sizeof c->logname &&
        path_exists(folder, log)) {
        std::snprintf(c->logname, sizeof c->logname, "%s", log);
        c->logpath = folder;
    }
    t_atom_long serial = 0;
    if (long_of(d, "savedserialnumber", &serial) && serial >= 0)
        p->savedserialnumber = serial;
    t_atom_long allow = 0;
    if (long_of(d, "allowmod", &allow) && allow && zgetfn(jpatcher_obj(p), sym("allowmod")))
        object_method(jpatcher_obj(p), sym("allowmod"));
    restore_views(p, d);
    if (c && c->undomanager) {
        t_object *view = jpatcher_get_firstview(jpatcher_obj(p));
        jpatchercontroller_setpatcherview(c, view);
        undomanager_loadfromlogfile(c->undomanager);
        jpatchercontroller_setpatcherview(c, nullptr);
    }
    jpatcher_updatedirty(jpatcher_obj(p));
    object_notify(jpatcher_obj(p), sym("restorefromworkspace"), nullptr);
}

void mark_untitled(t_symbol *name)
{
    const char *prefix = patcher_untitled_prefix();
    const size_t n = std::strlen(prefix);
    if (!name || std::strncmp(name->s_name, prefix, n) != 0)
        return;
    int number = 0;
    if (std::sscanf(name->s_name + n, "%d", &number) == 1 && number > 0)
        patcher_untitled_inuse(number);
}

void init_patcher(t_object *patcher, t_dictionary *record)
{
    t_jpatcher *p = jpatcher_if(patcher);
    if (!p || object_classname(patcher) != sym("jpatcher"))
        return;
    object_obex_storelong(patcher, sym("##wasrestored##"), 1);
    if (const char *name = text_of(record, "name")) {
        mark_untitled(sym(name));
        object_attr_setsym(patcher, sym("name"), sym(name));
    }
    apply_patcher_record(p, record);
}

long finished_visit(t_object *patcher, void *) { return jpatcher_notifyloadfinished_fun(patcher, nullptr); }

// The path's folder and file name; false when it names no file.
bool resolve(const char *pathname, char *filename, short *folder)
{
    filename[0] = 0;
    return pathname && path_frompathname(pathname, folder, filename) == 0 && filename[0] &&
           path_exists(*folder, filename);
}

t_object *load_recorded(t_dictionary *record)
{
    char filename[KIV_PATH_CHARS];
    short folder = 0;
    const char *filepath = text_of(record, "filepath");
    t_atom_long vell = 0;
    if (long_of(record, "vellowner", &vell) && vell) {
        // A partner-host device must be open to take its edits: no device
        // host runs here, so its record waits in the store for it.
        const char *key = filepath ? filepath : text_of(record, "title");
        if (key && key[0]) {
            post("Edits to KFV device will be recovered when edited (device is at %s)", key);
            if (hooks().adddata)
                if (t_dictionary *copy = dictionary_clone(record))
                    if (hooks().adddata(key, copy) != 0)
                        object_free(copy);
        }
        return nullptr;
    }
    if (filepath) {
        if (!resolve(filepath, filename, &folder))
            return nullptr;
        t_object *p = fileload_unique(filename, folder, 0, 1);
        t_atom_long restored = 0;
        if (p && object_obex_lookuplong(p, sym("##wasrestored##"), &restored) == 0 && restored)
            p = fileload(filename, folder);
        return p;
    }
    if (const char *templ = text_of(record, "template_file_pathname"))
        if (resolve(templ, filename, &folder))
            if (t_object *p = templates_load(templ))
                return p;
    auto *p = static_cast<t_object *>(object_new_typed(sym("nobox"), sym("jpatcher"), 0, nullptr));
    if (p)
        typedmess(p, sym("loadbang"), 0, nullptr);
    return p;
}

void dorestore(t_dictionary *record)
{
    char filename[KIV_PATH_CHARS];
    short folder = 0;
    if (const char *project = text_of(record, "projectfilepath")) {
        t_object *made = nullptr;
        if (resolve(project, filename, &folder) &&
            (!hooks().project_load || hooks().project_load(project, &made) != 0 || !made))
            post("crash recovery: unable to load project from path [%s]", project);
    }
    const char *filepath = text_of(record, "filepath");
    if (filepath && !resolve(filepath, filename, &folder)) {
        post("crash recovery: patcher no longer exists at path [%s]", filepath);
        return;
    }
    t_object *patcher = load_recorded(record);
    if (!patcher)
        return;
    init_patcher(patcher, record);
    if (jpatcher_if(patcher))
        jpatcher_traverse(patcher, finished_visit, nullptr, nullptr);
}

void restorefromkivworkspace(t_jpatcher *, t_dictionary *record, long flag)
{
    KIV_ASSERT_MAIN_THREAD();
    if (!record || !is_dictionary(reinterpret_cast<t_object *>(record)))
        return;
    if (!flag) {
        cleanup(record);
        return;
    }
    t_dictionary *outer = s_ws.current;
    s_ws.current = record;
    dorestore(record);
    s_ws.current = outer;
}

// The current record's entry for the patcher's box path, if any.
t_dictionary *entry_for(t_jpatcher *p)
{
    t_dictionary *subs = dict_of(s_ws.current, "subpatchers");
    t_symbol *path = p ? patcher_boxpath(p) : nullptr;
    if (!subs || !path || !path->s_name[0])
        return nullptr;
    return dict_of(subs, path->s_name);
}

void initsubpatcher(t_jpatcher *, t_object *patcher)
{
    t_jpatcher *p = jpatcher_if(patcher);
    if (t_dictionary *d = entry_for(p))
        apply_patcher_record(p, d);
}

void notifykivworkspacechange(t_jpatcher *p)
{
    t_object *top = jpatcher_gettoppatcher(jpatcher_obj(p));
    if (top && hooks().notifychange)
        hooks().notifychange(top);
}

t_kiv_err workspacedisabled_set(t_jpatcher *p, t_object *, long ac, t_atom *av)
{
    const bool off = ac > 0 && av && atom_getlong(av) != 0;
    p->workspacedisabled = off ? 1 : 0;
    if (off && hooks().removeclient)
        hooks().removeclient(jpatcher_obj(p));
    else if (!off && hooks().addclient)
        hooks().addclient(jpatcher_obj(p));
    return 0;
}

void jpatcher_register_workspace(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<getkivworkspacedata, A_CANT>("getkivworkspacedata");
    b.addmethod<restorefromkivworkspace, A_CANT>("restorefromkivworkspace");
    b.addmethod<initsubpatcher, A_CANT>("restorefromkivworkspace_initsubpatcher");
    b.addmethod<notifykivworkspacechange, A_CANT>("notifykivworkspacechange");
    if (t_object *attr = class_attr_get(c, sym("workspacedisabled")))
        attr_setmethod(attr, sym("set"), attr_setter_typed<workspacedisabled_set>());
}

[[maybe_unused]] const bool s_workspace_hook =
    (register_class_registration_hook("jpatcher", KIV_CLASSHOOK_JPATCHER_WORKSPACE, jpatcher_register_workspace),
     true);

}  // namespace

void workspace_set_hooks(const patcher_workspace_hooks *h) { s_ws.hooks = h; }

bool workspace_plainname(const char *name)
{
    if (!name || !name[0] || !std::strcmp(name, ".") || !std::strcmp(name, ".."))
        return false;
    return !std::strpbrk(name, "/\\:");
}

// ---- The patcher service's workspace entries --------------------------------------------------

void jpatcher_workspace_add_imp(t_jpatcher *p)
{
    if (p && !p->workspacedisabled && !p->box && !p->assoc && hooks().addclient)
        hooks().addclient(jpatcher_obj(p));
}

void jpatcher_workspace_remove_imp(t_jpatcher *p)
{
    if (p && hooks().removeclient_sync)
        hooks().removeclient_sync(jpatcher_obj(p));
}

void jpatcher_workspace_recoveredits_imp(t_object *box)
{
    if (!box || !s_ws.current || !restore_running())
        return;
    t_object *o = jbox_get_object(box);
    if (!o || !zgetfn(o, sym("subpatcher")))
        return;
    for (long i = 0; i < 4096; ++i) {
        auto *sub = static_cast<t_object *>(object_method(o, sym("subpatcher"), reinterpret_cast<void *>(i), nullptr));
        if (!sub)
            break;
        if (reinterpret_cast<t_atom_long>(sub) == -1)
            continue;
        t_jpatcher *p = jpatcher_if(sub);
        if (t_dictionary *d = entry_for(p))
            apply_patcher_record(p, d);
    }
}

void jpatcher_workspace_kfv_restore_imp(t_jpatcher *p, t_hashtab *table)
{
    if (!p || !table || !hooks().getdata)
        return;
    void *keyed = nullptr;
    t_symbol *key = sym("kivworkspace_restore_key");
    if (hashtab_lookup(table, key, &keyed) != 0 || !keyed)
        return;
    auto *name = static_cast<t_symbol *>(keyed);
    t_dictionary *record = nullptr;
    if (hooks().getdata(name->s_name, &record) != 0 || !record)
        return;
    if (hooks().set_inside_restore)
        hooks().set_inside_restore(1);
    t_dictionary *outer = s_ws.current;
    s_ws.current = record;
    init_patcher(jpatcher_obj(p), record);
    jpatcher_traverse(jpatcher_obj(p), finished_visit, nullptr, nullptr);
    s_ws.current = outer;
    if (hooks().set_inside_restore)
        hooks().set_inside_restore(0);
    if (hooks().removedata)
        hooks().removedata(name->s_name);
}
