// The snapshot list in its client's document, restored after loading; a
// whole snapshot dictionary applied to the client; the client's present
// state handed out and taken in as a value; the current snapshot going
// stale; the file snapshots brought up to date; and origins following a
// patcher saved under a new name.
#include <cstring>
#include <string>

#include "kernel/object/classbuild.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/clock.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/message.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "patcher/parameters/snapshot_internal.h"

namespace {

using Build = classbuild<t_snapshotlist>;

// Keeps a client's list of snapshots in step with its files, its document and its live state.
// Changes reported by the file database go through a clock that marks the file entries stale, and
// the next request for them runs the clean-up pass. Dictionaries from documents or values are
// read, checked against the accepted types and sent to the client as a payload; the way out builds
// the same shape with a writer. The paths share the index of the current snapshot, the validity
// flag and a cached value, so code that uses the index after a file pass has to look its entry up
// again.
constexpr double kRefreshMs = 1000.0;

t_symbol *S(const char *text) { return gensym(text); }

t_dictionary *at(t_snapshotlist *x, t_atom_long index) { return snapshotlist_at(x, index); }
t_symbol **types_of(t_snapshotlist *x) { return x->types->empty() ? nullptr : x->types->data(); }
long ntypes(t_snapshotlist *x) { return static_cast<long>(x->types->size()); }

// Takes over the payload: it is freed here once the client has seen it, so a caller must not touch
// it afterwards. With a null payload the client is not called at all.
void apply_payload(t_snapshotlist *x, t_dictionary *payload)
{
    if (!payload)
        return;
    object_method(x->client, S("applysnapshotpayload"), payload);
    object_free(payload);
}

bool context_open(t_atom_long kind)
{
    // Walks outward from the innermost context, so a save counts even when other contexts were
    // opened inside it.
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        if (c->kind == kind)
            return true;
    return false;
}

// What the client's file snapshots must match: name, origin, type, subtype,
// each null for any.
struct search_data {
    t_symbol *fields[4] = {nullptr, nullptr, nullptr, nullptr};
};

search_data ask_search_data(t_snapshotlist *x)
{
    // The fields start null, so one that the client leaves alone accepts anything. A patcher
    // client fills in just origin and type.
    search_data s;
    object_method(x->client, S("getsearchdata"), &s.fields[0], &s.fields[1], &s.fields[2], &s.fields[3]);
    return s;
}

bool matches(const search_data &s, t_dictionary *snapshot)
{
    t_symbol *own[4] = {snapshot_getname(snapshot), snapshot_getorigin(snapshot), snapshot_gettype(snapshot),
                        snapshot_getsubtype(snapshot)};
    // Symbols are unique per text, so comparing pointers is enough. With fields {null, "synth",
    // "patcher", null}, a snapshot of origin "synth" and type "patcher" matches whatever its name
    // and subtype are.
    for (int i = 0; i < 4; ++i)
        if (s.fields[i] && s.fields[i] != own[i])
            return false;
    return true;
}

// The pass over the list after the file database answered: names follow
// the files, a second entry of one file goes, and entries whose file is
// gone or no longer this client's go, unless their payload is embedded.
void clean_up(t_snapshotlist *x, const search_data &search)
{
    t_symbol *duplicate = snapshotlist_duplicate_marker();
    // The index moves on only when an entry stays; after a deletion the following entry has slid
    // into the same position.
    for (t_atom_long i = 0; i < snapshotlist_count(x);) {
        t_dictionary *snapshot = snapshotlist_container_snapshot(at(x, i));
        t_symbol *id = snapshot_getfileid(snapshot);
        // Without a file id there is no file to follow, so the entry stays as it is.
        if (!*id->s_name) {
            ++i;
            continue;
        }
        auto found = x->fileids->find(id);
        const bool embedded = snapshot_getembed(snapshot) != 0;
        bool drop = false;
        // A non-null value in the map is either the file's name or, once an entry for that file
        // has been kept, the marker. With two entries of file id A, the first takes the name and
        // sets the marker; the second meets the marker and is dropped unless it is embedded.
        if (found != x->fileids->end() && found->second == duplicate)
            drop = !embedded;
        else if (found != x->fileids->end() && found->second)
            snapshot_setname(snapshot, found->second);
        else
            drop = !embedded && (!snapshot_fileexists(snapshot) || !matches(search, snapshot));
        if (drop) {
            snapshotlist_deletecontainer(x, i);
            continue;
        }
        (*x->fileids)[id] = duplicate;
        ++i;
    }
    // The ids stay but their values are emptied. A marker left behind would make the next pass
    // take the first entry of each file for a duplicate.
    for (auto &entry : *x->fileids)
        entry.second = nullptr;
}

void update_def(t_snapshotlist *x, t_symbol *, long, t_atom *)
{
    // The flag is cleared again after the guard because an exception in the pass skips the reset
    // at its end, and a flag left at 1 would block later updates.
    snapshot_guard([x] { snapshotlist_updatefilesnapshots_def(x); });
    x->updating = 0;
}

}  // namespace

// ---- File snapshots ------------------------------------------------------------------------

void snapshotlist_updatefilesnapshots(t_snapshotlist *x)
{
    if (x->filesnapshotscurrent || x->updating)
        return;
    defer(x, Build::entry<update_def>().fn, nullptr, 0, nullptr);
}

void snapshotlist_updatefilesnapshots_def(t_snapshotlist *x)
{
    // Tested again because an earlier request may have done the work by the time this one runs.
    if (x->filesnapshotscurrent || x->updating)
        return;
    // While this is set, a request made from inside the clean-up returns at once instead of
    // starting a second pass over a list that is being changed.
    x->updating = 1;
    // Without a file database there is nothing to ask: the files the list
    // already holds are all there is, and the clean-up still runs.
    clean_up(x, ask_search_data(x));
    x->updating = 0;
    x->filesnapshotscurrent = 1;
    // The next getvalueof then asks the client for a fresh value.
    x->cachedflag = 0;
}

void snapshotlist_refresh_tick(t_snapshotlist *x)
{
    // Cleared first so that a later database change can start the clock again. The files are not
    // looked at here: the list is marked stale, and the pass runs when it is next asked for.
    x->clockset = 0;
    x->filesnapshotscurrent = 0;
    snapshotlist_notify_changed(x);
}

void snapshotlist_dbnotify(t_snapshotlist *x, t_symbol *, t_symbol *msg, void *, void *)
{
    // Database changes come in bursts: one refresh a second at most.
    if (msg == S("update") && !x->clockset) {
        // Further updates are ignored until the tick clears this. Updates at 0, 200 and 900 ms
        // lead to one tick, at about 1000 ms.
        x->clockset = 1;
        clock_fdelay(x->refresh, kRefreshMs);
    }
}

static void forceupdatefilesnapshots(t_snapshotlist *x)
{
    if (!x)
        return;
    // Without this the request below would return at once, the list still counting as current.
    x->filesnapshotscurrent = 0;
    snapshotlist_updatefilesnapshots(x);
    snapshotlist_notify_changed(x);
}

// ---- After loading, applying -------------------------------------------------------------

static bool will_restore(t_snapshotlist *x)
{
    if (!x)
        return false;
    // The pass comes before the test, since it may drop the very entry that would be restored.
    snapshotlist_updatefilesnapshots(x);
    return x->current >= 0 && at(x, x->current);
}

static bool initial_restore(t_snapshotlist *x)
{
    if (!x)
        return false;
    bool restored = false;
    if (x->current >= 0) {
        snapshotlist_updatefilesnapshots(x);
        if (at(x, x->current)) {
            // Reached only if the current entry outlived the file pass.
            snapshotlist_clientrestore_def(x, nullptr, 0, nullptr);
            restored = true;
        }
    }
    // Marked stale again whether or not something was restored, so the next request runs a full
    // pass.
    x->filesnapshotscurrent = 0;
    return restored;
}

void snapshotlist_applysnapshot(t_snapshotlist *x, t_dictionary *d)
{
    if (!d)
        return;
    // The dictionary stays the caller's; setvalueof clones it after this call.
    t_snapshotreader *r = snapshotreader_from_dictionary(d);
    if (r && snapshotreader_fitstype(r, ntypes(x), types_of(x), 1)) {
        if (r->list) {
            t_dictionary *momentary = nullptr;
            x->current = snapshotlist_parsereader(x, r, -1, &momentary);
            // A momentary snapshot has no entry in the list. Its payload is applied, the
            // dictionary is freed and no snapshot is current. Payload and dictionary are freed
            // separately, so the payload has to be an object of its own.
            if (momentary) {
                apply_payload(x, snapshotlist_fitting_payload(x, momentary, 0));
                object_free(momentary);
                x->current = -1;
            } else {
                apply_payload(x, snapshotlist_fitting_payload(x, snapshotlist_container_snapshot(at(x, x->current)), 0));
            }
        } else {
            // A single snapshot leaves the list's entries alone. The client's state then comes
            // from none of them, hence the index of -1.
            t_dictionary *payload = nullptr;
            snapshotreader_getpayload(r, &payload);
            apply_payload(x, payload);
            x->current = -1;
        }
    }
    snapshotreader_free(r);
    snapshotlist_setvalid(x, 1);
    snapshotlist_notify_changed(x);
}

// ---- Values ------------------------------------------------------------------------------

static long momentary_snapshot(t_snapshotlist *x, t_dictionary **out)
{
    *out = nullptr;
    // A client that answers 0, such as a patcher without a parameter hub, gives -1 and a null
    // result.
    if (!x || !object_method(x->client, S("cansnapshot")))
        return -1;
    auto *name = static_cast<t_symbol *>(object_method(x->client, S("snapshotname")));
    t_symbol *type = nullptr, *subtype = nullptr, *origin = nullptr;
    t_dictionary *payload = nullptr;
    // The third slot becomes the origin. A patcher puts its name there, the same name it gives as
    // origin in its search data, so its own snapshots match later.
    object_method(x->client, S("createsnapshotpayload"), &type, &subtype, &origin, &payload);
    t_snapshotwriter *w = snapshotwriter_new(name, origin, type ? type->s_name : "", subtype ? subtype->s_name : "",
                                             1, 1);
    if (!w) {
        // No writer took the payload over, so it has to be freed here.
        if (payload)
            object_free(payload);
        return -1;
    }
    if (payload)
        snapshotwriter_addpayload(w, payload);
    *out = snapshotwriter_extractdictionary(w);
    snapshotwriter_free(w);
    return 0;
}

static long getvalueof(t_snapshotlist *x, long *ac, t_atom **av)
{
    t_dictionary *value = nullptr;
    // Both are tested because the flag may be set while the stored value is null, when the client
    // had nothing to give; it is then asked again.
    if (x->cachedflag && x->cached) {
        value = snapshot_clone(x->cached);
    } else {
        momentary_snapshot(x, &value);
        if (x->cached)
            object_free(x->cached);
        // The cache holds its own clone, as the value itself goes to the caller.
        x->cached = snapshot_clone(value);
        x->cachedflag = 1;
    }
    if (!value)
        return 0;
    char alloc = 0;
    if (atom_alloc(ac, av, &alloc) != 0) {
        // The value has not reached an atom yet, so nobody else would free it.
        object_free(value);
        return -1;
    }
    atom_setobj(*av, value);
    return 0;
}

static long setvalueof(t_snapshotlist *x, long ac, t_atom *av)
{
    // Anything but a dictionary object is ignored, and the call still returns 0.
    if (ac < 1 || atom_gettype(av) != A_OBJ || !atom_getobj(av) ||
        object_classname(atom_getobj(av)) != S("dictionary"))
        return 0;
    auto *d = reinterpret_cast<t_dictionary *>(atom_getobj(av));
    snapshotlist_applysnapshot(x, d);
    if (x->cached)
        object_free(x->cached);
    // Stored after applying, because a devalidation during the apply clears the flag. A following
    // getvalueof then returns what was set.
    x->cached = snapshot_clone(d);
    x->cachedflag = 1;
    return 0;
}

static void devalidate_snapshot(t_snapshotlist *x)
{
    if (!x)
        return;
    // Device builds ask the class whether value changes devalidate; they are
    // never built here (bit 0x8 is never set).
    if (x->valid) {
        // The file pass may remove the current entry, so it has to come before the lookup. If no
        // entry is left, just the flag is cleared.
        snapshotlist_updatefilesnapshots(x);
        if (at(x, x->current))
            snapshotlist_setvalid(x, 0);
        else
            x->valid = 0;
    }
    // The parent is told and the cached value dropped even if the list was not valid before, since
    // the client's state has changed again.
    snapshotlist_devalidateparent(x);
    x->cachedflag = 0;
}

// ---- Saving ------------------------------------------------------------------------------

static void appendtodictionary(t_snapshotlist *x, t_dictionary *d)
{
    if (!x || !d)
        return;
    // A document that never had a snapshot keeps its bytes: "autosave" is
    // written once it means something or was read.
    if (x->savedautosave || x->autosave || snapshotlist_count(x))
        dictionary_appendlong(d, S("autosave"), x->autosave);
    if (x->autosave && context_open(EVENTCONTEXT_KIND_SAVE)) {
        snapshotlist_updatefilesnapshots(x);
        // With current 2 of three entries the state is saved over entry 2 and not embedded. With
        // current -1 and three entries it goes to entry 0; with an empty list the index stays -1
        // and the new snapshot is embedded.
        const t_atom_long index = x->current == -1 && snapshotlist_count(x) ? 0 : x->current;
        const char embed = snapshotlist_count(x) == 0 || !at(x, x->current) ? 1 : 0;
        snapshotlist_clientsnapshot_worker(x, index, nullptr, true, embed, nullptr);
    }
    // Counted after the autosave, which may have added the first entry.
    if (!snapshotlist_count(x))
        return;
    t_snapshotwriter *w = snapshotwriter_new(x->name, x->classname, "list", "Undefined", 1, 1);
    if (!w)
        return;
    snapshotwriter_addpayload(w, snapshotlist_fitting_payload(x, snapshotlist_container_snapshot(at(x, x->current)), 0));
    t_dictionary *list = dictionary_new();
    t_atomarray *entries = atomarray_new(0, nullptr);
    if (list && entries) {
        // The array owns the clones put into it below, so freeing it frees them too.
        atomarray_flags(entries, ATOMARRAY_FLAG_FREECHILDREN);
        dictionary_appendlong(list, S("current_snapshot"), x->current);
        for (t_dictionary *c : *x->containers) {
            t_atom a;
            // A clone, because the document's dictionary and the list are freed independently.
            atom_setobj(&a, snapshot_clone(snapshotlist_container_snapshot(c)));
            atomarray_appendatom(entries, &a);
        }
        dictionary_appendatomarray(list, S("entries"), reinterpret_cast<t_object *>(entries));
        snapshotwriter_addlist(w, list);
    } else {
        // If one of the two could not be made, the other is freed and the snapshot is written
        // without its list.
        if (list)
            object_free(list);
        if (entries)
            object_free(entries);
    }
    t_dictionary *built = snapshotwriter_extractdictionary(w);
    snapshotwriter_free(w);
    // Once appended, the dictionary belongs to the document; after a failure it is still ours to
    // free.
    if (built && dictionary_appenddictionary(d, S("snapshot"), reinterpret_cast<t_object *>(built)) != 0)
        object_free(built);
}

// ---- Origins -----------------------------------------------------------------------------

void snapshotlist_rewriteorigin(t_snapshotlist *x, t_symbol *origin)
{
    if (!x || !origin)
        return;
    bool rewritten = false;
    for (t_atom_long i = 0; i < snapshotlist_count(x); ++i) {
        t_dictionary *snapshot = snapshotlist_container_snapshot(at(x, i));
        if (!snapshot || snapshot_getorigin(snapshot) == origin)
            continue;
        // A snapshot that is neither embedded nor on disk has no content to write under the new
        // origin.
        if (!snapshot_getembed(snapshot) && !snapshot_fileexists(snapshot))
            continue;
        // An untitled patcher's snapshots keep their files: the patcher only
        // gets the name it should have had.
        const bool untitled = std::strncmp(snapshot_getorigin(snapshot)->s_name, "Untitled", 8) == 0;
        t_snapshotwriter *w = snapshotwriter_fromsnapshot(snapshot);
        if (!w)
            continue;
        snapshotwriter_setorigin(w, origin);
        // Has to come before the file is written, which uses the name the writer holds.
        if (!untitled)
            snapshotwriter_resetfilename(w);
        if (!snapshot_is_desktop())
            snapshotwriter_writefilesnapshot(w);
        t_dictionary *built = nullptr;
        snapshotwriter_buildtodictionary(w, &built);
        snapshotwriter_free(w);
        // The container keeps its own hold on the content, so the built dictionary can be freed
        // straight away.
        t_dictionary *container = snapshotlist_newcontainer(built);
        if (built)
            object_free(built);
        // The flag keeps the replacement from starting a file pass, which could delete entries and
        // shift the index of this loop. The old value is put back instead of 0, as the caller may
        // already be inside an update.
        const char updating = x->updating;
        x->updating = 1;
        snapshotlist_replacecontainerat(x, i, container);
        x->updating = updating;
        if (container)
            object_free(container);
        rewritten = true;
    }
    // One notice covers the whole loop, and none is sent from inside a running update.
    if (rewritten && !x->updating)
        snapshotlist_notify_changed(x);
}

// ---- The exported calls ------------------------------------------------------------------
//
// Nothing thrown inside (the standard containers' bad_alloc) crosses them.

long snapshotlist_will_restore(t_snapshotlist *x) noexcept
{
    return snapshot_guard([x] { return will_restore(x) ? 1L : 0L; }, 0L);
}

long snapshotlist_initial_restore(t_snapshotlist *x) noexcept
{
    return snapshot_guard([x] { return initial_restore(x) ? 1L : 0L; }, 0L);
}

long snapshotlist_momentary_snapshot(t_snapshotlist *x, t_dictionary **out) noexcept
{
    // Checked before the guard because the worker writes a null through this pointer first.
    if (!out)
        return -1;
    return snapshot_guard([x, out] { return momentary_snapshot(x, out); }, -1L);
}

void snapshotlist_devalidate_snapshot(t_snapshotlist *x) noexcept
{
    snapshot_guard([x] { devalidate_snapshot(x); });
}

void snapshotlist_appendtodictionary(t_snapshotlist *x, t_dictionary *d) noexcept
{
    snapshot_guard([x, d] { appendtodictionary(x, d); });
}

long snapshotlist_getvalueof(t_snapshotlist *x, long *ac, t_atom **av) noexcept
{
    if (!x || !ac || !av)
        return -1;
    return snapshot_guard([x, ac, av] { return getvalueof(x, ac, av); }, -1L);
}

long snapshotlist_setvalueof(t_snapshotlist *x, long ac, t_atom *av) noexcept
{
    if (!x)
        return 0;
    return snapshot_guard([x, ac, av] { return setvalueof(x, ac, av); }, 0L);
}

void snapshotlist_forceupdatefilesnapshots(t_snapshotlist *x) noexcept
{
    snapshot_guard([x] { forceupdatefilesnapshots(x); });
}

void snapshotlist_fileusage(t_snapshotlist *x, void *usage) noexcept
{
    if (!x || !usage)
        return;
    snapshot_guard([x, usage] {
        for (t_atom_long i = 0; i < snapshotlist_count(x); ++i) {
            t_symbol *file = nullptr;
            short path = 0;
            // Entries without a file name, or whose lookup fails, add nothing to the usage list.
            if (snapshot_getfilenameandvol(snapshotlist_container_snapshot(at(x, i)), &file, &path) == 0 && file &&
                *file->s_name)
                fileusage_addfile(usage, 0, file, path);
        }
    });
}
