// The search path kept in step with a partner process linked by the remote
// objects: a folder added to or removed from the top level of one side's
// search path is added to or removed from the other's. The partner makes
// the one instance through this process's server, naming its own
// instance; the path layer tells the newest instance of every top-level
// change. Main thread: the path layer's notices and the partner's requests
// (run by the server) both arrive there.
#include "app/remote/remotekivpathsync.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kiv/atom.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/registry.h"
#include "kiv/remote.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

struct t_remotekivpathsync {
    t_object ob;
    t_symbol *localobjid;
    t_symbol *remoteobjid;
    t_object *remote;  // the partner's instance once resolved; ours to free
    char applying;     // a change from the partner is being applied: not sent back
};

struct PathSyncState {
    t_kivclass *klass = nullptr;
    t_remotekivpathsync *instance = nullptr;  // the newest
};

PathSyncState s_sync;  // main thread

t_symbol *instance_name() { return gensym("##remotekivpathsync_instance##"); }

// The partner's instance, resolved on first use and kept; a failure is
// tried again at the next change.
t_object *peer(t_remotekivpathsync *x)
{
    if (x->remote || !x->remoteobjid)
        return x->remote;
    t_symbol *url = kivserver_getremoteurl();
    if (!url || !url->s_name[0])
        return nullptr;
    x->remote = remote_object_get(url->s_name, x->remoteobjid, 0, nullptr);
    return x->remote;
}

void handlenotify(t_remotekivpathsync *x, short path, t_symbol *message, t_atom_long flag)
{
    KIV_ASSERT_MAIN_THREAD();
    if (x->applying)
        return;
    t_object *remote = peer(x);
    if (!remote)
        return;
    char name[KIV_PATH_CHARS];
    if (path_topathname(path, "", name) != 0)
        return;
    t_atom av[2];
    atom_setsym(av, gensym(name));
    atom_setlong(av + 1, flag);
    t_atom rv;
    atom_setlong(&rv, 0);
    remote_object_method_typed(remote, message, 2, av, &rv, 0, nullptr);
}

short path_of(long ac, t_atom *av)
{
    return ac > 0 ? static_cast<short>(atom_getlong(av)) : 0;
}

void remotekivpathsync_notifypathadded(t_remotekivpathsync *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    handlenotify(x, path_of(ac, av), gensym("addpath"), ac > 1 ? atom_getlong(av + 1) : 0);
}

void remotekivpathsync_notifypathwillberemoved(t_remotekivpathsync *x, t_symbol *, long ac, t_atom *av)
{
    if (ac < 1)
        return;
    handlenotify(x, path_of(ac, av), gensym("removepath"), 0);
}

// Folder names come from another process: only an absolute name is taken,
// so what a name means never depends on this process's current folder.
bool absolute_name(t_atom *a)
{
    if (atom_gettype(a) != A_SYM)
        return false;
    const char *name = atom_getsym(a)->s_name;
    if (name[0] == '/')
        return true;
    // A volume-style name ("Macintosh HD:/folder") is absolute too.
    const char *colon = std::strchr(name, ':');
    return colon && colon != name && colon[1] == '/';
}

void apply_add(t_remotekivpathsync *x, t_atom *name, t_atom *flag)
{
    x->applying = 1;
    path_addnamed(PATHLIST_KIND_SEARCH, atom_getsym(name)->s_name,
                  static_cast<short>(flag && atom_getlong(flag) != 0 ? 1 : 0));
    x->applying = 0;
}

void answer(t_atom *rv, t_atom_long n)
{
    if (rv)
        atom_setlong(rv, n);
}

t_kiv_err remotekivpathsync_addpath(t_remotekivpathsync *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || !absolute_name(av)) {
        answer(rv, -1);
        return KIV_ERR_NONE;
    }
    apply_add(x, av, ac > 1 ? av + 1 : nullptr);
    answer(rv, 0);
    return KIV_ERR_NONE;
}

t_kiv_err remotekivpathsync_removepath(t_remotekivpathsync *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    if (ac < 1 || atom_gettype(av) != A_SYM) {
        answer(rv, -1);
        return KIV_ERR_NONE;
    }
    x->applying = 1;
    path_removenamed(1, atom_getsym(av)->s_name);
    x->applying = 0;
    answer(rv, 0);
    return KIV_ERR_NONE;
}

t_kiv_err remotekivpathsync_addpaths(t_remotekivpathsync *x, t_symbol *, long ac, t_atom *av, t_atom *rv)
{
    // Every pair is checked before any is added: a list with one relative
    // name changes nothing.
    for (long i = 0; i + 1 < ac; i += 2)
        if (!absolute_name(av + i)) {
            answer(rv, -1);
            return KIV_ERR_NONE;
        }
    for (long i = 0; i + 1 < ac; i += 2)
        apply_add(x, av + i, av + i + 1);
    answer(rv, 0);
    return KIV_ERR_NONE;
}

t_kiv_err remotekivpathsync_getallpaths(t_remotekivpathsync *, t_symbol *, long, t_atom *, t_atom *rv)
{
    t_object *head = gensym("__pathlist_search__")->s_thing;
    // The lists change on the main thread only, where this runs.
    t_pathlink *list = head ? *reinterpret_cast<t_pathlink **>(head) : nullptr;
    std::vector<t_atom> pairs;
    for (t_pathlink *node = list; node; node = node->l_next) {
        if (node->l_root != node->l_path)
            continue;
        char name[KIV_PATH_CHARS];
        if (path_topathname(node->l_path, "", name) != 0)
            continue;
        t_atom a[2];
        atom_setsym(a, gensym(name));
        atom_setlong(a + 1, node->l_recursive ? 1 : 0);
        pairs.insert(pairs.end(), a, a + 2);
    }
    if (pairs.empty() || !rv)
        return KIV_ERR_NONE;
    t_atomarray *array = atomarray_new(static_cast<long>(pairs.size()), pairs.data());
    if (array)
        atom_setobj(rv, array);
    return KIV_ERR_NONE;
}

void *remotekivpathsync_new(t_symbol *, long ac, t_atom *av)
{
    auto *x = static_cast<t_remotekivpathsync *>(object_alloc(s_sync.klass));
    if (!x)
        return nullptr;
    x->remote = nullptr;
    x->applying = 0;
    x->remoteobjid = ac > 0 && atom_gettype(av) == A_SYM ? atom_getsym(av) : nullptr;
    x->localobjid = symbol_unique();
    x->localobjid->s_thing = &x->ob;
    s_sync.instance = x;
    instance_name()->s_thing = &x->ob;
    return x;
}

void remotekivpathsync_free(t_remotekivpathsync *x)
{
    if (x->localobjid && x->localobjid->s_thing == &x->ob)
        x->localobjid->s_thing = nullptr;
    if (s_sync.instance == x) {
        s_sync.instance = nullptr;
        if (instance_name()->s_thing == &x->ob)
            instance_name()->s_thing = nullptr;
    }
    if (x->remote) {
        // The proxy came from a look-up: freeing it leaves the partner's
        // instance alone.
        object_free(x->remote);
        x->remote = nullptr;
    }
}

}  // namespace

void remotekivpathsync_initclass(void)
{
    if (s_sync.klass)
        return;
    auto b = classbuild<t_remotekivpathsync>::make<remotekivpathsync_new, remotekivpathsync_free>(
        "remotekivpathsync");
    b.addmethod<remotekivpathsync_notifypathadded>("notifypathadded");
    b.addmethod<remotekivpathsync_notifypathwillberemoved>("notifypathwillberemoved");
    b.addmethod<remotekivpathsync_addpath>("addpath");
    b.addmethod<remotekivpathsync_removepath>("removepath");
    b.addmethod<remotekivpathsync_addpaths>("addpaths");
    b.addmethod<remotekivpathsync_getallpaths>("getallpaths");
    t_kivclass *c = b.klass();
    class_addattr(c, attr_offset_new("localobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_remotekivpathsync, localobjid)));
    class_addattr(c, attr_offset_new("remoteobjid", gensym("symbol"), 0, nullptr, nullptr,
                                     offsetof(t_remotekivpathsync, remoteobjid)));
    gensym("addpath");
    gensym("removepath");
    instance_name();
    if (b.registerclass("nobox") == 0)
        s_sync.klass = c;
}

t_object *remotekivpathsync_instance(void) { return s_sync.instance ? &s_sync.instance->ob : nullptr; }
