// Saving a patcher: its JSON text in a handle, written to its file so that
// a failed write never harms the old document, the "write" and "writeas"
// messages, the file type of a patcher, and the optional sorting of a saved
// dictionary.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/fileerror.h"
#include "kernel/host.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherfile.h"
#include "kiv/json.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "patcher/editing/controller_internal.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/jpatcherdoc_internal.h"

namespace {

t_symbol *sym(const char *text) { return gensym(text); }

constexpr t_fourcc kJSON = fileformat_fourcc("JSON");

// ---- Sorting -------------------------------------------------------------------------

// Texts compared byte by byte as signed values; a prefix comes first. True
// when a comes first or the texts are equal.
bool string_before(const char *a, const char *b)
{
    for (;; ++a, ++b) {
        auto ca = static_cast<signed char>(*a), cb = static_cast<signed char>(*b);
        if (ca != cb)
            return !*a || (*b && ca < cb);
        if (!*a)
            return true;
    }
}

bool string_less(const char *a, const char *b) { return !string_before(b, a); }

// Puts the keys of the dictionary in byte order (values untouched).
void sort_keys(t_dictionary *d)
{
    long n = 0;
    t_symbol **names = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &names) != 0)
        return;
    std::vector<t_symbol *> keys(names, names + n);
    dictionary_freekeys(d, n, names);
    auto less = [](const t_symbol *a, const t_symbol *b) { return string_less(a->s_name, b->s_name); };
    if (std::is_sorted(keys.begin(), keys.end(), less))
        return;
    std::stable_sort(keys.begin(), keys.end(), less);
    patcher_reorder_entries(d, keys);
}

t_dictionary *subdict(t_dictionary *d, const char *key)
{
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, sym(key), &o) != 0 || !o)
        return nullptr;
    return reinterpret_cast<t_dictionary *>(o);
}

bool element_array(t_dictionary *d, const char *name, long *ac, t_atom **av)
{
    t_object *array = nullptr;
    return dictionary_getatomarray(d, sym(name), &array) == 0 && array &&
           atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), ac, av) == 0;
}

struct Line {
    t_dictionary *record;
    t_symbol *source, *destination;
    t_atom_long outlet, inlet;
    bool complete;
};

Line line_of(t_dictionary *record)
{
    Line l{record, nullptr, nullptr, 0, 0, false};
    long ac = 0;
    t_atom *av = nullptr;
    bool s = dictionary_getatoms(record, sym("source"), &ac, &av) == 0 && ac >= 2 && atom_gettype(av) == A_SYM;
    if (s) {
        l.source = atom_getsym(av);
        l.outlet = atom_getlong(av + 1);
    }
    bool dd = dictionary_getatoms(record, sym("destination"), &ac, &av) == 0 && ac >= 2 && atom_gettype(av) == A_SYM;
    if (dd) {
        l.destination = atom_getsym(av);
        l.inlet = atom_getlong(av + 1);
    }
    l.complete = s && dd;
    return l;
}

// Source id, destination id ascending; then outlet and inlet descending.
bool line_less(const Line &a, const Line &b)
{
    if (!a.complete || !b.complete)
        return false;
    if (a.source != b.source)
        return string_less(a.source->s_name, b.source->s_name);
    if (a.destination != b.destination)
        return string_less(a.destination->s_name, b.destination->s_name);
    if (a.outlet != b.outlet)
        return a.outlet > b.outlet;
    return a.inlet > b.inlet;
}

t_kiv_err sort_named(t_dictionary *top, t_symbol *name);

// Sorts the records of the patcher dictionary's array.
t_kiv_err sort_array(t_dictionary *pd, bool lines)
{
    long ac = 0;
    t_atom *av = nullptr;
    const char *elementkey = lines ? "patchline" : "box";
    if (!element_array(pd, lines ? "lines" : "boxes", &ac, &av))
        return KIV_ERR_GENERIC;
    t_kiv_err result = KIV_ERR_NONE;
    std::vector<Line> records;
    std::vector<t_dictionary *> holders;
    for (long i = 0; i < ac; ++i) {
        if (!atomisdictionary(av + i))
            continue;
        auto *element = static_cast<t_dictionary *>(atom_getobj(av + i));
        t_dictionary *record = subdict(element, elementkey);
        result = KIV_ERR_GENERIC;
        if (!record)
            continue;
        result = KIV_ERR_NONE;
        if (subdict(record, "patcher")) {
            sort_named(record, sym("boxes"));
            sort_named(record, sym("lines"));
        }
        sort_keys(record);
        records.push_back(line_of(record));
        holders.push_back(element);
    }
    if (!lines || records.size() < 2)
        return result;
    std::stable_sort(records.begin(), records.end(), line_less);
    // Each element takes its record in the new order: its one entry is
    // given away and the next record put in its place.
    for (t_dictionary *holder : holders)
        dictionary_chuckentry(holder, sym(elementkey));
    for (size_t i = 0; i < holders.size(); ++i)
        dictionary_appenddictionary(holders[i], sym(elementkey), reinterpret_cast<t_object *>(records[i].record));
    return result;
}

t_kiv_err sort_named(t_dictionary *top, t_symbol *name)
{
    bool lines = name == sym("lines");
    if (!lines && name != sym("boxes"))
        return KIV_ERR_GENERIC;
    t_dictionary *pd = subdict(top, "patcher");
    if (!pd)
        return KIV_ERR_GENERIC;
    return sort_array(pd, lines);
}

// ---- Saving --------------------------------------------------------------------------

bool runtime_without_host() { return patcher_runtime_mode() && !(g_kiv_target_flags & 0x8); }

t_kiv_err dosavetohandle(t_jpatcher *p, t_handle *h)
{
    if (runtime_without_host())
        return KIV_ERR_NONE;
    eventcontext_begin(13, 0, 0, jpatcher_obj(p));
    jpatcher_savebang(p);
    // The record lives only while it is written: its many small blocks
    // come from the thread's arena and go back together.
    sysmem_arena_begin();
    PrivateRecordSpan alone;
    t_jsonwriter *writer = jsonwriter_new();
    if (writer) {
        // A sorted record must be whole before it is sorted; any other is
        // written as it is made.
        if (patcher_preference_long("sortpatcherdictonsave")) {
            if (t_dictionary *d = patcher_record_new()) {
                patcher_appendtodictionary(p, d);
                jpatcher_sortdictionary(d);
                jsonwriter_writedictionary(writer, d);
                object_free(d);
            }
        } else {
            patcher_writejson(p, writer);
        }
        t_handle out = nullptr;
        jsonwriter_getoutput(writer, &out);
        jsonwriter_detachoutput(writer, 1);
        if (h)
            *h = out;
        else if (out)
            sysmem_freehandle(out);
    }
    patcher_release(writer);
    sysmem_arena_end();
    eventcontext_end();
    return KIV_ERR_NONE;
}

t_object *watcher_of(t_jpatcher *p) { return p->filewatcher && !object_isnogood(p->filewatcher) ? p->filewatcher : nullptr; }

void tell_watcher(t_jpatcher *p, const char *msg)
{
    if (t_object *w = watcher_of(p))
        if (zgetfn(w, sym(msg)))
            object_method(w, sym(msg));
}

// The patcher that a save of flag bit 0 reaches: up the boxes while the
// patcher has no folder.
t_jpatcher *save_target(t_jpatcher *p)
{
    for (int depth = 0; depth < 4096 && !p->path && p->box; ++depth) {
        t_jpatcher *up = jpatcher_if(jbox_of(p->box)->patcher);
        if (!up)
            break;
        p = up;
    }
    return p;
}

bool has_parent(t_jpatcher *p) { return jpatcher_get_parentpatcher(jpatcher_obj(p)) != nullptr; }

void after_save(t_jpatcher *p, const char *name, short path, bool samefile)
{
    p->imported = 0;
    bool keepname = !p->editedabstraction && !samefile && has_parent(p);
    if (!keepname) {
        jpatcher_filename(jpatcher_obj(p), name, path);
        // The history now stands where the file does: the patcher is clean
        // and its undo log goes.
        controller_marksaved(jpatcher_obj(p));
        jpatcher_clean(jpatcher_obj(p));
    }
    if (samefile)
        tell_watcher(p, "notifyotherclients");
    else
        jpatcher_snapshot_rewriteorigin(jpatcher_obj(p));
    p->legacyfilename = sym("");
}

void jpatcher_dowrite(t_jpatcher *p, t_symbol *, long, t_atom *)
{
    if (t_object *view = static_cast<t_object *>(linklist_getindex(p->viewlist, 0))) {
        object_method(view, sym("rawwindsave"));
        return;
    }
    t_symbol *filepath = jpatcher_getfilepath(jpatcher_obj(p));
    if (!filepath || !filepath->s_name[0])
        return;
    char name[KIV_PATH_CHARS] = {};
    short path = 0;
    if (path_frompathname(filepath->s_name, &path, name) != 0 || !name[0])
        return;
    jpatcher_saveto(jpatcher_obj(p), nullptr, name, path, 0);
}

void jpatcher_dowriteas(t_jpatcher *p, t_symbol *, long, t_atom *)
{
    if (t_object *view = static_cast<t_object *>(linklist_getindex(p->viewlist, 0)))
        object_method(view, sym("rawwindsaveas"));
}

void write_message(t_jpatcher *p) { jpatcher_write(jpatcher_obj(p)); }
void writeas_message(t_jpatcher *p) { jpatcher_writeas(jpatcher_obj(p)); }
t_kiv_err savetohandle_message(t_jpatcher *p, t_handle *h) { return dosavetohandle(p, h); }
t_kiv_err saveto_message(t_jpatcher *p, t_object *view, const char *name, t_atom_long path, t_atom_long flags)
{
    return jpatcher_saveto(jpatcher_obj(p), view, name, static_cast<short>(path), static_cast<long>(flags));
}

}  // namespace

void jpatcher_class_addobtrusive(t_kivclass *c);

void jpatcher_class_adddocument(t_kivclass *c)
{
    classbuild<t_jpatcher> b(c);
    b.addmethod<write_message>("write");
    b.addmethod<writeas_message>("writeas");
    b.addmethod<savetohandle_message, A_CANT>("savetohandle");
    b.addmethod<savetohandle_message, A_CANT>("savevelldevicetohandle");
    if (!patcher_runtime_mode())
        b.addmethod<saveto_message, A_CANT>("saveto");
    jpatcher_class_addobtrusive(c);
}

extern "C" t_kiv_err jpatcher_sortnameddictionary(t_dictionary *d, t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!d)
        return KIV_ERR_GENERIC;
    return sort_named(d, name);
}

extern "C" t_kiv_err jpatcher_sortdictionary(t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_kiv_err a = jpatcher_sortnameddictionary(d, sym("boxes"));
    t_kiv_err b = jpatcher_sortnameddictionary(d, sym("lines"));
    return a | b;
}

extern "C" t_kiv_err jpatcher_savetohandle(t_object *x, t_handle *h) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return KIV_ERR_GENERIC;
    return dosavetohandle(p, h);
}

extern "C" t_kiv_err jpatcher_saveto(t_object *x, t_object *view, const char *name, short path, long flags) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !name || !name[0])
        return KIV_ERR_GENERIC;
    p->savingview = nullptr;
    if (flags & 1)
        p = save_target(p);
    else
        p->savingview = view;
    if (p->saver && !object_isnogood(p->saver)) {
        t_handle h = nullptr;
        dosavetohandle(p, &h);
        long done = 0;
        object_method(p->saver, sym("goandsave"), p, h, &done);
        if (h)
            sysmem_freehandle(h);
        if (done)
            return KIV_ERR_NONE;
    }
    bool samefile = p->filename && p->path && p->filename != sym("") && strcmp(p->filename->s_name, name) == 0 &&
                    p->path == path;
    p->savestate = path;
    t_handle h = nullptr;
    dosavetohandle(p, &h);
    p->savestate = 0;
    if (samefile)
        tell_watcher(p, "stop");
    t_kiv_err err = KIV_ERR_GENERIC;
    // The document's own file, the one it was opened from, may be a link
    // the user keeps (a "current" document naming the real one): the save
    // goes to the file it names. Any other file is never written through a
    // link.
    if (h && samefile)
        err = sysfile_replaceowndocument(name, path, h, TEXT_LB_UNIX);
    else if (h)
        err = sysfile_replacewithtext(name, path, h, TEXT_LB_UNIX);
    if (err != 0)
        error("jpatcher_saveto: error %d writing %s%s", static_cast<int>(err), name, fileerror_suffix(err));
    if (samefile)
        tell_watcher(p, "start");
    if (h)
        sysmem_freehandle(h);
    if (err != 0)
        return err;
    after_save(p, name, path, samefile);
    return KIV_ERR_NONE;
}

extern "C" void jpatcher_write(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_jpatcher *p = jpatcher_if(x))
        if (!patcher_runtime_mode())
            defer_low(p, patcher_fn(jpatcher_dowrite), nullptr, 0, nullptr);
}

extern "C" void jpatcher_writeas(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_jpatcher *p = jpatcher_if(x))
        if (!patcher_runtime_mode())
            defer_low(p, patcher_fn(jpatcher_dowriteas), nullptr, 0, nullptr);
}

extern "C" t_symbol *jpatcher_getfiletype(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_fourcc type = jpatcher_filetype(x);
    if (!type)
        return sym("");
    char text[5] = {static_cast<char>(type >> 24), static_cast<char>(type >> 16), static_cast<char>(type >> 8),
                    static_cast<char>(type), 0};
    return sym(text);
}

extern "C" t_fourcc jpatcher_filetype(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return 0;
    t_object *hkvd = nullptr;
    if (p->project && object_obex_lookup(p, sym("##hkvd##"), &hkvd) == 0)
        return fileformat_fourcc("hkvd");
    if (p->snippetinfo)
        return fileformat_fourcc("kSnp");
    if (p->classnamespace == sym("box"))
        return kJSON;
    if (p->assoc && !object_isnogood(p->assoc) && zgetfn(p->assoc, sym("getpatcherfiletype")))
        return static_cast<t_fourcc>(reinterpret_cast<uintptr_t>(object_method(p->assoc, sym("getpatcherfiletype"))));
    // Fifth character, then the first three in upper case: "dsp.xyz" gives
    // "xDSP".
    const char *ns = p->classnamespace ? p->classnamespace->s_name : "";
    size_t n = strlen(ns);
    auto at = [ns, n](size_t i) { return static_cast<unsigned char>(i < n ? ns[i] : ' '); };
    auto up = [](unsigned char c) { return static_cast<t_fourcc>(toupper(c)); };
    return (static_cast<t_fourcc>(at(4)) << 24) | (up(at(0)) << 16) | (up(at(1)) << 8) | up(at(2));
}
