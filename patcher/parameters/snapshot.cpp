// The snapshot dictionary, its files, the writer that builds both and the
// reader that checks them. A snapshot file is the dictionary without its
// file reference, written as tab-indented JSON; payloads are never
// compressed.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "kernel/files/doctype.h"
#include "kernel/services/kivcore.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/classlookup.h"
#include "kiv/clipboardtext.h"
#include "kiv/dictutil.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kernel/services/interfaces.h"
#include "patcher/parameters/snapshot_internal.h"

// Gathers a sound's or list's data into one dictionary, saves it as a text file and reads either
// form back. A writer collects the fields, the payload and the list; build() turns them into a
// dictionary that leaves with a file reference or goes to disk without one. A reader owns one
// dictionary, and its payload and list pointers point inside it, so what the getters hand out are
// clones for the caller to free. When a reader has no part of its own, the getters follow its file
// reference to the file. The calls that work on a plain dictionary use a temporary writer or
// reader to move data between it and its file.
unsigned char g_snapshot_target_flags = 0x7;

namespace {

constexpr t_fourcc kSnapshotType = 0x6b764073;  // 'kv@s'
constexpr const char *kSuffix = ".kivsnap";

// Snapshot files are listed among the snapshots of the file lists, and
// opened by the snapshot lists, never as documents.
const doctype kSnapshotDocument[] = {{kSnapshotType, 120, nullptr, TYPELIST_SNAPSHOTS, nullptr, 0, nullptr, nullptr}};
// The registration is a side effect of this initialiser; the bool itself is not read again.
[[maybe_unused]] const bool s_documents = doctype_register(kSnapshotDocument);

// Symbols are interned: equal text gives the same pointer, which is why the type checks further
// down compare symbols with ==.
t_symbol *S(const char *text) { return gensym(text); }
t_symbol *empty() { return gensym(""); }
t_symbol *or_empty(t_symbol *s) { return s ? s : empty(); }

// A null dictionary, a missing key and a failed read all give the empty symbol and not null, so
// callers may use s_name without a test.
t_symbol *getsym_or_empty(t_dictionary *d, const char *key)
{
    t_symbol *s = nullptr;
    if (!d || dictionary_getsym(d, S(key), &s) != 0 || !s)
        return empty();
    return s;
}

// The result is borrowed: it still belongs to d, must not be freed by the caller and ends with d.
t_dictionary *getdict(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (!d || !dictionary_entryisdictionary(d, S(key)) || dictionary_getdictionary(d, S(key), &o) != 0)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

bool is_sym(t_dictionary *d, const char *key)
{
    t_atom a;
    return dictionary_getatom(d, S(key), &a) == 0 && atom_gettype(&a) == A_SYM;
}

bool is_long(t_dictionary *d, const char *key)
{
    t_atom a;
    return dictionary_getatom(d, S(key), &a) == 0 && atom_gettype(&a) == A_LONG;
}

// A name without a dot gets the snapshot suffix, the name cut to 511
// characters first.
t_symbol *with_suffix(t_symbol *name)
{
    // A dot anywhere counts as an extension, so "mix 1.2" stays as it is while "mix" becomes
    // "mix.kivsnap".
    if (!name || std::strchr(name->s_name, '.'))
        return name;
    std::string text(name->s_name);
    if (text.size() > 511)
        text.resize(511);
    return gensym((text + kSuffix).c_str());
}

bool has_text(t_symbol *s) { return s && *s->s_name; }

// Without adopt a clone goes in, and it is freed here if the append fails, since nobody else holds
// it. An adopted value stays the caller's to deal with on failure.
void put_dict(t_dictionary *d, const char *key, t_dictionary *value, bool adopt)
{
    t_dictionary *v = adopt ? value : snapshot_clone(value);
    if (v && dictionary_appenddictionary(d, S(key), reinterpret_cast<t_object *>(v)) != 0 && !adopt)
        object_free(v);
}

// Rebuilds everything from the writer's fields on each call, so a writer can be changed and built
// again.
void build(t_snapshotwriter *x, bool fileref)
{
    // Some keys below are written on a condition, such as the file reference; without the clear,
    // one from an earlier build would stay behind.
    dictionary_clear(x->built);
    dictionary_appendsym(x->built, S("filetype"), S("VtlSnapshot"));
    // snapshotreader_parse refuses a version above 2, and also needs filetype, type and name as
    // symbols. Raising this number alone makes snapshots that the reader turns away.
    dictionary_appendlong(x->built, S("version"), 2);
    dictionary_appendlong(x->built, S("minorversion"), 0);
    dictionary_appendsym(x->built, S("name"), x->name);
    dictionary_appendsym(x->built, S("origin"), x->origin);
    dictionary_appendsym(x->built, S("type"), x->type);
    dictionary_appendsym(x->built, S("subtype"), x->subtype);
    dictionary_appendlong(x->built, S("embed"), x->embed);
    if (x->zipped)
        dictionary_appendlong(x->built, S("snapshot_is_zipped"), 1);
    // The built dictionary never owns what the writer keeps: a copy goes in.
    if (x->payload)
        put_dict(x->built, "snapshot", x->payload, false);
    if (x->list)
        put_dict(x->built, "snapshotlist", x->list, false);
    if (fileref && has_text(x->filename))
        snapshot_append_fileref(x->built, x->name, x->filename, x->folder, x->origin, x->filepos);
}

// folder "/" name split into a path id and a file name.
bool split_potential(t_symbol *folder, t_symbol *filename, short *path, char *name)
{
    // Past this test the folder has at least one character, which back() below needs.
    if (!has_text(folder) || !has_text(filename))
        return false;
    std::string full = std::string(folder->s_name);
    // Both "/a/b" and "/a/b/" with "x.kivsnap" give "/a/b/x.kivsnap".
    if (full.back() != '/')
        full += '/';
    full += filename->s_name;
    // A length equal to the limit is refused too, because the callers' buffers of that size also
    // need room for the closing null.
    if (full.size() >= KIV_PATH_CHARS)
        return false;
    return path_frompotentialpathname(full.c_str(), path, name) == 0;
}

// An empty file name makes the path call return the folder itself. Failure gives the empty symbol,
// which has_text then reads as no folder.
t_symbol *folder_name(short path)
{
    char text[KIV_PATH_CHARS] = "";
    if (path_topotentialname(path, "", text, 0) != 0)
        return empty();
    return gensym(text);
}

}  // namespace

// Null gives null; any other result belongs to the caller.
t_dictionary *snapshot_clone(t_dictionary *d) { return d ? dictionary_clone(d) : nullptr; }

// True when bit 0x4 is set and bit 0x8 is clear, as with the starting value 0x7. While it is true,
// snapshot_setembed and snapshot_ensurefilesnapshot return without touching the dictionary or the
// disk.
bool snapshot_is_desktop() { return (g_snapshot_target_flags & 0x4) && !(g_snapshot_target_flags & 0x8); }

// ---- Writer ------------------------------------------------------------------------------

t_snapshotwriter *snapshotwriter_new(t_symbol *name, t_symbol *origin, const char *type, const char *subtype,
                                     char embed, char adopt)
{
    // These two go straight to gensym and so must not be null; a null name or origin becomes the
    // empty symbol instead.
    if (!type || !subtype)
        return nullptr;
    auto *x = new (std::nothrow) t_snapshotwriter{};
    if (!x)
        return nullptr;
    x->built = dictionary_new();
    if (!x->built) {
        delete x;
        return nullptr;
    }
    x->name = or_empty(name);
    x->origin = or_empty(origin);
    x->type = gensym(type);
    x->subtype = gensym(subtype);
    x->filename = empty();
    x->folder = empty();
    // -1 means no recorded position, the same value a reference without filepos reads as.
    x->filepos = -1;
    x->embed = embed;
    // Settles for the writer's whole life whether keep() takes over the dictionaries it is given
    // or clones them.
    x->adopt = adopt;
    return x;
}

// Frees the payload and list as well as the built dictionary, including any the writer adopted, so
// a caller that handed one over must not free it.
void snapshotwriter_free(t_snapshotwriter *x)
{
    if (!x)
        return;
    if (x->built)
        object_free(x->built);
    if (x->payload)
        object_free(x->payload);
    if (x->list)
        object_free(x->list);
    delete x;
}

// Makes a writer that holds everything d describes and leaves d unchanged. The payload and list
// come through a reader, so they are filled from the referenced file when d does not carry them
// itself.
t_snapshotwriter *snapshotwriter_fromsnapshot(t_dictionary *d)
{
    if (!d)
        return nullptr;
    t_snapshotwriter *x = snapshotwriter_new(snapshot_getname(d), snapshot_getorigin(d),
                                             snapshot_gettype(d)->s_name, snapshot_getsubtype(d)->s_name,
                                             snapshot_getembed(d), 0);
    if (!x)
        return nullptr;
    snapshotwriter_copyfileref(x, d);
    // If the reader refuses d, the writer is still returned, with its names and file reference but
    // no payload or list.
    if (t_snapshotreader *r = snapshotreader_from_dictionary(d)) {
        t_dictionary *payload = nullptr, *list = nullptr;
        // These are already clones. Passing them through snapshotwriter_addpayload would clone
        // them again, since this writer was made with adopt 0, and leave the first copies with no
        // owner.
        snapshotreader_getpayload(r, &payload);
        snapshotreader_getlist(r, &list);
        // The copies the reader handed out are the writer's now.
        x->payload = payload;
        x->list = list;
        snapshotreader_free(r);
    }
    return x;
}

// Without a fileref entry x keeps the values it had, so callers that use a bare writer as a probe
// set its symbols first.
void snapshotwriter_copyfileref(t_snapshotwriter *x, t_dictionary *d)
{
    t_dictionary *ref = getdict(d, "fileref");
    if (!x || !ref)
        return;
    x->filename = getsym_or_empty(ref, "filename");
    t_symbol *folder = empty();
    const char *text = nullptr;
    // snapshot_append_fileref stores the path as a string, so that form is tried first; a path
    // held as a symbol is the fallback.
    if (dictionary_getstring(ref, S("filepath"), &text) == 0 && text)
        folder = gensym(text);
    else
        folder = getsym_or_empty(ref, "filepath");
    x->folder = folder;
    t_atom_long pos = -1;
    dictionary_getdeflong(ref, S("filepos"), &pos, -1);
    x->filepos = pos;
}

// Puts d in the slot and frees what was there. The old dictionary goes before d is read, so d must
// not be the one already held. With adopt set, d belongs to the writer from here on.
static void keep(t_snapshotwriter *x, t_dictionary **slot, t_dictionary *d)
{
    if (*slot)
        object_free(*slot);
    *slot = x->adopt ? d : snapshot_clone(d);
}

extern "C" void snapshotwriter_addpayload(t_snapshotwriter *x, t_dictionary *d) noexcept
{
    if (x)
        keep(x, &x->payload, d);
}

extern "C" void snapshotwriter_addlist(t_snapshotwriter *x, t_dictionary *d) noexcept
{
    if (x)
        keep(x, &x->list, d);
}

void snapshotwriter_addfileref(t_snapshotwriter *x, t_symbol *filename, t_symbol *folder, t_atom_long pos)
{
    if (!x)
        return;
    x->filename = with_suffix(or_empty(filename));
    x->folder = or_empty(folder);
    x->filepos = pos;
}

// The setters here expect a writer that is not null.
void snapshotwriter_setembed(t_snapshotwriter *x, char embed) { x->embed = embed; }
void snapshotwriter_setorigin(t_snapshotwriter *x, t_symbol *origin) { x->origin = or_empty(origin); }
// An empty name makes snapshotwriter_writefilesnapshot choose a new one through snapshot_newname.
void snapshotwriter_resetfilename(t_snapshotwriter *x) { x->filename = empty(); }

// Hands out a clone, so the writer keeps its own dictionary and can go on being used.
long snapshotwriter_buildtodictionary(t_snapshotwriter *x, t_dictionary **out)
{
    build(x, true);
    *out = snapshot_clone(x->built);
    return 0;
}

// Gives the built dictionary itself to the caller, which saves one clone compared with
// snapshotwriter_buildtodictionary. The writer keeps its names and file fields but loses its
// payload and list.
t_dictionary *snapshotwriter_extractdictionary(t_snapshotwriter *x)
{
    build(x, true);
    t_dictionary *d = x->built;
    x->built = dictionary_new();
    // build() put clones of these two into d, so freeing the writer's own leaves d whole.
    if (x->payload)
        object_free(x->payload);
    if (x->list)
        object_free(x->list);
    // Cleared so that snapshotwriter_free does not free them a second time.
    x->payload = x->list = nullptr;
    return d;
}

// Fills in a missing folder or file name on the writer itself. snapshot_ensurefilesnapshot reads
// both back from there to learn where the file went.
long snapshotwriter_writefilesnapshot(t_snapshotwriter *x)
{
    if (!has_text(x->folder))
        x->folder = snapshot_snapshotfolder();
    // Without any folder the file would land at the root: nothing is written.
    if (!has_text(x->folder))
        return -1;
    if (!has_text(x->filename)) {
        x->filename = snapshot_newname(x);
        // A position recorded for another file means nothing in a new one.
        x->filepos = -1;
    }
    // Does nothing to a name that snapshotwriter_addfileref or snapshot_newname has already
    // completed, because such a name holds a dot.
    x->filename = with_suffix(x->filename);
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (!split_potential(x->folder, x->filename, &path, name))
        return -1;
    return snapshotwriter_saveto(x, name, path);
}

long snapshotwriter_saveto(t_snapshotwriter *x, const char *filename, short path)
{
    build(x, false);
    t_jsonwriter *w = jsonwriter_new();
    if (!w)
        return -1;
    long err = jsonwriter_writedictionary(w, x->built);
    t_handle text = nullptr;
    if (err == 0)
        err = jsonwriter_getoutput(w, &text);
    if (err != 0 || !text) {
        object_free(w);
        // No error but no text either is still a failure, reported as -1.
        return err ? err : -1;
    }
    // Detached first, so that freeing the JSON writer leaves the text alive for the write below;
    // from here this function frees the handle.
    jsonwriter_detachoutput(w, 1);
    object_free(w);
    // Written beside the file and renamed over it: a failed write leaves
    // the old snapshot whole.
    err = sysfile_replacewithtext(filename, path, text, 0);
    sysmem_freehandle(text);
    return err;
}

// ---- Snapshot dictionaries ---------------------------------------------------------------

void snapshot_append_fileref(t_dictionary *d, t_symbol *name, t_symbol *filename, t_symbol *folder,
                             t_symbol *origin, t_atom_long pos)
{
    t_dictionary *ref = dictionary_new();
    if (!d || !ref)
        return;
    dictionary_appendsym(ref, S("name"), or_empty(name));
    dictionary_appendsym(ref, S("filename"), or_empty(filename));
    char conformed[KIV_PATH_CHARS] = "";
    // A folder that cannot be conformed is recorded as an empty path rather than a half-written
    // one.
    if (has_text(folder) && path_nameconform(folder->s_name, conformed, PATH_STYLE_KIV, PATH_TYPE_FILEDB) != 0)
        conformed[0] = 0;
    dictionary_appendstring(ref, S("filepath"), conformed);
    dictionary_appendlong(ref, S("filepos"), pos);
    short path = 0;
    char ignored[KIV_PATH_CHARS];
    // The id is made from a path number. A folder that does not resolve counts as 0, and the
    // reference is still written.
    if (!has_text(folder) || path_frompathname(folder->s_name, &path, ignored) != 0)
        path = 0;
    dictionary_appendsym(ref, S("snapshotfileid"),
                         snapshot_createfileid(or_empty(filename)->s_name, path, or_empty(origin), pos));
    // Removed before the append, so that d ends up with just the new reference.
    dictionary_deleteentry(d, S("fileref"));
    dictionary_appenddictionary(d, S("fileref"), reinterpret_cast<t_object *>(ref));
}

// Hashes the full path, the origin and the position run together: "/s/a.kivsnap", "org" and -1
// give the text "/s/a.kivsnaporg-1". The same file, origin and position therefore give the same
// id, and a moved file gets another one.
t_symbol *snapshot_createfileid(const char *filename, short path, t_symbol *origin, t_atom_long pos)
{
    char full[KIV_PATH_CHARS] = "";
    if (path_topotentialname(path, filename, full, 0) != 0)
        full[0] = 0;
    // Room enough for the longest 32-bit value, "-2147483648", which takes 11 characters and the
    // closing null.
    char number[16];
    std::snprintf(number, sizeof number, "%d", static_cast<int>(pos));
    std::string text = std::string(full) + or_empty(origin)->s_name + number;
    if (text.size() > 2047)
        text.resize(2047);
    char *digest = nullptr;
    if (md5_hash(text.c_str(), static_cast<long>(text.size()), &digest) != 0 || !digest)
        return empty();
    t_symbol *id = gensym(digest);
    sysmem_freeptr(digest);
    return id;
}

// Tries the current project's folder for snapshots, then "Snapshots" in the user's Kiv folder,
// creating it if needed, then the desktop. The result is the empty symbol when none of them can be
// had, so callers test it with has_text.
t_symbol *snapshot_snapshotfolder()
{
    short path = 0;
    if (t_object *project = kivcore_event_getproject(eventcontext_get())) {
        t_atom_long answer = reinterpret_cast<t_atom_long>(
            object_method(project, S("getpathforfilekind"), S("kivsnapshot")));
        path = static_cast<short>(answer);
    }
    if (!path) {
        short user = path_userkivfolder();
        if (user && (path_getpath(user, "Snapshots", &path) != 0 || !path)) {
            // The failed lookup may have left something in path, and the tests below take any
            // value but 0 as a folder found.
            path = 0;
            short err = path_createfolder(user, "Snapshots", &path);
            if (err != 0) {
                error("could not create '%s' folder in the Kiv folder (%i)", "Snapshots", static_cast<int>(err));
                path = 0;
            }
        }
    }
    if (!path)
        path = path_desktopfolder();
    return path ? folder_name(path) : empty();
}

// Finds a name not yet used in the writer's folder, or in the default one if it has none. For
// "lead" it tries "lead.kivsnap", then "lead_" with the day's date, then that with "_1", "_2" and
// so on. It creates nothing, so the name is free only as of the check.
t_symbol *snapshot_newname(t_snapshotwriter *x)
{
    t_symbol *folder = has_text(x->folder) ? x->folder : snapshot_snapshotfolder();
    short path = 0;
    char probe[KIV_PATH_CHARS];
    // Called for the folder's path number; the file name it splits off is not used.
    if (!split_potential(folder, gensym((std::string(x->name->s_name) + kSuffix).c_str()), &path, probe))
        return empty();
    std::string base(x->name->s_name);
    // Text from the last dot on is dropped, so "pad.kivsnap" does not become
    // "pad.kivsnap.kivsnap".
    const size_t dot = base.rfind('.');
    if (dot != std::string::npos)
        base.resize(dot);
    auto taken = [path](const std::string &name) {
        char full[KIV_PATH_CHARS];
        // The last argument 1 asks for a check that the file exists, so 0 here means the name is
        // in use. Elsewhere 0 is passed, as the file may not have been made yet.
        return path_topotentialname(path, name.c_str(), full, 1) == 0;
    };
    std::string candidate = base + kSuffix;
    if (!taken(candidate))
        return gensym(candidate.c_str());
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char date[32];
    // tm_year counts from 1900 and tm_mon from 0; the zero padding keeps the date eight digits
    // long, so names sort by day.
    std::snprintf(date, sizeof date, "%d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    const std::string dated = base + "_" + date;
    candidate = dated + kSuffix;
    // The highest number tried is 99999.
    for (long n = 1; taken(candidate) && n < 100000; ++n)
        candidate = dated + "_" + std::to_string(n) + kSuffix;
    // The loop ends on a free name or on its limit, so the last candidate is tested once more to
    // tell which.
    return taken(candidate) ? empty() : gensym(candidate.c_str());
}

// With a path given, this just splits it and returns 0 or -1; otherwise it asks the user. filename
// must have room for KIV_PATH_CHARS characters.
long snapshot_userpathtofilename(t_symbol *path, t_symbol *name, char *filename, short *outpath)
{
    if (has_text(path)) {
        char text[KIV_PATH_CHARS];
        std::snprintf(text, sizeof text, "%s", path->s_name);
        return path_frompotentialpathname(text, outpath, filename) == 0 ? 0 : -1;
    }
    interface_saveas_promptset("Save Snapshot...");
    unsigned types[1] = {kSnapshotType};
    interface_saveas_autoextension(1);
    interface_saveas_setselectedtype(kSnapshotType);
    std::string proposed(or_empty(name)->s_name);
    if (proposed.size() > 511)
        proposed.resize(511);
    const size_t dot = proposed.rfind('.');
    // "lead.kivsnap" is cut to "lead" before the suffix goes on again. A dot in first place is
    // left, as cutting there would leave no name.
    if (dot != std::string::npos && dot > 0)
        proposed.resize(dot);
    std::snprintf(filename, 512, "%s%s", proposed.c_str(), kSuffix);
    unsigned type = 0;
    return interface_saveasdialog_extended(filename, outpath, &type, types, 1);
}

t_symbol *snapshot_getfileid(t_dictionary *d) { return getsym_or_empty(getdict(d, "fileref"), "snapshotfileid"); }

char snapshot_getembed(t_dictionary *d)
{
    t_atom_long embed = 0;
    if (d)
        dictionary_getdeflong(d, S("embed"), &embed, 0);
    return static_cast<char>(embed);
}

// Mode 0 turns embedding on, mode 1 turns it off, and mode 2 leaves the flag alone and only brings
// the payload and list into d. Other modes change nothing.
void snapshot_setembed(t_dictionary *d, long mode)
{
    if (!d || snapshot_is_desktop())
        return;
    // Read before the flag is rewritten, because the branches below depend on what it was.
    const char old = snapshot_getembed(d);
    if (mode == 0 || mode == 1) {
        dictionary_deleteentry(d, S("embed"));
        dictionary_appendlong(d, S("embed"), mode == 0 ? 1 : 0);
    }
    if (mode == 1 && old == 1) {
        if (t_snapshotwriter *w = snapshotwriter_fromsnapshot(d)) {
            snapshotwriter_writefilesnapshot(w);
            snapshotwriter_free(w);
        }
        dictionary_deleteentry(d, S("snapshot"));
        dictionary_deleteentry(d, S("snapshotlist"));
    } else if ((mode == 0 && old == 0) || mode == 2) {
        // Reached, for example, with mode 0 on a snapshot whose flag was 0. The reader works on a
        // clone of d and hands out further clones, so it can be freed before d is edited.
        if (t_snapshotreader *r = snapshotreader_from_dictionary(d)) {
            t_dictionary *payload = nullptr, *list = nullptr;
            snapshotreader_getpayload(r, &payload);
            snapshotreader_getlist(r, &list);
            snapshotreader_free(r);
            // If neither d nor its file has a payload this is null, and d is left as it was.
            if (payload) {
                dictionary_deleteentry(d, S("snapshot"));
                dictionary_appenddictionary(d, S("snapshot"), reinterpret_cast<t_object *>(payload));
            }
            if (list) {
                dictionary_deleteentry(d, S("snapshotlist"));
                dictionary_appenddictionary(d, S("snapshotlist"), reinterpret_cast<t_object *>(list));
            }
        }
    }
}

void snapshot_setname(t_dictionary *d, t_symbol *name)
{
    if (!d)
        return;
    dictionary_deleteentry(d, S("name"));
    dictionary_appendsym(d, S("name"), or_empty(name));
}

t_symbol *snapshot_getname(t_dictionary *d) { return getsym_or_empty(d, "name"); }
t_symbol *snapshot_getorigin(t_dictionary *d) { return getsym_or_empty(d, "origin"); }
t_symbol *snapshot_gettype(t_dictionary *d) { return getsym_or_empty(d, "type"); }
t_symbol *snapshot_getsubtype(t_dictionary *d) { return getsym_or_empty(d, "subtype"); }

void snapshot_getfilepathandname(t_dictionary *d, t_symbol **folder, t_symbol **filename)
{
    // A writer on the stack, used just to share snapshotwriter_copyfileref. It owns no
    // dictionaries, so it needs no free, and the preset symbols are the answer when d has no
    // reference.
    t_snapshotwriter probe{};
    probe.filename = probe.folder = empty();
    snapshotwriter_copyfileref(&probe, d);
    if (folder)
        *folder = probe.folder;
    if (filename)
        *filename = probe.filename;
}

// Returns 0 when the file is found and -1 otherwise. Either out pointer may be null; on failure
// filename is set to the empty symbol and path is not written.
long snapshot_getfilenameandvol(t_dictionary *d, t_symbol **filename, short *path)
{
    t_symbol *folder = empty(), *name = empty();
    snapshot_getfilepathandname(d, &folder, &name);
    if (filename)
        *filename = empty();
    if (!has_text(name))
        return -1;
    // The recorded folder first: the search path may hold another file of
    // the name.
    if (has_text(folder)) {
        std::string full = snapshot_fullpath(folder, name);
        char found[KIV_PATH_CHARS];
        short vol = 0;
        if (!full.empty() && path_frompathname(full.c_str(), &vol, found) == 0) {
            if (filename)
                *filename = gensym(found);
            if (path)
                *path = vol;
            return 0;
        }
    }
    // The search may rewrite the name it is given, and a symbol's text is shared, so it works on a
    // copy.
    char text[KIV_PATH_CHARS];
    std::snprintf(text, sizeof text, "%s", name->s_name);
    t_fourcc types[TYPELIST_MAXTYPES];
    short count = 0;
    typelist_make(types, TYPELIST_SNAPSHOTS, &count);
    short vol = 0;
    t_fourcc outtype = 0;
    if (locatefile_extended(text, &vol, &outtype, types, count) == 0) {
        if (filename)
            *filename = gensym(text);
        if (path)
            *path = vol;
        return 0;
    }
    return -1;
}

// Also true when the file turns up along the search path and not in the folder the reference
// records.
bool snapshot_fileexists(t_dictionary *d)
{
    short path = 0;
    return snapshot_getfilenameandvol(d, nullptr, &path) == 0;
}

// Gives an empty string on failure. snapshot_deletefile looks this exact text up in its set, so
// whoever fills that set needs paths spelled the same way.
std::string snapshot_fullpath(t_symbol *folder, t_symbol *filename)
{
    short path = 0;
    char name[KIV_PATH_CHARS], full[KIV_PATH_CHARS];
    if (!split_potential(folder, filename, &path, name) || path_topotentialname(path, name, full, 0) != 0)
        return {};
    return full;
}

// A null set puts no further limit on what may go; otherwise the full path must be in it. Returns
// 0 only when the file was deleted.
long snapshot_deletefile(t_dictionary *d, const std::set<std::string> *only)
{
    // A document from someone else names any file it likes: only a snapshot
    // file at the folder it records, when that is the Snapshots folder, is
    // ever deleted, never one found elsewhere along the search path.
    t_symbol *folder = empty(), *name = empty();
    snapshot_getfilepathandname(d, &folder, &name);
    // A slash in the name could lead out of the recorded folder, which would defeat the folder
    // comparison below.
    if (!has_text(folder) || !has_text(name) || std::strchr(name->s_name, '/'))
        return -1;
    const std::string full = snapshot_fullpath(folder, name);
    if (full.empty() || (only && !only->count(full)))
        return -1;
    t_symbol *snapshots = snapshot_snapshotfolder();
    // Both folders are turned into path numbers and back into names, so the comparison does not
    // depend on how the reference spelled its folder.
    short own = 0, recorded = 0;
    char ignored[KIV_PATH_CHARS];
    if (!has_text(snapshots) || path_frompathname(snapshots->s_name, &own, ignored) != 0 ||
        path_frompathname(folder->s_name, &recorded, ignored) != 0 ||
        std::string(folder_name(own)->s_name) != folder_name(recorded)->s_name)
        return -1;
    // The file has to parse as a snapshot before it is deleted; the suffix alone is not enough.
    t_snapshotreader *r = snapshotreader_from_filename(name->s_name, recorded);
    if (!r)
        return -1;
    snapshotreader_free(r);
    return path_deletefile(name->s_name, recorded) == 0 ? 0 : -1;
}

// Writes a file only if none can be found. filename and folder are set just in that case, so a
// caller should preset them and test for a change. d itself is not altered and still needs its
// reference updated.
void snapshot_ensurefilesnapshot(t_dictionary *d, t_symbol **filename, t_symbol **folder)
{
    if (!d || snapshot_is_desktop() || snapshot_fileexists(d))
        return;
    if (t_snapshotwriter *w = snapshotwriter_fromsnapshot(d)) {
        snapshotwriter_writefilesnapshot(w);
        if (filename)
            *filename = w->filename;
        if (folder)
            *folder = w->folder;
        snapshotwriter_free(w);
    }
}

// ---- Reader ------------------------------------------------------------------------------

t_snapshotreader *snapshotreader_new()
{
    auto *x = new (std::nothrow) t_snapshotreader{};
    if (x) {
        x->filename = x->folder = x->name = x->origin = x->type = x->subtype = x->filetype = empty();
        x->filepos = -1;
    }
    return x;
}

extern "C" void snapshotreader_free(t_snapshotreader *x) noexcept
{
    if (!x)
        return;
    // The payload and list are not freed on their own, because they lie inside this dictionary.
    if (x->dict)
        object_free(x->dict);
    delete x;
}

// Checks d and points the reader's fields into it without taking it over. On success the caller
// stores d in x->dict; on failure the caller still has d to free. File fields keep their earlier
// values when d has no fileref.
long snapshotreader_parse(t_snapshotreader *x, t_dictionary *d)
{
    if (!d || !is_sym(d, "filetype") || !is_sym(d, "type") || !is_long(d, "version"))
        return -1;
    x->filetype = getsym_or_empty(d, "filetype");
    x->type = getsym_or_empty(d, "type");
    dictionary_getlong(d, S("version"), &x->version);
    x->minorversion = 0;
    dictionary_getdeflong(d, S("minorversion"), &x->minorversion, 0);
    // Versions up to 2 pass and 3 is refused; the minor version is kept but not tested.
    if (x->version > 2 || !is_sym(d, "name"))
        return -1;
    x->name = getsym_or_empty(d, "name");
    x->origin = getsym_or_empty(d, "origin");
    x->subtype = getsym_or_empty(d, "subtype");
    x->zipped = 0;
    dictionary_getdeflong(d, S("snapshot_is_zipped"), &x->zipped, 0);
    x->payload = getdict(d, "snapshot");
    x->list = getdict(d, "snapshotlist");
    if (t_dictionary *ref = getdict(d, "fileref")) {
        t_snapshotwriter probe{};
        probe.filename = probe.folder = empty();
        snapshotwriter_copyfileref(&probe, d);
        x->filename = probe.filename;
        x->folder = probe.folder;
        x->filepos = probe.filepos;
        (void)ref;
    }
    return 0;
}

// Works on a clone, so the caller may change or free d while the reader lives.
extern "C" t_snapshotreader *snapshotreader_from_dictionary(t_dictionary *d) noexcept
{
    t_dictionary *copy = snapshot_clone(d);
    if (!copy)
        return nullptr;
    t_snapshotreader *x = snapshotreader_new();
    if (!x || snapshotreader_parse(x, copy) != 0) {
        // x->dict is not set yet, so snapshotreader_free will not free the copy and it has to go
        // here.
        object_free(copy);
        snapshotreader_free(x);
        return nullptr;
    }
    x->dict = copy;
    return x;
}

t_snapshotreader *snapshotreader_from_filename(const char *filename, short path)
{
    t_filehandle fh = nullptr;
    if (!filename || path_opensysfile(filename, path, &fh, 1) != 0)
        return nullptr;
    t_handle text = sysmem_newhandle(0);
    long err = text ? sysfile_readtextfile(fh, text, 0, TEXT_NULL_TERMINATE) : -1;
    // Closed before the error is looked at, so a failed read does not leave the file open.
    sysfile_close(fh);
    t_dictionary *d = err == 0 ? dictionary_new() : nullptr;
    // The handle may be longer than the text it holds.
    const long length = text ? static_cast<long>(strnlen(*text, sysmem_handlesize(text))) : 0;
    // d is made only after a successful read, and that needs a text handle, so *text is valid
    // whenever d is.
    if (d && dictionary_deserializeblob(d, length, *text) != 0) {
        object_free(d);
        d = nullptr;
    }
    if (text)
        sysmem_freehandle(text);
    if (!d)
        return nullptr;
    t_snapshotreader *x = snapshotreader_new();
    if (!x || snapshotreader_parse(x, d) != 0) {
        object_free(d);
        snapshotreader_free(x);
        return nullptr;
    }
    // Taken over without a clone, since this dictionary was made here and nobody else holds it.
    x->dict = d;
    return x;
}

// Gives a separate reader for the file x refers to, which the caller frees, or null if x names no
// file or it cannot be read.
t_snapshotreader *snapshotreader_from_fileref(t_snapshotreader *x)
{
    if (!x || !has_text(x->folder) || !has_text(x->filename))
        return nullptr;
    short path = 0;
    char name[KIV_PATH_CHARS];
    if (!split_potential(x->folder, x->filename, &path, name))
        return nullptr;
    return snapshotreader_from_filename(name, path);
}

static t_snapshotreader *reader_from_userpath(t_symbol *name, char ensure)
{
    t_fourcc types[TYPELIST_MAXTYPES];
    short count = 0;
    typelist_make(types, TYPELIST_SNAPSHOTS, &count);
    char filename[KIV_PATH_CHARS] = "";
    short path = 0;
    t_fourcc outtype = 0;
    if (has_text(name)) {
        std::snprintf(filename, 512, "%s", name->s_name);
        if (locatefile_extended(filename, &path, &outtype, types, count) != 0) {
            // A name with a dot is taken as complete. One without gets a second try: "lead" is
            // looked for as given, then as "lead.kivsnap".
            if (std::strchr(name->s_name, '.'))
                return nullptr;
            // Written afresh from the symbol, as the failed search may have changed the buffer.
            std::snprintf(filename, sizeof filename, "%.511s%s", name->s_name, kSuffix);
            if (locatefile_extended(filename, &path, &outtype, types, count) != 0)
                return nullptr;
        }
    } else {
        interface_dialog_setkey(kSnapshotType);
        unsigned t = 0;
        unsigned list[TYPELIST_MAXTYPES];
        for (short i = 0; i < count; ++i)
            list[i] = types[i];
        if (interface_open_dialog(filename, &path, &t, list, count) != 0)
            return nullptr;
    }
    if (!*filename)
        return nullptr;
    t_snapshotreader *x = snapshotreader_from_filename(filename, path);
    if (!x)
        return nullptr;
    t_symbol *folder = folder_name(path);
    // Without a folder there is nothing to refer to, so the reader is returned with whatever
    // reference the file held.
    if (!has_text(folder))
        return x;
    // These stay null unless snapshot_ensurefilesnapshot writes a new file; then the reference
    // names that file instead of the one opened.
    t_symbol *outname = nullptr, *outfolder = nullptr;
    if (ensure)
        snapshot_ensurefilesnapshot(x->dict, &outname, &outfolder);
    snapshot_append_fileref(x->dict, x->name, outname ? outname : gensym(filename), outfolder ? outfolder : folder,
                            x->origin, -1);
    // The dictionary changed under the parsed pointers: parse them again,
    // keeping the file fields as the file had them.
    t_symbol *fn = x->filename, *fo = x->folder;
    t_atom_long fp = x->filepos;
    snapshotreader_parse(x, x->dict);
    x->filename = fn;
    x->folder = fo;
    x->filepos = fp;
    return x;
}

extern "C" t_snapshotreader *snapshotreader_from_userpath(t_symbol *name, char ensure) noexcept
{
    // The work inside uses std::string, which can throw, and an exception leaving a noexcept
    // function would end the program.
    return snapshot_guard([&] { return reader_from_userpath(name, ensure); }, static_cast<t_snapshotreader *>(nullptr));
}

// Asks whether the snapshot's type is among the given ones. With checklist set, a list is judged
// by its entries and not by its own type: for types a and b, entries a and b fit, while a and c do
// not.
extern "C" long snapshotreader_fitstype(t_snapshotreader *x, long count, t_symbol **types, char checklist) noexcept
{
    if (!x)
        return 0;
    auto among = [count, types](t_symbol *type) {
        for (long i = 0; types && i < count; ++i)
            if (types[i] == type)
                return true;
        return false;
    };
    if (checklist && x->type == S("list")) {
        t_object *entries = nullptr;
        // A list with no entries holds nothing that could fail to fit.
        if (!x->list || dictionary_getatomarray(x->list, S("entries"), &entries) != 0 || !entries)
            return true;
        long n = 0;
        t_atom *av = nullptr;
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(entries), &n, &av);
        for (long i = 0; i < n; ++i) {
            auto *o = static_cast<t_object *>(atom_getobj(av + i));
            // Entries that are not dictionaries, or that the reader refuses below, are passed over
            // and do not count against the list.
            if (!o || atom_gettype(av + i) != A_OBJ || object_classname(o) != S("dictionary"))
                continue;
            t_snapshotreader *r = snapshotreader_from_dictionary(reinterpret_cast<t_dictionary *>(o));
            if (!r)
                continue;
            // Compares the entry's own type without going into it, so a list within a list fits
            // only if "list" is among the types.
            const bool fits = among(r->type);
            snapshotreader_free(r);
            if (!fits)
                return false;
        }
        return true;
    }
    return among(x->type);
}

void snapshotreader_getsnapshot(t_snapshotreader *x, t_dictionary **out) { *out = snapshot_clone(x ? x->dict : nullptr); }

// The reader's own part wins; the file is opened only when there is none. *out stays null if
// neither has it.
static void get_part(t_snapshotreader *x, t_dictionary **out, bool payload)
{
    *out = nullptr;
    if (!x)
        return;
    t_dictionary *own = payload ? x->payload : x->list;
    if (own) {
        *out = snapshot_clone(own);
        return;
    }
    if (!has_text(x->filename))
        return;
    // Reads the file's own parts directly, so a reference inside that file is not followed and
    // files that name each other cannot loop. The clone is needed because freeing the reader ends
    // the original.
    if (t_snapshotreader *file = snapshotreader_from_fileref(x)) {
        *out = snapshot_clone(payload ? file->payload : file->list);
        snapshotreader_free(file);
    }
}

// Returns 0 even when no payload was found, so callers must test *out, which is theirs to free. -1
// means just that out was null.
extern "C" t_kiv_err snapshotreader_getpayload(t_snapshotreader *x, t_dictionary **out) noexcept
{
    if (!out)
        return -1;
    *out = nullptr;
    snapshot_guard([&] { get_part(x, out, true); });
    return 0;
}

// Looks for the list apart from the payload: a snapshot that carries its payload but no list still
// has its file opened here.
extern "C" t_kiv_err snapshotreader_getlist(t_snapshotreader *x, t_dictionary **out) noexcept
{
    if (!out)
        return -1;
    *out = nullptr;
    snapshot_guard([&] { get_part(x, out, false); });
    return 0;
}

// Looks at the reader's own dictionary only. After a 0, snapshotreader_getpayload may still find a
// payload in the referenced file.
extern "C" long snapshotreader_haspayload(t_snapshotreader *x) noexcept { return x && x->payload ? 1 : 0; }
extern "C" long snapshotreader_haslist(t_snapshotreader *x) noexcept { return x && x->list ? 1 : 0; }
extern "C" t_symbol *snapshotreader_getname(t_snapshotreader *x) noexcept { return x ? x->name : empty(); }
extern "C" t_symbol *snapshotreader_getorigin(t_snapshotreader *x) noexcept { return x ? x->origin : empty(); }
// Read from the dictionary at each call, so it gives the id of a reference that was added after
// the first parse.
t_symbol *snapshotreader_getfileid(t_snapshotreader *x) { return x ? snapshot_getfileid(x->dict) : empty(); }
