/*
 * Answers the application object's recent-item messages and keeps the one global workspace, an
 * object holding a dictionary per client name. The two recent lists share one path: recent_atoms
 * turns a list into a block of atoms, which the list getters hand out and send_list walks to
 * message a receiver. The workspace is made lazily by kivworkspace_getglobal, which registers its
 * class first, and is taken down by kivworkspace_shutdown, called from a quit task. Its data calls
 * build their key in data_key, and adding or removing data sets a queue element. The quit notices
 * manage a clone of that data.
 */
#include "shell/files/recent.h"

#include <cstdio>

#include "kernel/base/kiv_assert.h"
#include "kernel/host.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/datetime.h"
#include "kiv/dictutil.h"
#include "kiv/fileformat.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/symbolobject.h"
#include "kiv/sysmem.h"
#include "plugins/classhooks.h"

// ---- Recent items ---------------------------------------------------------------------

namespace {

struct RecentState {
    // Made on first use; never filled in this build.
    t_linklist *patchers = nullptr;
    t_linklist *projects = nullptr;
};

RecentState s_recent;

// A new block of the list's full path names; none for an empty list.
void recent_atoms(t_linklist *list, long *count, t_atom **atoms)
{
    // Cleared first, so that a null or empty list, a missing output or a failed allocation leaves
    // the caller with count 0 and no block.
    if (count)
        *count = 0;
    if (atoms)
        *atoms = nullptr;
    t_atom_long n = list ? linklist_getsize(list) : 0;
    if (n <= 0 || !count || !atoms)
        return;
    auto *block = reinterpret_cast<t_atom *>(sysmem_newptr(static_cast<t_ptr_size>(n) * sizeof(t_atom)));
    if (!block)
        return;
    for (t_atom_long i = 0; i < n; ++i)
        atom_setsym(&block[i], static_cast<t_symbol *>(linklist_getindex(list, i)));
    *count = static_cast<long>(n);
    *atoms = block;
}

// "recentfile" / "recentproject": type, full path name, a number. The
// lines of "recentitems.txt"; nothing is kept in this build, but the type
// and the path are resolved as the list would resolve them.
void kiv_recentfile(t_object *, t_symbol *type, t_symbol *pathname, t_atom_long)
{
    t_fourcc filetype = 0;
    fileformat_symtofiletype(type, &filetype);
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (pathname && pathname->s_name[0])
        path_frompathname(pathname->s_name, &path, name);
}

void send_list(t_linklist *list, t_symbol *receiver)
{
    // Each path name goes out as the message itself, with no arguments, so the receiver sees it as
    // a selector. A receiver name with no object behind it ends the loop at once, but the block is
    // still released.
    t_object *to = symbol_object(receiver);
    long count = 0;
    t_atom *atoms = nullptr;
    recent_atoms(list, &count, &atoms);
    for (long i = 0; to && i < count; ++i)
        typedmess(to, atom_getsym(&atoms[i]), 0, nullptr);
    sysmem_freeptr(atoms);
}

void kiv_sendrecentlist(t_object *, t_symbol *receiver) { send_list(s_recent.patchers, receiver); }
void kiv_sendrecentprojectlist(t_object *, t_symbol *receiver) { send_list(s_recent.projects, receiver); }

}  // namespace

extern "C" short recent_add(char *, short, unsigned, short) noexcept
{
    // Stamps the request as the list would, and records nothing.
    (void)systime_ms();
    return 0;
}

extern "C" long recent_initializing(void) { return s_recent.patchers == nullptr; }

extern "C" void recent_getlist(long *count, t_atom **atoms) { recent_atoms(s_recent.patchers, count, atoms); }

extern "C" void recent_project_getlist(long *count, t_atom **atoms)
{
    recent_atoms(s_recent.projects, count, atoms);
}

extern "C" void recent_save(void) {}

KIV_HOST_SHUTDOWN_STEP(KIV_HOST_STOP_SHELL_RECENT, recent_save);

extern "C" void kivobj_register_recent(t_kivclass *c)
{
    // "recentfile" and "recentproject" share one handler, which is not told the message it was
    // called for.
    classbuild<t_object> b(c);
    b.addmethod<kiv_recentfile, A_SYM, A_SYM, A_DEFLONG>("recentfile");
    b.addmethod<kiv_recentfile, A_SYM, A_SYM, A_DEFLONG>("recentproject");
    b.addmethod<kiv_sendrecentlist, A_DEFSYM>("sendrecentlist");
    b.addmethod<kiv_sendrecentprojectlist, A_DEFSYM>("sendrecentprojectlist");
}

// ---- The workspace ------------------------------------------------------------------------

struct _kivworkspace {
    // Has to stay the first member: the workspace is passed to the object calls through this
    // header.
    t_object ob;
    t_dictionary *data;     // "kivworkspacedata-<client>" -> the client's dictionary
    t_linklist *clients;    // not owning
    t_linklist *second;     // not owning; empty in this build
    t_qelem *changetask;    // set on every data change
    long restorecount;      // above 0 while a restore is in progress
    char restoreflag;
    char mightquit;
    t_dictionary *quitsnapshot;  // a copy of the data while a quit might happen
};

namespace {

struct WorkspaceState {
    t_kivclass *klass = nullptr;
    t_kivworkspace *global = nullptr;
};

WorkspaceState s_workspace;

// The data change task: nothing is written in this build.
void workspace_changed(t_kivworkspace *) {}

void *workspace_new()
{
    // The flags, the restore count and quitsnapshot are not set here, and workspace_dropsnapshot
    // frees a non-null quitsnapshot, so the code counts on object_alloc handing out zeroed memory.
    auto *w = static_cast<t_kivworkspace *>(object_alloc(s_workspace.klass));
    if (!w)
        return nullptr;
    w->data = dictionary_new();
    w->clients = linklist_new();
    w->second = linklist_new();
    // This flag is what makes the lists not owning: workspace_free can free them and leave the
    // clients alone.
    if (w->clients)
        linklist_flags(w->clients, LINKLIST_FLAG_KEEP);
    if (w->second)
        linklist_flags(w->second, LINKLIST_FLAG_KEEP);
    w->changetask = qelem_new_typed<workspace_changed>(w);
    return w;
}

void workspace_dropsnapshot(t_kivworkspace *w)
{
    if (w->quitsnapshot)
        object_free(w->quitsnapshot);
    w->quitsnapshot = nullptr;
}

void workspace_free(t_kivworkspace *w)
{
    workspace_dropsnapshot(w);
    if (w->data)
        object_free(w->data);
    if (w->changetask)
        qelem_free(w->changetask);
    if (w->clients)
        object_free(w->clients);
    if (w->second)
        object_free(w->second);
    // Forgotten here and not in kivworkspace_shutdown, so that a workspace freed by another route
    // is not handed out again; the next kivworkspace_getglobal makes a new one.
    if (s_workspace.global == w)
        s_workspace.global = nullptr;
}

void workspace_quittask(void *) { kivworkspace_shutdown(); }

bool workspace_initclass()
{
    // The class pointer is stored after registration has succeeded, so a failed attempt is tried
    // again on the next call. The quit task is installed in the same pass, hence once, however
    // many workspaces are made.
    if (s_workspace.klass)
        return true;
    auto b = classbuild<t_kivworkspace>::make<workspace_new, workspace_free, A_CANT>("kivworkspace");
    if (!b.klass() || b.registerclass("nobox") != 0)
        return false;
    s_workspace.klass = b.klass();
    quittask_install_typed<workspace_quittask>(nullptr);
    return true;
}

t_symbol *data_key(const char *client)
{
    // The prefix takes 17 of the 127 characters, which leaves 110 for the client: two names that
    // differ only after their first 110 characters share an entry. A null client gets the same key
    // as an empty name.
    char key[128];
    std::snprintf(key, sizeof key, "kivworkspacedata-%s", client ? client : "");
    return gensym(key);
}

void set_changed(t_kivworkspace *w)
{
    if (w->changetask)
        qelem_set(w->changetask);
}

}  // namespace

extern "C" t_kivworkspace *kivworkspace_getglobal(void)
{
    KIV_ASSERT_MAIN_THREAD();
    // One test serves two cases: an existing workspace is returned as it is, and a class that
    // cannot be registered gives null, because the global is still null then.
    if (s_workspace.global || !workspace_initclass())
        return s_workspace.global;
    // Both names must match those given to the class in workspace_initclass.
    s_workspace.global = static_cast<t_kivworkspace *>(object_new(gensym("nobox"), gensym("kivworkspace")));
    if (t_object *app = gensym("kiv")->s_thing; app && s_workspace.global)
        object_obex_storeflags(app, gensym("workspace"), &s_workspace.global->ob, 1);
    return s_workspace.global;
}

extern "C" void kivworkspace_shutdown(void)
{
    // A second call finds no global and does nothing. The application object's entry is cleared
    // before the free, so it does not point at a freed workspace; workspace_free then resets the
    // global.
    t_kivworkspace *w = s_workspace.global;
    if (!w)
        return;
    // The application object keeps it without owning it.
    if (t_object *app = gensym("kiv")->s_thing)
        object_obex_storeflags(app, gensym("workspace"), nullptr, 1);
    object_free(w);
}

extern "C" t_kiv_err kivworkspace_adddata(t_kivworkspace *w, const char *client, t_dictionary *data)
{
    if (!w || !w->data || !data)
        return -1;
    // The change is signalled even when the append fails; the caller learns of the failure from
    // the code.
    t_kiv_err err = dictionary_appenddictionary(w->data, data_key(client), reinterpret_cast<t_object *>(data));
    set_changed(w);
    return err;
}

extern "C" t_kiv_err kivworkspace_getdata(t_kivworkspace *w, const char *client, t_dictionary **data)
{
    if (!data)
        return -1;
    *data = nullptr;
    if (!w || !w->data)
        return -1;
    t_object *found = nullptr;
    t_kiv_err err = dictionary_getdictionary(w->data, data_key(client), &found);
    *data = err == 0 ? reinterpret_cast<t_dictionary *>(found) : nullptr;
    return err;
}

extern "C" void kivworkspace_removedata(t_kivworkspace *w, const char *client)
{
    if (!w || !w->data)
        return;
    dictionary_deleteentry(w->data, data_key(client));
    set_changed(w);
}

extern "C" long kivworkspace_hasclient(t_kivworkspace *w, t_object *client)
{
    // Indexes start at 0, so the first client counts as found and a negative answer means absent.
    return w && w->clients && linklist_objptr2index(w->clients, client) >= 0;
}

extern "C" long kivworkspace_addclient(t_kivworkspace *, t_object *) { return 0; }
extern "C" void kivworkspace_removeclient(t_kivworkspace *, t_object *) {}
extern "C" void kivworkspace_removeclient_sync(t_kivworkspace *, t_object *) {}
extern "C" void kivworkspace_notifychange(t_kivworkspace *, t_object *) {}

extern "C" void kivworkspace_set_inside_restore(t_kivworkspace *w, long flag)
{
    // Calls have to come in pairs, since nothing stops the count at 0: one lowering too many gives
    // -1, and the next raise brings it to 0, which still reads as no restore.
    if (w)
        w->restorecount += flag ? 1 : -1;
}

extern "C" long kivworkspace_inside_restore(t_kivworkspace *w, char *flag)
{
    if (!w)
        return 0;
    if (flag)
        *flag = w->restoreflag;
    return w->restorecount > 0;
}

extern "C" void kivworkspace_notifymightquit(t_kivworkspace *w)
{
    if (!w)
        return;
    // A repeated notice replaces the earlier copy, so the snapshot shows the data as of the last
    // one.
    w->mightquit = 1;
    workspace_dropsnapshot(w);
    w->quitsnapshot = w->data ? dictionary_clone(w->data) : nullptr;
}

extern "C" void kivworkspace_notifywillquit(t_kivworkspace *w)
{
    if (!w)
        return;
    w->mightquit = 0;
    workspace_dropsnapshot(w);
}

// A cancelled quit needs the same cleanup as a confirmed one: the flag lowered and the copy freed.
extern "C" void kivworkspace_notifyquitcancelled(t_kivworkspace *w) { kivworkspace_notifywillquit(w); }

extern "C" long kivworkspace_mightquit(t_kivworkspace *w) { return w ? w->mightquit : 0; }
