// The snapshot list of one object (its client): its snapshots in display
// order, each in a container {"ID", "snapshot"}, a current one, and the
// edits a user makes. Inside a user's snapshot command (an event context of
// kind 2, value 772, for the client) the edits go through the patcher's
// controller so they can be undone; the controller then calls the list's
// container messages. Every change is announced with "snapshotlistchanged".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>

#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictutil.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherapi.h"
#include "kiv/message.h"
#include "kiv/parameter.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/registry.h"
#include "kiv/jpatcherservices.h"
#include "kiv/regexp.h"
#include "kiv/subclass.h"
#include "kiv/symbol.h"
#include "kiv/translate.h"
#include "kiv/dictobj.h"
#include "kiv/sysmem.h"
#include "patcher/parameters/snapshot_internal.h"

namespace {

using Build = classbuild<t_snapshotlist>;
using ClientBuild = classbuild<t_object>;

// command_controller compares an open event context's value with this. A match there, along with
// the right kind and client, is what makes an edit undoable.
constexpr t_atom_long kSnapshotCommand = 772;

// Null until the first snapshotlist_setup registers the class. It doubles as the identity that
// snapshotlist_of checks before it casts an object to a list.
t_kivclass *s_listclass = nullptr;
t_symbol *s_duplicate = nullptr;

// gensym gives the same pointer for the same text, so the code here compares symbols, IDs and
// class names with == and not by their characters.
t_symbol *S(const char *text) { return gensym(text); }
// Stands for "no name" or "no ID" in place of null, so that callers may read s_name without a null
// test.
t_symbol *empty() { return gensym(""); }

t_dictionary *at(t_snapshotlist *x, t_atom_long index) { return snapshotlist_at(x, index); }

// Gives the empty symbol, not null, for a null container or one without an "ID".
t_symbol *container_id(t_dictionary *c)
{
    t_symbol *id = nullptr;
    if (!c || dictionary_getsym(c, S("ID"), &id) != 0 || !id)
        return empty();
    return id;
}

// Looks the ID up afresh at each call, because positions shift with every insert, move or delete
// while an ID stays with its container. Returns -1 when no container has it; snapshotlist_at turns
// that into null, so the two can be chained without a test between them.
t_atom_long position_of(t_snapshotlist *x, t_symbol *id)
{
    for (size_t i = 0; i < x->containers->size(); ++i)
        if (container_id((*x->containers)[i]) == id)
            return static_cast<t_atom_long>(i);
    return -1;
}

// Records the file id of a container already in the list; a snapshot without a file id adds
// nothing. When memory runs out the entry is simply left out and the container stays in the list.
void remember_fileid(t_snapshotlist *x, t_dictionary *container)
{
    t_symbol *id = snapshot_getfileid(snapshotlist_container_snapshot(container));
    if (id && *id->s_name)
        snapshot_guard([x, id] { (*x->fileids)[id] = nullptr; });
}

// The pointer reaches into the vector, so it holds just until types changes. Setup fills types
// once, before the first use.
t_symbol **types_of(t_snapshotlist *x) { return x->types->empty() ? nullptr : x->types->data(); }
long ntypes(t_snapshotlist *x) { return static_cast<long>(x->types->size()); }

// The patcher whose controller records the client's edits.
t_object *client_patcher(t_object *client)
{
    // A patcher that is itself the client records edits in its own controller; any other client is
    // looked up through its "#P" entry. snapshotlist_devalidateparent relies on getting the client
    // itself back to know that there is no parent to tell.
    if (object_classname(client) == S("jpatcher"))
        return client;
    t_object *p = nullptr;
    object_obex_lookup(client, S("#P"), &p);
    return p;
}

// The controller when a user's snapshot command for the client is open on
// this thread and its patcher has one; null otherwise.
_jpatchercontroller *command_controller(t_snapshotlist *x)
{
    // Walks from the current context outwards through previous, so a snapshot command still counts
    // when other contexts were opened inside it. Kind, value and client must all match in the same
    // context: a command open for another object doesn't make this list's edits undoable.
    bool inside = false;
    for (t_eventcontext *c = eventcontext_get(); c && !inside; c = c->previous)
        inside = c->kind == EVENTCONTEXT_KIND_UI && c->value == kSnapshotCommand && c->object == x->client;
    if (!inside)
        return nullptr;
    t_object *p = client_patcher(x->client);
    return p ? reinterpret_cast<_jpatchercontroller *>(jpatcher_get_controller(p)) : nullptr;
}

}  // namespace

t_symbol *snapshotlist_duplicate_marker() { return s_duplicate; }

// Any index outside the list gives null, including the -1 that stands for "no current snapshot"
// and for position_of's "not found". The container stays owned by the list.
t_dictionary *snapshotlist_at(t_snapshotlist *x, t_atom_long index)
{
    if (index < 0 || index >= static_cast<t_atom_long>(x->containers->size()))
        return nullptr;
    return (*x->containers)[static_cast<size_t>(index)];
}

// Wraps the snapshot in a reader, lets the reader test it against the client's types, and takes
// the payload out if it fits. A null snapshot gives null, so callers can pass the result of a
// failed lookup straight in. The caller owns the payload it gets: the restore frees it, and
// snapshotlist_serialize hands it to an entry.
t_dictionary *snapshotlist_fitting_payload(t_snapshotlist *x, t_dictionary *snapshot, char checklist)
{
    t_snapshotreader *r = snapshot ? snapshotreader_from_dictionary(snapshot) : nullptr;
    t_dictionary *payload = nullptr;
    if (r && snapshotreader_fitstype(r, ntypes(x), types_of(x), checklist))
        snapshotreader_getpayload(r, &payload);
    // The reader can go before the payload is used, since the payload handed out is a copy and not
    // the dictionary inside the reader.
    snapshotreader_free(r);
    return payload;
}

// Null when the container is null or holds no snapshot. The dictionary returned still belongs to
// the container: change it in place, but do not free it or keep it past the container's deletion.
t_dictionary *snapshotlist_container_snapshot(t_dictionary *container)
{
    t_object *o = nullptr;
    if (!container || dictionary_getdictionary(container, S("snapshot"), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

// The caller keeps its own dictionary and must free the container. When the snapshot can't be
// copied, the container comes back with an ID alone, and snapshotlist_container_snapshot then
// gives null for it.
t_dictionary *snapshotlist_newcontainer(t_dictionary *snapshot)
{
    t_dictionary *c = dictionary_new();
    if (!c)
        return nullptr;
    dictionary_appendsym(c, S("ID"), symbol_unique());
    if (t_dictionary *copy = snapshot_clone(snapshot))
        dictionary_appenddictionary(c, S("snapshot"), reinterpret_cast<t_object *>(copy));
    return c;
}

// Puts the container at the index, taking it over; frees it when memory
// runs out.
static bool place(t_snapshotlist *x, size_t index, t_dictionary *c)
{
    const bool placed = snapshot_guard(
        [&] {
            // An index equal to the size appends, so callers pass size() for the end. Larger
            // values must be clamped before they get here.
            x->containers->insert(x->containers->begin() + static_cast<long>(index), c);
            return true;
        },
        false);
    // Freeing here keeps ownership simple: once place has been called, the caller has nothing left
    // to free, whether it succeeded or not.
    if (!placed)
        object_free(c);
    return placed;
}

// A copy of a container someone else owns, with a fresh ID only when the
// given one has none.
static t_dictionary *copy_container(t_dictionary *c)
{
    // Keeping an existing ID matters because edits arrive by ID: a container that is put back
    // through the controller must still be found by later rename, move or delete messages that
    // name it.
    t_dictionary *copy = snapshot_clone(c);
    if (copy && !dictionary_hasentry(copy, S("ID")))
        dictionary_appendsym(copy, S("ID"), symbol_unique());
    return copy;
}

// A null list counts as 0, so client_getnumsnapshots can pass on the result of asked for a client
// without a list.
t_atom_long snapshotlist_count(t_snapshotlist *x) { return x ? static_cast<t_atom_long>(x->containers->size()) : 0; }

// Silent while updating is set, so a longer update can make several changes without one
// announcement for each.
void snapshotlist_notify_changed(t_snapshotlist *x)
{
    static t_symbol *const changed = gensym("snapshotlistchanged");
    if (!x->updating)
        object_notify(x->client, changed, nullptr);
}

// Goes through the client's attribute and not straight to x->valid. The value lands in valid_set,
// which applies the target flags and stores it in the list.
void snapshotlist_setvalid(t_snapshotlist *x, char valid) { object_attr_setlong(x->client, S("snapshotvalid"), valid); }

// Setup stores the list with the client under "snapshotlist". The class is checked before the
// cast, since an object of another class under that name must not be read as a list. Null for a
// null client or one without a list.
t_snapshotlist *snapshotlist_of(t_object *client)
{
    t_object *o = nullptr;
    if (!client || object_obex_lookup(client, S("snapshotlist"), &o) != 0 || !o || object_class(o) != s_listclass)
        return nullptr;
    return reinterpret_cast<t_snapshotlist *>(o);
}

// ---- Container operations ----------------------------------------------------------------

void snapshotlist_deletecontainer(t_snapshotlist *x, t_atom_long index)
{
    t_dictionary *c = at(x, index);
    if (!c)
        return;
    // Read before the container is freed, as the file id comes from the dictionary inside it.
    t_symbol *id = snapshot_getfileid(snapshotlist_container_snapshot(c));
    x->fileids->erase(id);
    // Must be asked before the erase: afterwards the same number may point at the next container,
    // or past the end.
    const bool hadcurrent = at(x, x->current) != nullptr;
    x->containers->erase(x->containers->begin() + index);
    object_free(c);
    // Keeps current on the same snapshot where it can. With current 3, deleting 1 makes it 2, and
    // deleting 4 leaves it at 3. Deleting the current one falls back to 0, even if the list is now
    // empty. If current pointed at nothing before, say -1, it becomes 0 as long as a snapshot
    // remains.
    if (index == x->current)
        x->current = 0;
    else if (hadcurrent && x->current > index)
        --x->current;
    else if (!hadcurrent && !x->containers->empty())
        x->current = 0;
    snapshotlist_notify_changed(x);
}

// Stores a copy, so the caller still owns and frees what it passed. Current is not touched. Pass
// notify 0 when the caller makes the announcement itself.
void snapshotlist_appendcontainer(t_snapshotlist *x, t_dictionary *container, long notify)
{
    t_dictionary *copy = copy_container(container);
    if (!copy)
        return;
    if (!place(x, x->containers->size(), copy))
        return;
    remember_fileid(x, copy);
    if (notify)
        snapshotlist_notify_changed(x);
}

// Like the append, this stores a copy and leaves current alone; the worker that takes snapshots
// sets current after the insert.
void snapshotlist_insertcontainer(t_snapshotlist *x, t_dictionary *container, t_atom_long index, long ensure)
{
    t_dictionary *copy = copy_container(container);
    if (!copy)
        return;
    // Out-of-range positions are pulled in: with 3 snapshots, 9 becomes 3, which is the end, and
    // -1 becomes 0, the front.
    const t_atom_long where = std::clamp<t_atom_long>(index, 0, snapshotlist_count(x));
    if (!place(x, static_cast<size_t>(where), copy))
        return;
    remember_fileid(x, copy);
    if (ensure)
        snapshot_ensurefilesnapshot(snapshotlist_container_snapshot(container), nullptr, nullptr);
    snapshotlist_notify_changed(x);
}

void snapshotlist_replacecontainerat(t_snapshotlist *x, t_atom_long index, t_dictionary *container)
{
    // Copied before the old container is freed. A failed copy therefore leaves the list as it was,
    // and the container passed in may even be the one being replaced.
    t_dictionary *copy = copy_container(container);
    if (!copy)
        return;
    if (t_dictionary *old = at(x, index)) {
        x->containers->erase(x->containers->begin() + index);
        object_free(old);
    }
    // As a list's insert at an index: below 0 at the front, beyond the end last.
    const t_atom_long where = index < 0 ? 0 : std::min(index, snapshotlist_count(x));
    // The count was read after the old container left, so the last position still works: with 3
    // snapshots and index 2, the count is now 2 and the new one goes to 2, the end.
    if (!place(x, static_cast<size_t>(where), copy))
        return;
    remember_fileid(x, copy);
    snapshotlist_notify_changed(x);
}

namespace {

void msg_insertcontainer(t_snapshotlist *x, t_dictionary *c, t_atom_long index, t_atom_long ensure)
{
    snapshotlist_insertcontainer(x, c, index, ensure);
}

void msg_appendcontainer(t_snapshotlist *x, t_dictionary *c, char notify)
{
    snapshotlist_appendcontainer(x, c, notify);
}

// Finds the container by ID and does nothing when the ID is unknown. The file goes first, because
// its folder and name are read from the snapshot that the second call frees. The result of the
// file deletion is not tested, so the container goes even when its file has to stay.
void msg_deletecontainerandfile(t_snapshotlist *x, t_symbol *id)
{
    const t_atom_long index = position_of(x, id);
    t_dictionary *c = at(x, index);
    if (!c)
        return;
    snapshot_deletefile(snapshotlist_container_snapshot(c));
    snapshotlist_deletecontainer(x, index);
}

// The target counts positions after the container has been taken out. Moving A in A B C D from 0
// to 2 leaves B C D and gives B C A D. A target equal to the count, here 4, is allowed and means
// the end: it is cut to 3 once A is out.
void msg_movecontainer(t_snapshotlist *x, t_symbol *id, t_atom_long to)
{
    const t_atom_long from = position_of(x, id);
    if (from < 0 || to < 0 || to > snapshotlist_count(x))
        return;
    // Current is remembered as a pointer because indices shift. In the move of A to 2 in A B C D,
    // a current of C goes from 2 to 1 and still means C.
    t_dictionary *current = at(x, x->current);
    t_dictionary *c = (*x->containers)[static_cast<size_t>(from)];
    x->containers->erase(x->containers->begin() + from);
    const t_atom_long where = std::min(to, snapshotlist_count(x));
    // Can't run out of memory: the erase just before left room for one element, so the vector
    // needn't grow, and the container taken out is not lost.
    x->containers->insert(x->containers->begin() + where, c);
    if (current)
        x->current = std::find(x->containers->begin(), x->containers->end(), current) - x->containers->begin();
    snapshotlist_notify_changed(x);
}

void msg_namecontainer(t_snapshotlist *x, t_symbol *id, t_symbol *name)
{
    t_dictionary *snapshot = snapshotlist_container_snapshot(at(x, position_of(x, id)));
    if (!snapshot)
        return;
    snapshot_setname(snapshot, name);
    // Outside the desktop application a rename also rewrites the snapshot's file, through a writer
    // built from the already renamed dictionary. The new name must therefore be set first.
    if (!snapshot_is_desktop()) {
        if (t_snapshotwriter *w = snapshotwriter_fromsnapshot(snapshot)) {
            snapshotwriter_writefilesnapshot(w);
            snapshotwriter_free(w);
        }
    }
    snapshotlist_notify_changed(x);
}

// An ID that is not in the list gives position -1, which the replace turns into an insert at the
// front.
void msg_replacecontainer(t_snapshotlist *x, t_symbol *id, t_dictionary *c)
{
    snapshotlist_replacecontainerat(x, position_of(x, id), c);
}

// The container handed out still belongs to the list; the caller must not free it.
t_dictionary *msg_getcontainerbyid(t_snapshotlist *x, t_symbol *id) { return at(x, position_of(x, id)); }
t_symbol *msg_getcontainerid(t_snapshotlist *, t_dictionary *c) { return container_id(c); }
t_atom_long msg_getcontainerposition(t_snapshotlist *x, t_symbol *id) { return position_of(x, id); }
void msg_rewriteorigin(t_snapshotlist *x, t_symbol *origin) { snapshotlist_rewriteorigin(x, origin); }

// Also runs on a half-built list, when snapshotlist_new could not get all its memory, hence the
// null tests. The clock and the queue element go first, since their functions take this list as
// their argument. The client is not owned and is left alone.
void snapshotlist_free(t_snapshotlist *x)
{
    if (x->refresh)
        object_free(x->refresh);
    if (x->validq)
        qelem_free(x->validq);
    if (x->containers) {
        for (t_dictionary *c : *x->containers)
            object_free(c);
        delete x->containers;
    }
    if (x->cached)
        object_free(x->cached);
    delete x->types;
    delete x->fileids;
    delete x->written;
}

void set_valid_qfn(t_snapshotlist *x) { snapshotlist_setvalid(x, 1); }

void *snapshotlist_new(t_object *client)
{
    auto *x = static_cast<t_snapshotlist *>(object_alloc(s_listclass));
    if (!x)
        return nullptr;
    x->client = client;
    x->name = S("snapshotlist");
    x->classname = object_classname(client);
    x->containers = new (std::nothrow) std::vector<t_dictionary *>();
    x->fileids = new (std::nothrow) std::unordered_map<t_symbol *, t_symbol *>();
    x->types = new (std::nothrow) std::vector<t_symbol *>();
    x->written = new (std::nothrow) std::set<std::string>();
    // -1 means no current snapshot. The first snapshot taken, or a saved document read by setup,
    // gives it a real position.
    x->current = -1;
    x->valid = 1;
    x->refresh = clock_new(x, Build::entry<snapshotlist_refresh_tick>().fn);
    x->validq = qelem_new(x, Build::entry<set_valid_qfn>().fn);
    // Checked once for all four: object_free runs snapshotlist_free, which copes with the missing
    // ones. Code elsewhere uses these containers without a null test, so a list lacking one must
    // not get out.
    if (!x->containers || !x->fileids || !x->types || !x->written) {
        object_free(x);
        return nullptr;
    }
    return x;
}

// Runs at every setup but does its work once. The class pointer is set at the end, after all
// messages are added. Setup calls snapshotlist_new directly and not through the class by name.
void snapshotlist_initclass()
{
    if (s_listclass)
        return;
    s_duplicate = gensym("##DUPLICATEXXDETECTOR##");
    auto b = Build::make<snapshotlist_new, snapshotlist_free, A_CANT>("snapshotlist");
    b.addmethod<msg_insertcontainer, A_CANT>("insertcontainer");
    b.addmethod<msg_appendcontainer, A_CANT>("appendcontainer");
    b.addmethod<msg_deletecontainerandfile, A_CANT>("deletecontainerandfile");
    b.addmethod<msg_movecontainer, A_CANT>("movecontainer");
    b.addmethod<msg_namecontainer, A_CANT>("namecontainer");
    b.addmethod<msg_replacecontainer, A_CANT>("replacecontainer");
    b.addmethod<msg_getcontainerbyid, A_CANT>("getcontainerbyid");
    b.addmethod<msg_getcontainerid, A_CANT>("getcontainerid");
    b.addmethod<msg_getcontainerposition, A_CANT>("getcontainerposition");
    b.addmethod<snapshotlist_dbnotify, A_CANT>("notify");
    b.addmethod<msg_rewriteorigin, A_CANT>("rewriteorigin");
    b.registerclass("nobox");
    s_listclass = b.klass();
}

}  // namespace

// ---- Taking ------------------------------------------------------------------------------

namespace {

// Splits a file path into folder and file name; a path that gives only a
// folder part is a file name without a folder.
void split_filepath(t_symbol *filepath, t_symbol **folder, t_symbol **filename)
{
    char f[KIV_PATH_CHARS] = "", n[KIV_PATH_CHARS] = "";
    path_splitnames(filepath->s_name, f, n);
    if (!*n) {
        *filename = gensym(f);
        *folder = empty();
    } else {
        *filename = gensym(n);
        *folder = gensym(f);
    }
}

// The file is written; when it cannot be, the user hears of it and the
// snapshot stays in the document, so no clean-up can take it away.
void write_or_embed(t_snapshotlist *x, t_snapshotwriter *w)
{
    if (snapshotwriter_writefilesnapshot(w) == 0) {
        // The full path is kept so that snapshotlist_deleteallsnapshots can later tell this list's
        // own files from others a document names.
        std::string full = snapshot_fullpath(w->folder, w->filename);
        if (!full.empty())
            x->written->insert(full);
        return;
    }
    // When no file name could be formed, the snapshot's own name stands in for it in the message.
    object_error(x->client, "could not write snapshot: %s",
                 *w->filename->s_name ? w->filename->s_name : w->name->s_name);
    // This must happen before snapshotwriter_buildtodictionary, which is why both branches of the
    // worker build the dictionary after calling write_or_embed.
    snapshotwriter_setembed(w, 1);
}

}  // namespace

long snapshotlist_clientsnapshot_worker(t_snapshotlist *x, t_atom_long index, t_symbol *name, bool replace,
                                        char embed, t_symbol *filepath)
{
    t_symbol *folder = empty(), *filename = empty();
    const bool withpath = filepath && *filepath->s_name;
    if (withpath)
        split_filepath(filepath, &folder, &filename);
    // Asked before anything is made, so that a refusal leaves nothing to free.
    if (!object_method(x->client, S("cansnapshot")))
        return -1;
    // The name is chosen in steps: the one given, else the base of the file name when a path was
    // given, else the name of the snapshot at the index. If that is still empty, the client
    // proposes one. Retaking a snapshot without a name argument thus keeps its old name.
    if (!name || !*name->s_name) {
        if (withpath) {
            char base[KIV_PATH_CHARS] = "";
            fileformat_divide(filename->s_name, nullptr, base);
            name = gensym(base);
        } else {
            name = snapshot_getname(snapshotlist_container_snapshot(at(x, index)));
        }
        if (!*name->s_name)
            name = static_cast<t_symbol *>(object_method(x->client, S("snapshotname")));
    }
    t_symbol *type = nullptr, *subtype = nullptr, *origin = nullptr;
    t_dictionary *payload = nullptr;
    // The client fills in the type, subtype, origin and payload. The payload belongs to this
    // function from here on: it is freed at the end, or at once when no writer can be made.
    object_method(x->client, S("createsnapshotpayload"), &type, &subtype, &origin, &payload);
    t_snapshotwriter *w = snapshotwriter_new(name, origin, type ? type->s_name : "", subtype ? subtype->s_name : "",
                                             embed, 0);
    if (!w) {
        if (payload)
            object_free(payload);
        return -1;
    }
    if (payload)
        snapshotwriter_addpayload(w, payload);
    if (withpath) {
        snapshotwriter_addfileref(w, filename, folder, -1);
        // A given path adds a new snapshot in its own file, even when the index points at an
        // existing one.
        replace = false;
    }
    _jpatchercontroller *controller = command_controller(x);
    // Reached when no snapshot is at the index, so replace ends up false. With 3 snapshots, -1
    // becomes 3 and the new one goes to the end.
    if (index < 0 || index >= snapshotlist_count(x)) {
        if (index < 0)
            index = snapshotlist_count(x);
        replace = index < snapshotlist_count(x) && replace;
    }
    t_dictionary *snapshot = nullptr;
    if (replace && at(x, index)) {
        t_dictionary *old = snapshotlist_container_snapshot(at(x, index));
        // The ID is kept, not the position, since both the controller and the direct route find
        // the old container by it.
        t_symbol *oldid = container_id(at(x, index));
        // The new snapshot takes over the old one's file reference and embed mode, so it is
        // written to the same file and saved in the document the same way as before.
        if (old) {
            snapshotwriter_copyfileref(w, old);
            snapshotwriter_setembed(w, snapshot_getembed(old));
        }
        write_or_embed(x, w);
        snapshotwriter_buildtodictionary(w, &snapshot);
        t_dictionary *container = snapshotlist_newcontainer(snapshot);
        if (controller)
            interface_jpatchercontroller_replacesnapshot(controller, x->client, oldid, container);
        else
            snapshotlist_replacecontainerat(x, position_of(x, oldid), container);
        // The container is still owned here after either route. The list's own replace stores a
        // copy.
        object_free(container);
    } else {
        // Starts from not embedded; write_or_embed changes that to 1 if the file can't be written.
        // The order of these two calls decides where the payload ends up.
        snapshotwriter_setembed(w, 0);
        write_or_embed(x, w);
        snapshotwriter_buildtodictionary(w, &snapshot);
        t_dictionary *container = snapshotlist_newcontainer(snapshot);
        if (controller)
            interface_jpatchercontroller_addsnapshot(controller, x->client, container, static_cast<long>(index));
        else
            snapshotlist_insertcontainer(x, container, index, 0);
        object_free(container);
        x->current = index;
    }
    if (snapshot)
        object_free(snapshot);
    // Replacing doesn't change current unless there was none. After an add, current is already the
    // new index.
    if (x->current == -1)
        x->current = index;
    // The client's state and the current snapshot agree right after one is taken.
    snapshotlist_setvalid(x, 1);
    if (withpath) {
        x->filesnapshotscurrent = 0;
        snapshotlist_updatefilesnapshots(x);
        snapshotlist_notify_changed(x);
    }
    if (payload)
        object_free(payload);
    snapshotwriter_free(w);
    return 0;
}

namespace {

// The atoms of "snapshot" and "addsnapshot": [file path] [index] [name].
struct take_args {
    t_symbol *filepath = nullptr;
    // -2 and not -1, because -1 is a value the worker understands: it adds at the end.
    t_atom_long index = -2;  // not given
    t_symbol *name = nullptr;
};

// Read strictly by place, so a symbol in front is a file path, not a name. "2 verse" means index 2
// with name verse, while "verse" alone is a path. To give a name without a path, put an index
// before it.
take_args read_take_args(long ac, t_atom *av)
{
    take_args a;
    long i = 0;
    if (i < ac && atom_gettype(av + i) == A_SYM)
        a.filepath = atom_getsym(av + i++);
    if (i < ac && (atom_gettype(av + i) == A_LONG || atom_gettype(av + i) == A_FLOAT))
        a.index = atom_getlong(av + i++);
    if (i < ac && atom_gettype(av + i) == A_SYM)
        a.name = atom_getsym(av + i++);
    return a;
}

void snapshot_def(t_snapshotlist *x, t_symbol *, long ac, t_atom *av)
{
    take_args a = read_take_args(ac, av);
    // Without an index the current snapshot is taken again. If there is no current one the index
    // is -1, and the worker adds a snapshot at the end.
    t_atom_long index = a.index == -2 ? x->current : a.index;
    bool replace = true;
    // An index past the end adds instead of replacing: with 3 snapshots, 7 becomes 3. The cut
    // matters because the worker stores the index as current.
    if (index >= snapshotlist_count(x)) {
        index = snapshotlist_count(x);
        replace = false;
    }
    snapshotlist_clientsnapshot_worker(x, index, a.name, replace, 0, a.filepath);
    snapshotlist_notify_changed(x);
}

void addsnapshot_def(t_snapshotlist *x, t_symbol *, long ac, t_atom *av)
{
    take_args a = read_take_args(ac, av);
    // Inserts without replacing. With 3 snapshots, no index or index 7 gives 3, the end, and index
    // 1 puts the new one before the second.
    t_atom_long index = a.index == -2 ? snapshotlist_count(x) : std::min(a.index, snapshotlist_count(x));
    snapshotlist_clientsnapshot_worker(x, index, a.name, false, 0, a.filepath);
    snapshotlist_notify_changed(x);
}

}  // namespace

// ---- Restoring ---------------------------------------------------------------------------

static long readfrom_userpath(t_snapshotlist *x, t_symbol *name, t_atom_long *index, char ensure)
{
    t_snapshotreader *r = snapshotreader_from_userpath(name, ensure);
    if (!r)
        return -1;
    // Tested before the list is changed, so a file meant for another kind of object leaves the
    // snapshots as they are.
    if (!snapshotreader_fitstype(r, ntypes(x), types_of(x), 1)) {
        snapshotreader_free(r);
        return -1;
    }
    t_symbol *id = snapshotreader_getfileid(r);
    // Without an index from the caller, a file the list already refers to is read into its present
    // place. Reading the same file twice therefore doesn't give two entries.
    if (*index == -1 && *id->s_name) {
        for (size_t i = 0; i < x->containers->size(); ++i)
            if (snapshot_getfileid(snapshotlist_container_snapshot((*x->containers)[i])) == id) {
                *index = static_cast<t_atom_long>(i);
                break;
            }
    }
    *index = snapshotlist_parsereader(x, r, *index, nullptr);
    // Safe to free now: the containers in the list hold copies of what the reader owns. The index
    // now tells the caller which position was read into, or the saved current one for a file
    // holding a whole list.
    snapshotreader_free(r);
    return 0;
}

// Tells the patcher around a parameter object that its own snapshot no longer matches. Skipped
// during this list's own restore, for a client that is not a parameter, and for a patcher client,
// where client_patcher returns the client itself.
void snapshotlist_devalidateparent(t_snapshotlist *x)
{
    if (x->restoring || !object_parameter_is_parameter(x->client))
        return;
    t_object *p = client_patcher(x->client);
    if (!p || p == x->client)
        return;
    if (t_object *holder = jpatcher_get_hubholder(p))
        object_method(holder, S("devalidatesnapshot"));
}

void snapshotlist_clientrestore_def(t_snapshotlist *x, t_symbol *, long ac, t_atom *av)
{
    // Applying a payload runs the client's code, which may ask for another restore. The flag stops
    // that from nesting; every way out below has to clear it again.
    if (x->restoring) {
        object_warn(x->client, "recursive snapshot restore - cancelled");
        return;
    }
    x->restoring = 1;
    t_atom_long index = -1;
    long i = 0;
    if (i < ac && (atom_gettype(av + i) == A_LONG || atom_gettype(av + i) == A_FLOAT))
        index = atom_getlong(av + i++);
    if (i < ac && atom_gettype(av + i) == A_SYM) {
        t_symbol *name = atom_getsym(av + i);
        // An index before the path names the place the file is read into. Without one, -1 lets
        // readfrom_userpath pick an entry with the same file or add one.
        if (readfrom_userpath(x, name, &index, 0) != 0) {
            object_error(x->client, "could not read snapshot: %s", name->s_name);
            x->restoring = 0;
            return;
        }
        x->current = index;
    }
    // No index and no path restores the current snapshot again.
    if (index == -1)
        index = x->current;
    // A snapshot that is missing or doesn't fit the client's types is passed over without a change
    // to the client. The client works on a copy, so what it does to the list while applying can't
    // free the payload under it.
    if (t_dictionary *payload = snapshotlist_fitting_payload(x, snapshotlist_container_snapshot(at(x, index)), 0)) {
        object_method(x->client, S("applysnapshotpayload"), payload);
        object_free(payload);
        x->current = index;
        snapshotlist_setvalid(x, 1);
        snapshotlist_notify_changed(x);
    }
    // Cleared before the next call, because snapshotlist_devalidateparent returns at once while it
    // is set.
    x->restoring = 0;
    snapshotlist_devalidateparent(x);
}

t_atom_long snapshotlist_parsereader(t_snapshotlist *x, t_snapshotreader *r, t_atom_long index,
                                     t_dictionary **momentary)
{
    // A saved list replaces everything: the old containers and file ids go before the new ones are
    // read. Without an "entries" array n stays 0 and the list ends up empty.
    if (r->list) {
        for (t_dictionary *c : *x->containers)
            object_free(c);
        x->containers->clear();
        x->fileids->clear();
        t_object *entries = nullptr;
        long n = 0;
        t_atom *av = nullptr;
        if (dictionary_getatomarray(r->list, S("entries"), &entries) == 0 && entries)
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(entries), &n, &av);
        for (long i = 0; i < n; ++i) {
            // Entries that are not dictionaries are passed over, so the cast below holds.
            if (atom_gettype(av + i) != A_OBJ || object_classname(atom_getobj(av + i)) != S("dictionary"))
                continue;
            // The reader owns the entries, so each one is copied, and it gets a fresh ID.
            t_dictionary *c = snapshotlist_newcontainer(reinterpret_cast<t_dictionary *>(atom_getobj(av + i)));
            if (c && place(x, x->containers->size(), c))
                remember_fileid(x, c);
        }
        t_atom_long current = 0;
        dictionary_getdeflong(r->list, S("current_snapshot"), &current, 0);
        // The caller that asks for the momentary snapshot owns the copy it gets, and gets null
        // when the saved list has none.
        if (momentary) {
            t_object *m = nullptr;
            *momentary = nullptr;
            if (dictionary_getdictionary(r->list, S("momentary_snapshot"), &m) == 0 && m)
                *momentary = snapshot_clone(reinterpret_cast<t_dictionary *>(m));
        }
        // One announcement after all entries are in, instead of one for each.
        snapshotlist_notify_changed(x);
        return current;
    }
    if (r->payload) {
        // The whole dictionary goes in, not just the payload, so the name, type and file reference
        // stay with the snapshot.
        t_dictionary *c = snapshotlist_newcontainer(r->dict);
        if (!c)
            return -1;
        const t_atom_long n = snapshotlist_count(x);
        t_atom_long result = index;
        // Outside the list means append. With 3 snapshots, -1 adds one at position 3, the count
        // before the append, and that is returned.
        if (index < 0 || index >= n) {
            snapshotlist_appendcontainer(x, c, 1);
            result = n;
        } else {
            snapshotlist_replacecontainerat(x, index, c);
        }
        object_free(c);
        return result;
    }
    return -1;
}

// ---- Deleting, moving, renaming, embedding -----------------------------------------------

namespace {

void deletesnapshot_def(t_snapshotlist *x, t_symbol *, long ac, t_atom *av)
{
    // The index must be an integer atom inside the list. Nothing is deleted on a guess such as the
    // current snapshot.
    if (ac < 1 || atom_gettype(av) != A_LONG)
        return;
    const t_atom_long index = atom_getlong(av);
    if (index < 0 || index >= snapshotlist_count(x))
        return;
    t_dictionary *c = at(x, index);
    if (_jpatchercontroller *controller = command_controller(x)) {
        // The payload goes into the dictionary first, so an undo brings it back
        // whatever happens to the file.
        snapshot_setembed(snapshotlist_container_snapshot(c), 2);
        interface_jpatchercontroller_deletesnapshot(controller, x->client, container_id(c), static_cast<long>(index));
    } else {
        // With no undo to prepare for, the file and the container go at once.
        msg_deletecontainerandfile(x, container_id(c));
    }
    // The optional second argument picks the new current snapshot and is cut to what is left after
    // the deletion: with 4 snapshots, deleting one and asking for 5 gives 2. A value below 1
    // leaves the choice made by the deletion.
    if (ac > 1 && atom_gettype(av + 1) == A_LONG && atom_getlong(av + 1) >= 1)
        x->current = std::min(atom_getlong(av + 1), snapshotlist_count(x) - 1);
}

void client_movesnapshot(t_object *client, t_atom_long from, t_atom_long to)
{
    t_snapshotlist *x = snapshotlist_of(client);
    // The target may equal the count, which means the end. Moving to the same place stops here, so
    // it leaves no step to undo.
    if (!x || from < 0 || from >= snapshotlist_count(x) || to < 0 || to > snapshotlist_count(x) || from == to)
        return;
    // The position is turned into an ID first, which is what both the controller and the list's
    // own message work with.
    t_symbol *id = container_id(at(x, from));
    if (_jpatchercontroller *controller = command_controller(x))
        interface_jpatchercontroller_movesnapshot(controller, x->client, id, static_cast<long>(to));
    else
        msg_movecontainer(x, id, to);
}

void client_setsnapshotname(t_object *client, t_atom_long index, t_symbol *name)
{
    t_snapshotlist *x = snapshotlist_of(client);
    if (!x || !at(x, index))
        return;
    t_symbol *id = container_id(at(x, index));
    if (_jpatchercontroller *controller = command_controller(x)) {
        // The controller gets the old name along with the new one, so that the rename can be
        // reversed.
        t_symbol *old = snapshot_getname(snapshotlist_container_snapshot(at(x, index)));
        interface_jpatchercontroller_namesnapshot(controller, x->client, id, old, name);
    } else {
        msg_namecontainer(x, id, name);
    }
}

void client_setembedsnapshot(t_object *client, t_atom_long index, t_atom_long embed)
{
    t_snapshotlist *x = snapshotlist_of(client);
    if (!x || !at(x, index))
        return;
    snapshot_setembed(snapshotlist_container_snapshot(at(x, index)), embed ? 0 : 1);
    snapshotlist_notify_changed(x);
}

void exportsnapshot_def(t_snapshotlist *x, t_symbol *, long ac, t_atom *av)
{
    // Without an integer index this stays -1, which finds no snapshot and ends in the error below.
    // Export doesn't fall back to the current snapshot.
    const t_atom_long index = ac > 0 && atom_gettype(av) == A_LONG ? atom_getlong(av) : -1;
    t_dictionary *snapshot = snapshotlist_container_snapshot(at(x, index));
    if (!snapshot) {
        object_error(x->client, "No valid snapshot position given.");
        return;
    }
    // The writer is built from the snapshot, and the new file reference is put on the writer. The
    // entry in the list keeps its own reference, so no change is announced.
    t_snapshotwriter *w = snapshotwriter_fromsnapshot(snapshot);
    if (!w)
        return;
    t_symbol *path = ac > 1 && atom_gettype(av + 1) == A_SYM ? atom_getsym(av + 1) : nullptr;
    char filename[KIV_PATH_CHARS] = "";
    short vol = 0;
    if (snapshot_userpathtofilename(path, w->name, filename, &vol) == 0) {
        char folder[KIV_PATH_CHARS] = "";
        // Turns the numeric path into folder text, as the writer stores its folder as a symbol.
        path_topotentialname(vol, "", folder, 0);
        snapshotwriter_addfileref(w, gensym(filename), gensym(folder), -1);
        if (snapshotwriter_writefilesnapshot(w) != 0)
            object_error(x->client, "could not write snapshot: %s", filename);
    }
    snapshotwriter_free(w);
}

void importsnapshot_def(t_snapshotlist *x, t_symbol *, long ac, t_atom *av)
{
    t_atom_long index = -1;
    t_symbol *name = nullptr;
    // Takes the index and the path in either order; if one kind is given twice, the last counts.
    // Unlike a restore, the import puts the file in the list without applying it to the client.
    for (long i = 0; i < ac; ++i) {
        if (atom_gettype(av + i) == A_LONG)
            index = atom_getlong(av + i);
        else if (atom_gettype(av + i) == A_SYM)
            name = atom_getsym(av + i);
    }
    if (readfrom_userpath(x, name, &index, 1) != 0) {
        if (name && *name->s_name)
            object_error(x->client, "could not read snapshot: %s", name->s_name);
        else
            object_error(x->client, "could not read snapshot");
    }
}

}  // namespace

// ---- Names and serializing ---------------------------------------------------------------

t_symbol *snapshotlist_proposename(t_snapshotlist *x, t_atom_long index)
{
    auto taken = [x](const std::string &name) {
        for (t_dictionary *c : *x->containers)
            if (snapshot_getname(snapshotlist_container_snapshot(c))->s_name == name)
                return true;
        return false;
    };
    std::string base;
    // A valid position must be passed here when the index is not negative: the proposal then
    // builds on that snapshot's name. A negative index starts from the client's own name, which is
    // used as it is when still free.
    if (index >= 0) {
        base = snapshot_getname(snapshotlist_container_snapshot(at(x, index)))->s_name;
    } else {
        auto *own = static_cast<t_symbol *>(object_method(x->client, S("snapshotname")));
        base = own ? own->s_name : "";
        if (!base.empty() && !taken(base))
            return gensym(base.c_str());
    }
    if (base.empty())
        return empty();
    // Numbering starts at 1 unless the name already ends in a number in brackets. "Lead" gives
    // "Lead[1]", then "Lead[2]".
    long long start = 1;
    // Compiled once and kept. The group needs a digit first but accepts anything after it, so the
    // code below still has to check that it is a whole number.
    static t_kivpcre *numbered = kivpcre_new("\\[(\\d.*)\\]$", nullptr);
    t_atomarray *groups = nullptr;
    if (numbered && kivpcre_execute(numbered, base.c_str(), &groups, nullptr) == 0 && groups) {
        long n = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(groups, &n, &av);
        // The whole match, then the array of its groups: one that reads as a
        // number whole is where the counting goes on.
        if (n >= 2 && atom_gettype(av) == A_SYM && atom_gettype(av + 1) == A_OBJ) {
            long gn = 0;
            t_atom *gv = nullptr;
            atomarray_getatoms(reinterpret_cast<t_atomarray *>(atom_getobj(av + 1)), &gn, &gv);
            bool number = gn >= 1 && atom_gettype(gv) == A_LONG;
            long long value = number ? atom_getlong(gv) : 0;
            if (gn >= 1 && atom_gettype(gv) == A_SYM) {
                char *end = nullptr;
                const char *text = atom_getsym(gv)->s_name;
                // strtoll stops at the first character that is not part of a number. "Lead[2nd]"
                // stops at the n, so it is not counted as numbered and the proposal becomes
                // "Lead[2nd][1]".
                value = std::strtoll(text, &end, 10);
                number = end && end != text && *end == 0;
            }
            if (number) {
                start = value;
                // Cuts the whole match, brackets included. "Lead[3]" has 7 characters and the
                // match 3, which leaves "Lead" with start 3. If "Lead[3]" is taken, the loop goes
                // on to "Lead[4]".
                base.resize(base.size() - std::strlen(atom_getsym(av)->s_name));
            }
        }
        // The match atoms belong to this array, so base had to be cut before it goes.
        object_free(groups);
    }
    for (long long n = start;; ++n) {
        char candidate[4096];
        std::snprintf(candidate, sizeof candidate, "%s[%lld]", base.c_str(), n);
        if (!taken(candidate))
            return gensym(candidate);
    }
}

// Builds {"snapshots": [{"name", "payload"}, ...]} in display order, for the caller to free. It is
// all or nothing: one snapshot without a fitting payload gives -1 and a null result. An empty list
// succeeds with an empty array.
long snapshotlist_serialize(t_snapshotlist *x, t_dictionary **out)
{
    *out = nullptr;
    t_atomarray *entries = atomarray_new(0, nullptr);
    if (!entries)
        return -1;
    // Makes the array own its entries, so freeing it on a failure halfway also frees the ones
    // already added.
    atomarray_flags(entries, ATOMARRAY_FLAG_FREECHILDREN);
    for (t_dictionary *c : *x->containers) {
        t_dictionary *snapshot = snapshotlist_container_snapshot(c);
        t_dictionary *payload = snapshotlist_fitting_payload(x, snapshot, 0);
        if (!payload) {
            object_free(entries);
            return -1;
        }
        t_dictionary *entry = dictionary_new();
        dictionary_appendsym(entry, S("name"), snapshot_getname(snapshot));
        // The entry takes the payload over, so it is not freed here.
        dictionary_appenddictionary(entry, S("payload"), reinterpret_cast<t_object *>(payload));
        t_atom a;
        atom_setobj(&a, entry);
        atomarray_appendatom(entries, &a);
    }
    t_dictionary *d = dictionary_new();
    dictionary_appendatomarray(d, S("snapshots"), reinterpret_cast<t_object *>(entries));
    *out = d;
    return 0;
}

// ---- What the client answers -------------------------------------------------------------

namespace {

// For questions whose answer depends on the files: the list is brought up to date with them first.
// Calls that don't need this use snapshotlist_of directly.
t_snapshotlist *asked(t_object *client)
{
    t_snapshotlist *x = snapshotlist_of(client);
    if (x)
        snapshotlist_updatefilesnapshots(x);
    return x;
}

// The kernel calls the deferred function later, outside any try block of ours, so running out of
// memory has to be caught here.
template <auto Def>
void guarded(t_snapshotlist *x, t_symbol *s, long ac, t_atom *av)
{
    snapshot_guard([&] { Def(x, s, ac, av); });
}

// Turns a message to the client into a deferred call on its list. A client without a list ignores
// the message.
template <auto Def>
void deferred(t_object *client, t_symbol *s, long ac, t_atom *av)
{
    if (t_snapshotlist *x = snapshotlist_of(client))
        defer(x, Build::entry<guarded<Def>>().fn, s, static_cast<short>(ac), av);
}

void restore_def(t_snapshotlist *x, t_symbol *s, long ac, t_atom *av) { snapshotlist_clientrestore_def(x, s, ac, av); }

long client_filetype(t_object *, long *count, t_fourcc **types, char *flag)
{
    *count = 1;
    *types = static_cast<t_fourcc *>(static_cast<void *>(sysmem_newptrclear(128)));
    if (*types)
        **types = 0x6b764073;  // 'kv@s'
    *flag = 1;
    return 0;
}

// Stores the index without announcing a change. Code that needs the container gets it through
// snapshotlist_at, where an index outside the list gives null.
void client_setcurrentsnapshot(t_object *client, t_atom_long index)
{
    if (t_snapshotlist *x = snapshotlist_of(client))
        x->current = index;
}

t_atom_long client_getcurrentsnapshot(t_object *client)
{
    t_snapshotlist *x = asked(client);
    return x ? x->current : -1;
}

t_atom_long client_getnumsnapshots(t_object *client) { return snapshotlist_count(asked(client)); }

// True when current points at a real snapshot once the files have been checked.
t_atom_long client_restoreenabled(t_object *client)
{
    t_snapshotlist *x = asked(client);
    return x && at(x, x->current) ? 1 : 0;
}

t_symbol *client_getsnapshotname(t_object *client, t_atom_long index)
{
    t_snapshotlist *x = asked(client);
    return x ? snapshot_getname(snapshotlist_container_snapshot(at(x, index))) : empty();
}

t_atom_long client_getembedsnapshot(t_object *client, t_atom_long index)
{
    t_snapshotlist *x = snapshotlist_of(client);
    return x ? snapshot_getembed(snapshotlist_container_snapshot(at(x, index))) : 0;
}

t_atom_long client_getfileinfo(t_object *client, t_atom_long index, t_symbol **filename, short *path)
{
    t_snapshotlist *x = snapshotlist_of(client);
    t_dictionary *snapshot = x ? snapshotlist_container_snapshot(at(x, index)) : nullptr;
    return snapshot ? snapshot_getfilenameandvol(snapshot, filename, path) : -1;
}

void client_applysnapshot(t_object *client, t_dictionary *d)
{
    if (t_snapshotlist *x = snapshotlist_of(client))
        snapshot_guard([x, d] { snapshotlist_applysnapshot(x, d); });
}

t_snapshotlist *client_snapshotlist(t_object *client) { return snapshotlist_of(client); }

t_symbol *client_proposename(t_object *client, t_atom_long index)
{
    t_snapshotlist *x = snapshotlist_of(client);
    return x ? snapshot_guard([&] { return snapshotlist_proposename(x, index); }, empty()) : empty();
}

void client_updatefilesnapshots(t_object *client)
{
    if (t_snapshotlist *x = snapshotlist_of(client))
        snapshotlist_updatefilesnapshots(x);
}

void client_devalidatesnapshot(t_object *client)
{
    if (t_snapshotlist *x = snapshotlist_of(client))
        snapshotlist_devalidate_snapshot(x);
}

long client_snapshotserialize(t_object *client, t_dictionary **out)
{
    t_snapshotlist *x = asked(client);
    if (!x) {
        *out = nullptr;
        return -1;
    }
    // The fallback is written as -1L because its type must be the return type of the call.
    // snapshotlist_serialize clears the result first and sets it last, so it is null when memory
    // runs out.
    return snapshot_guard([&] { return snapshotlist_serialize(x, out); }, -1L);
}

t_kiv_err autosave_get(t_object *client, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_snapshotlist *x = snapshotlist_of(client);
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, x ? x->autosave : 0);
    return 0;
}

t_kiv_err autosave_set(t_object *client, t_object *, long ac, t_atom *av)
{
    t_snapshotlist *x = snapshotlist_of(client);
    if (!x || ac < 1)
        return -1;
    x->autosave = atom_getlong(av) ? 1 : 0;
    return 0;
}

// With the 0x8 target flag set, or without a list, the answer is 1. valid_set ignores writes under
// the same flag and still returns 0, so setting the attribute there is not an error.
t_kiv_err valid_get(t_object *client, t_object *, long *ac, t_atom **av)
{
    char alloc = 0;
    t_snapshotlist *x = snapshotlist_of(client);
    if (atom_alloc(ac, av, &alloc) != 0)
        return -1;
    atom_setlong(*av, (g_snapshot_target_flags & 0x8) || !x ? 1 : x->valid);
    return 0;
}

t_kiv_err valid_set(t_object *client, t_object *, long ac, t_atom *av)
{
    t_snapshotlist *x = snapshotlist_of(client);
    if (!x || ac < 1 || (g_snapshot_target_flags & 0x8))
        return 0;
    x->valid = atom_getlong(av) ? 1 : 0;
    return 0;
}

template <auto F, int... Codes>
void add_client_method(t_object *client, const char *name)
{
    const classbuild_method m = ClientBuild::entry<F, Codes...>();
    object_addmethod(client, m.fn, name, m.codes[0], m.codes[1], m.codes[2], m.codes[3], m.codes[4], m.codes[5],
                     m.codes[6], 0);
}

// A char attribute of the client, marked "snapshot" as every attribute the
// list adds is; its other attribute attributes are (name, type, text)
// triples.
template <auto Get, auto Set>
void add_client_attr(t_object *client, const char *name, std::initializer_list<const char *> attrattrs)
{
    t_object *attr = attribute_new(name, S("char"), 0, ClientBuild::getter<Get>(), ClientBuild::setter<Set>());
    if (!attr || object_addattr(client, attr) != 0) {
        // A refused attribute still belongs to this function; an accepted one belongs to the
        // client.
        if (attr)
            object_free(attr);
        return;
    }
    object_attr_addattr_parse(client, name, "snapshot", S("long"), 0, "1");
    const char *const *a = attrattrs.begin();
    // Steps through the triples and stops before an incomplete one: six strings give rounds at 0
    // and 3.
    for (size_t i = 0; i + 2 < attrattrs.size(); i += 3)
        object_attr_addattr_parse(client, name, a[i], S(a[i + 1]), 0, a[i + 2]);
}

void add_client_protocol(t_object *client)
{
    add_client_attr<autosave_get, autosave_set>(
        client, "autosave",
        {"category", "symbol", gensym_tr("Snapshot")->s_name, "style", "symbol", "onoff", "label", "symbol",
         gensym_tr("Autosave snapshot")->s_name, "documented", "long", "1", "default", "char", "1", "save", "long",
         "1"});
    add_client_attr<valid_get, valid_set>(client, "snapshotvalid",
                                          {"default", "char", "1", "invisible", "long", "1"});
    // The messages that change the list are marked "snapshot".
    t_symbol *sticky = S("sticky_method");
    // From here until object_sticky_clear, the methods added to the client carry this mark, so the
    // order of the calls below decides which are marked. If the mark is not accepted it has to be
    // freed here.
    if (t_object *mark = attribute_new_parse("snapshot", S("long"), 0, "1"))
        if (object_sticky(client, sticky, S("snapshot"), mark) != 0)
            object_free(mark);
    add_client_method<deferred<snapshot_def>>(client, "snapshot");
    add_client_method<deferred<restore_def>>(client, "restore");
    add_client_method<deferred<addsnapshot_def>>(client, "addsnapshot");
    add_client_method<deferred<deletesnapshot_def>>(client, "deletesnapshot");
    // These three take typed arguments and run at once, unlike the deferred messages around them.
    add_client_method<client_setsnapshotname, A_LONG, A_SYM>(client, "setsnapshotname");
    add_client_method<client_movesnapshot, A_LONG, A_LONG>(client, "movesnapshot");
    add_client_method<client_setembedsnapshot, A_LONG, A_LONG>(client, "setembedsnapshot");
    add_client_method<deferred<exportsnapshot_def>>(client, "exportsnapshot");
    add_client_method<deferred<importsnapshot_def>>(client, "importsnapshot");
    // Ends the marking. A new message that changes the list belongs above this line, a plain query
    // below it.
    object_sticky_clear(client, sticky, S("snapshot"));
    add_client_method<client_filetype, A_CANT>(client, "filetype");
    add_client_method<client_setcurrentsnapshot, A_CANT>(client, "setcurrentsnapshot");
    add_client_method<client_getcurrentsnapshot, A_CANT>(client, "getcurrentsnapshot");
    add_client_method<client_getnumsnapshots, A_CANT>(client, "getnumsnapshots");
    add_client_method<client_restoreenabled, A_CANT>(client, "restoreenabled");
    add_client_method<client_getsnapshotname, A_CANT>(client, "getsnapshotname");
    add_client_method<client_getembedsnapshot, A_CANT>(client, "getembedsnapshot");
    add_client_method<client_getfileinfo, A_CANT>(client, "getfileinfo");
    add_client_method<client_applysnapshot, A_CANT>(client, "applysnapshot");
    add_client_method<client_snapshotlist, A_CANT>(client, "snapshotlist");
    add_client_method<client_proposename, A_CANT>(client, "proposename");
    add_client_method<client_updatefilesnapshots, A_CANT>(client, "updatefilesnapshots");
    add_client_method<client_devalidatesnapshot, A_CANT>(client, "devalidatesnapshot");
    add_client_method<client_snapshotserialize, A_CANT>(client, "snapshotserialize");
}

}  // namespace

// ---- Setup -------------------------------------------------------------------------------

t_snapshotlist *snapshotlist_setup(t_object *client, t_symbol *, t_symbol *, long ntypes_given, t_symbol **types,
                                   t_dictionary *d, long defaultautosave) noexcept
{
    if (!client)
        return nullptr;
    snapshotlist_initclass();
    auto *x = static_cast<t_snapshotlist *>(snapshotlist_new(client));
    if (!x)
        return nullptr;
    // Reserves all the room up front, so the push_back calls below can't throw. That matters since
    // this function is noexcept. A negative count reserves nothing, and the loop below then
    // doesn't run.
    const bool typed = snapshot_guard(
        [&] {
            x->types->reserve(static_cast<size_t>(std::max(ntypes_given, 0L)));
            return true;
        },
        false);
    if (!typed) {
        object_free(x);
        return nullptr;
    }
    for (long i = 0; i < ntypes_given; ++i)
        if (types[i] && types[i] != S("list"))
            x->types->push_back(types[i]);
    // Not owned by the obex: the client's class frees its list.
    object_obex_storeflags(client, S("snapshotlist"), reinterpret_cast<t_object *>(x), 1);
    // Comes after the list is stored, because the attributes and methods added here find the list
    // through snapshotlist_of.
    add_client_protocol(client);
    t_atom_long autosave = defaultautosave;
    if (d) {
        // A client with an "embedsnapshot" attribute of its own gets it back.
        if (object_attr_get(client, S("embedsnapshot")))
            dictionary_getattribute(d, S("embedsnapshot"), S("embedsnapshot"), client);
        // Remembers whether the document had the entry at all, which the value alone can't tell
        // once the default has filled in.
        x->savedautosave = dictionary_hasentry(d, S("autosave")) ? 1 : 0;
        dictionary_getdeflong(d, S("autosave"), &autosave, defaultautosave);
    }
    x->autosave = autosave ? 1 : 0;
    t_object *saved = nullptr;
    if (d && dictionary_getdictionary(d, S("snapshot"), &saved) == 0 && saved) {
        // The saved dictionary may hold a whole list or a single snapshot;
        // snapshotlist_parsereader handles both and returns what becomes current, 0 for a single
        // one. The payload is not applied here, so the client keeps its state until a restore. If
        // memory runs out, current stays -1.
        t_snapshotreader *r = snapshotreader_from_dictionary(reinterpret_cast<t_dictionary *>(saved));
        if (r && snapshotreader_fitstype(r, ntypes(x), types_of(x), 1))
            snapshot_guard([&] { x->current = snapshotlist_parsereader(x, r, -1, nullptr); });
        snapshotreader_free(r);
    }
    return x;
}

void snapshotlist_deleteallsnapshots(t_snapshotlist *x)
{
    snapshot_guard([x] {
    // Only the files this list wrote in this run: a document may name any.
    while (!x->containers->empty()) {
        // The file goes before the container that names it. Removing position 0 each time shortens
        // the list by one per round, so the loop ends, and each removal announces a change.
        snapshot_deletefile(snapshotlist_container_snapshot(x->containers->front()), x->written);
        snapshotlist_deletecontainer(x, 0);
    }
    });
}
