// The patcher dictionary: how a patcher writes itself into one (the keys
// in their fixed order), how a new patcher takes its settings from one, and
// how boxes and cords are pasted from one into a patcher. The JSON text of a
// document is this dictionary under the one key "patcher".
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/services/interfaces.h"
#include "kernel/unexported.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/eventcontext.h"
#include "kiv/jpatcherdoc.h"
#include "kiv/jpatcherfile.h"
#include "kiv/json.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/savedattr.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/cordcolour.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/documents/jpatcherdoc_internal.h"
#include "patcher/cords/jpatchline_internal.h"
#include "patcher/parameters/mapping_internal.h"
#include "patcher/parameters/paramhub_internal.h"
#include "patcher/psyms.h"

namespace {

// A patcher record being written, in the chain from the innermost.
struct WriteFrame {
    t_jpatcher *p;
    WriteFrame *outer;
};

struct DictState {
    // The patcher whose save started the write under way (main thread).
    t_jpatcher *writing = nullptr;
    // The patchers whose records are being written (main thread).
    WriteFrame *open = nullptr;
};

DictState s_dict;

t_symbol *sym(const char *text) { return gensym(text); }
t_symbol *empty() { return gensym(""); }

t_dictionary *dict_of(t_object *o) { return reinterpret_cast<t_dictionary *>(o); }

t_dictionary *subdict(t_dictionary *d, t_symbol *key)
{
    t_object *o = nullptr;
    if (!d || dictionary_getdictionary(d, key, &o) != 0 || !o)
        return nullptr;
    return dict_of(o);
}

void put_floats(t_dictionary *d, const char *key, const double *v, long n)
{
    t_atom av[4];
    for (long i = 0; i < n; ++i)
        atom_setfloat(av + i, v[i]);
    dictionary_appendatoms(d, sym(key), n, av);
}

void put_rect(t_dictionary *d, const char *key, const t_rect &r)
{
    const double v[4] = {r.x, r.y, r.width, r.height};
    put_floats(d, key, v, 4);
}

void put_long(t_dictionary *d, const char *key, t_atom_long v) { dictionary_appendlong(d, sym(key), v); }

void put_sym(t_dictionary *d, const char *key, t_symbol *s) { dictionary_appendsym(d, sym(key), s ? s : empty()); }

// ---- Writing ----------------------------------------------------------------

// The window rectangle to save: the first view in a window gives it; with no
// such view the patcher's own.
t_rect saved_rect(t_jpatcher *p)
{
    t_rect r = p->defrect;
    patcher_find<t_object>(p->viewlist, [&r](t_object *view) {
        t_object *holder = nullptr;
        if (!zgetfn(view, sym("getholder")) || !zgetfn(view, sym("getsaverect")))
            return false;
        object_method(view, sym("getholder"), &holder);
        if (!holder)
            return false;
        object_method(view, sym("getsaverect"), &r);
        return true;
    });
    return r;
}

void append_window(t_jpatcher *p, t_dictionary *d)
{
    bool poszero = p->openrect.x == 0 && p->openrect.y == 0;
    bool sizezero = p->openrect.width == 0 && p->openrect.height == 0;
    if (poszero || sizezero)
        put_rect(d, "rect", saved_rect(p));
    if (!(poszero && sizezero))
        put_rect(d, "openrect", p->openrect);
}

void append_settings(t_jpatcher *p, t_dictionary *d)
{
    put_long(d, "bglocked", p->bglocked);
    put_long(d, "openinpresentation", p->openinpresentation);
    dictionary_appendfloat(d, sym("default_fontsize"), p->fontsize);
    put_long(d, "default_fontface", p->fontface);
    put_sym(d, "default_fontname", p->fontname);
    put_long(d, "gridonopen", p->gridonopen ? 2 : 1);
    put_floats(d, "gridsize", p->gridsize, 2);
    put_long(d, "gridsnaponopen", p->gridsnaponopen ? 2 : 1);
    put_long(d, "objectsnaponopen", p->objectsnaponopen);
    put_long(d, "statusbarvisible", p->statusbarvisible);
    put_long(d, "toolbarvisible", p->toolbarvisible);
    put_long(d, "lefttoolbarpinned", p->lefttoolbarpinned);
    put_long(d, "toptoolbarpinned", p->toptoolbarpinned);
    put_long(d, "righttoolbarpinned", p->righttoolbarpinned);
    put_long(d, "bottomtoolbarpinned", p->bottomtoolbarpinned);
    if (t_object *view = static_cast<t_object *>(linklist_getindex(p->viewlist, 0)))
        if (zgetfn(view, sym("update_jpatcher_toolbars_unpinned_last_save_attr")))
            object_method(view, sym("update_jpatcher_toolbars_unpinned_last_save_attr"));
    put_long(d, "toolbars_unpinned_last_save", p->toolbars_unpinned_last_save);
    put_long(d, "tallnewobj", p->tallnewobj);
    put_long(d, "boxanimatetime", p->boxanimatetime);
    put_long(d, "imprint", p->imprint);
    put_long(d, "enablehscroll", p->enablehscroll);
    put_long(d, "enablevscroll", p->enablevscroll);
    dictionary_appendfloat(d, sym("devicewidth"), p->devicewidth);
    put_sym(d, "description", p->description);
    put_sym(d, "digest", p->digest);
    put_sym(d, "tags", p->tags);
    put_sym(d, "style", p->style);
    put_sym(d, "subpatcher_template", p->subpatcher_template);
}

void append_flags(t_jpatcher *p, t_dictionary *d)
{
    if (!p->showrootpatcherontab)
        put_long(d, "showrootpatcherontab", 0);
    t_atom_long showontab = object_attr_getlong(p, sym("showontab"));
    if (showontab)
        put_long(d, "showontab", showontab);
    if (p->helpsidebarclosed)
        put_long(d, "helpsidebarclosed", 1);
    if (p->workspacedisabled)
        put_long(d, "workspacedisabled", 1);
    if (p->isolateaudio)
        put_long(d, "isolateaudio", 1);
    put_long(d, "assistshowspatchername", p->assistshowspatchername);
    if (p->enabletransparentbgwithtitlebar)
        put_long(d, "enabletransparentbgwithtitlebar", 1);
    interface_jpatcher_savedependencies(reinterpret_cast<struct _jpatcher *>(p), d);
    if (p->globalpatchername && p->globalpatchername != empty())
        put_sym(d, "globalpatchername", p->globalpatchername);
    if (p->defaultfocusbox && p->defaultfocusbox != empty())
        put_sym(d, "defaultfocusbox", p->defaultfocusbox);
    if (p->title && p->title != empty())
        put_sym(d, "title", p->title);
}

// The record of one element (box or cord), as the element writes it; null
// when memory ran out.
t_dictionary *element_record(t_object *x)
{
    t_dictionary *record = patcher_record_new();
    if (record)
        object_method(x, psyms().appendtodictionary, record);
    return record;
}

// The {key: record} elements of an array, gathered first and handed to
// the array in one block: appending them one by one would copy the whole
// array for every element, which makes saving a large patcher quadratic.
class Elements {
public:
    ~Elements()
    {
        for (t_atom &a : atoms_)
            object_free(static_cast<t_object *>(atom_getobj(&a)));
    }

    // Appends {key: record} for one element; false when memory ran out.
    bool add(t_symbol *key, t_object *x)
    {
        t_dictionary *wrapper = patcher_record_new();
        t_dictionary *record = wrapper ? element_record(x) : nullptr;
        if (!record) {
            patcher_release(wrapper);
            return false;
        }
        dictionary_appenddictionary(wrapper, key, reinterpret_cast<t_object *>(record));
        t_atom a;
        atom_setobj(&a, wrapper);
        try {
            atoms_.push_back(a);
        } catch (const std::bad_alloc &) {
            object_free(wrapper);
            return false;
        }
        return true;
    }

    // The array of the elements (which it then owns) under the key; an
    // array that cannot take them is written empty.
    void put(t_dictionary *d, const char *key)
    {
        t_atomarray *array = atomarray_new(0, nullptr);
        if (!array)
            return;
        atomarray_flags(array, ATOMARRAY_FLAG_FREECHILDREN);
        if (!atoms_.empty() && atomarray_setatoms(array, static_cast<long>(atoms_.size()), atoms_.data()) == 0)
            atoms_.clear();
        if (dictionary_appendatomarray(d, sym(key), reinterpret_cast<t_object *>(array)) != 0)
            object_free(array);
    }

private:
    std::vector<t_atom> atoms_;
};

// Calls add(box) for the boxes front to back (the box list runs back to
// front), while it answers true for as many as the list held.
template <typename Add>
void each_box_to_save(t_jpatcher *p, bool onlymarked, Add add)
{
    long count = static_cast<long>(linklist_getsize(p->boxlist));
    // The boxes as the list holds them, walked from its end: one pass.
    std::vector<void *> boxes(static_cast<size_t>(count));
    count = count > 0 ? static_cast<long>(linklist_makearray(p->boxlist, boxes.data(), count)) : 0;
    long written = 0;
    for (long i = count - 1; i >= 0; --i) {
        auto *box = static_cast<t_object *>(boxes[static_cast<size_t>(i)]);
        if (!box || (onlymarked && !jpatcher_box_checktemp(jpatcher_obj(p), box)))
            continue;
        if (written >= count) {
            object_post(nullptr, "jpatcher_appendobjtoatomarray: overflow");
            break;
        }
        if (add(box))
            ++written;
    }
}

void append_boxes(t_jpatcher *p, t_dictionary *d, bool onlymarked)
{
    Elements elements;
    t_symbol *key = psyms().box;
    each_box_to_save(p, onlymarked, [&](t_object *box) { return elements.add(key, box); });
    elements.put(d, "boxes");
}

// A cord the user is still drawing, or one whose free end retracts before
// it goes, has an open end: it is no part of the document.
bool line_to_save(t_object *line)
{
    if (!jpatchline_is(line))
        return true;
    const t_jpatchline *x = jpatchline_of(line);
    return x->box1 && x->box2;
}

void append_lines(t_jpatcher *p, t_dictionary *d)
{
    Elements elements;
    t_symbol *key = psyms().patchline;
    patcher_each<t_object>(p->linelist, [&](t_object *line) {
        if (line_to_save(line))
            elements.add(key, line);
    });
    elements.put(d, "lines");
}

// ---- Writing straight to text -----------------------------------------------

// A save to text writes each element's record as soon as it is made and
// frees it before the next is made, instead of building the whole
// document's record first: the record of a large patcher is many times the
// size of the caches, and a record that is written and freed while it is
// fresh costs a fraction of one read back from memory twice. The patcher's
// record holds the box and cord lists themselves (references) where the
// arrays go; the writer hands them back here when it reaches them.
struct Streaming {
    t_jpatcher *p;
    // One {key: record} holder per kind of element: each new record takes
    // the place of the one written before (which goes with it).
    t_dictionary *boxholder = nullptr;
    t_dictionary *lineholder = nullptr;
};

// Writes the element's {key: record} as the next element of the array
// being written; false (nothing written) when memory ran out.
bool stream_element(t_jsonwriter *w, t_dictionary *&holder, t_symbol *key, t_object *x, long index)
{
    if (!holder && !(holder = patcher_record_new()))
        return false;
    t_dictionary *record = element_record(x);
    if (!record)
        return false;
    if (dictionary_appenddictionary(holder, key, reinterpret_cast<t_object *>(record)) != 0) {
        object_free(record);
        return false;
    }
    jsonwriter_nextelement(w, index);
    jsonwriter_writedictionary(w, holder);
    return true;
}

// A cord's record is written without being made when only the cord's own
// code would make it: nobody else could see it.
bool stream_line(t_jsonwriter *w, t_dictionary *&holder, t_object *line, long index)
{
    if (!jpatchline_is(line) || !jpatchline_record_writable(jpatchline_of(line)))
        return stream_element(w, holder, psyms().patchline, line, index);
    jsonwriter_nextelement(w, index);
    t_atom_long opened = jsonwriter_opendictionary(w);
    jsonwriter_writekey(w, psyms().patchline);
    jpatchline_writerecord(jpatchline_of(line), w);
    jsonwriter_closedictionary(w, opened);
    return true;
}

long stream_hook(t_jsonwriter *w, t_object *o, void *context)
{
    auto *s = static_cast<Streaming *>(context);
    t_jpatcher *p = s->p;
    if (o == reinterpret_cast<t_object *>(p->boxlist)) {
        jsonwriter_openarray(w);
        long n = 0;
        each_box_to_save(p, false, [&](t_object *box) {
            bool written = stream_element(w, s->boxholder, psyms().box, box, n);
            n += written ? 1 : 0;
            return written;
        });
        jsonwriter_closearray(w);
        return 1;
    }
    if (o == reinterpret_cast<t_object *>(p->linelist)) {
        jsonwriter_openarray(w);
        long n = 0;
        patcher_each<t_object>(p->linelist, [&](t_object *line) {
            if (line_to_save(line))
                n += stream_line(w, s->lineholder, line, n) ? 1 : 0;
        });
        jsonwriter_closearray(w);
        return 1;
    }
    return 0;
}

// Stands for an array the writer asks stream_hook for.
void put_streamed(t_dictionary *d, const char *key, t_linklist *list)
{
    t_atom a;
    atom_setobj(&a, list);
    dictionary_appendatom_flags(d, sym(key), &a, DICTIONARY_FLAG_REFERENCE);
}

// The styles the patcher defines, through the style layer: no "styles" key
// when there are none.
void append_styles(t_jpatcher *p, t_dictionary *d) { jpatcher_boxstyles_appendtodictionary(jpatcher_obj(p), d); }

// ---- Entries no built part reads
//
// A document may hold entries that belong to parts not built yet (box
// groups, parameters, styles, dependencies...). The patcher keeps them as
// it read them and writes them back in their place, so that a save
// changes nothing the program did not change. The keys below are the
// patcher's own: those it reads or writes, and those the loader adds for
// the length of a load. A part that comes to read a key adds it here.
const char *const kOwnKeys[] = {
    "fileversion", "appversion", "classnamespace", "rect", "defrect", "openrect", "bgcolor", "editing_bgcolor",
    "bglocked", "openinpresentation", "default_fontsize", "default_fontface", "default_fontname", "gridonopen",
    "gridsize", "gridsnaponopen", "objectsnaponopen", "statusbarvisible", "toolbarvisible", "lefttoolbarpinned",
    "toptoolbarpinned", "righttoolbarpinned", "bottomtoolbarpinned", "toolbars_unpinned_last_save", "tallnewobj",
    "boxanimatetime", "imprint", "enablehscroll", "enablevscroll", "devicewidth", "description", "digest", "tags",
    "style", "subpatcher_template", "showrootpatcherontab", "showontab", "helpsidebarclosed", "workspacedisabled",
    "isolateaudio", "assistshowspatchername", "enabletransparentbgwithtitlebar", "globalpatchername",
    "defaultfocusbox", "title", "name", "noedit", "toolbarid", "visible", "boxes", "lines", "snippetinfo",
    "autosave", "snapshot", "dependencies", "dependency_cache", "toolbaradditions", "toolbarexclusions",
    "parameter_map",
    "styles",
    // Box groups: written by the groups themselves, after the tail's cache.
    "boxgroups",
    "default_bgcolor", "color", "elementcolor", "accentcolor", "selectioncolor", "textcolor", "darkcolor",
    "textcolor_inverse", "lightcolor", "patchlinecolor", "clearcolor", "stripecolor", "bgfillcolor_type",
    "bgfillcolor_color", "bgfillcolor_color1", "bgfillcolor_color2", "bgfillcolor_angle", "bgfillcolor_proportion",
    "bgfillcolor_autogradient", "bgfillcolor_pt1", "bgfillcolor_pt2",
    "saved_attribute_attributes", "filename", "vol", "arguments", "###box###"};

// The snapshot list's entries: written by the list when the patcher has
// one, else (a subpatcher, a program that makes no lists) kept as read like
// any unread entry, so that a save does not drop the user's snapshots.
bool snapshotlist_key(t_symbol *key) { return key == sym("autosave") || key == sym("snapshot"); }

bool own_key(t_symbol *key)
{
    static const std::vector<t_symbol *> own = [] {
        std::vector<t_symbol *> keys;
        for (const char *name : kOwnKeys)
            keys.push_back(sym(name));
        return keys;
    }();
    return std::find(own.begin(), own.end(), key) != own.end();
}

// Keeps the entries of the dictionary the patcher is read from that are
// not its own, and the order of its keys.
void keep_unread(t_jpatcher *p, t_dictionary *d)
{
    patcher_release(p->unread);
    patcher_release(p->readorder);
    long n = 0;
    t_symbol **keys = nullptr;
    if (dictionary_getkeys_ordered(d, &n, &keys) != 0)
        return;
    std::vector<t_symbol *> unread;
    for (long i = 0; i < n; ++i)
        if (!own_key(keys[i]) || snapshotlist_key(keys[i]))
            unread.push_back(keys[i]);
    if (!unread.empty() && (p->unread = dictionary_new()) != nullptr) {
        unread.push_back(nullptr);
        dictionary_copyentries(d, p->unread, unread.data());
        std::vector<t_atom> order(static_cast<size_t>(n));
        for (long i = 0; i < n; ++i)
            atom_setsym(&order[static_cast<size_t>(i)], keys[i]);
        p->readorder = atomarray_new(n, order.data());
    }
    dictionary_freekeys(d, n, keys);
}

// Writes the kept entries back, each after the key that came before it in
// the document (its nearest one that is written), so that a document
// whose entries stood in the writer's order keeps its bytes.
void append_unread(t_jpatcher *p, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    long n = 0;
    t_symbol **keys = nullptr;
    if (!p->unread || !p->readorder || atomarray_getatoms(p->readorder, &ac, &av) != 0 ||
        dictionary_getkeys_ordered(d, &n, &keys) != 0)
        return;
    std::vector<t_symbol *> order(keys, keys + n);
    dictionary_freekeys(d, n, keys);
    size_t at = 0;  // where the next kept entry goes
    bool added = false;
    const bool haslist = jpatcher_has_snapshotlist(jpatcher_obj(p));
    for (long i = 0; i < ac; ++i) {
        t_symbol *key = atom_getsym(av + i);
        // A list that was emptied writes nothing: its old entries stay gone.
        if (haslist && snapshotlist_key(key))
            continue;
        auto found = std::find(order.begin(), order.end(), key);
        if (found != order.end()) {
            at = static_cast<size_t>(found - order.begin()) + 1;
        } else if (dictionary_hasentry(p->unread, key)) {
            t_symbol *one[] = {key, nullptr};
            dictionary_copyentries(p->unread, d, one);
            order.insert(order.begin() + static_cast<long>(at++), key);
            added = true;
        }
    }
    if (added)
        patcher_reorder_entries(d, order);
}

void append_tail(t_jpatcher *p, t_dictionary *d)
{
    auto *jp = reinterpret_cast<struct _jpatcher *>(p);
    interface_jpatcher_doappenddependencycachetodictionary(jp, d, 1);
    t_object *definer = nullptr;
    if (object_obex_lookup(p, sym("##attributedefiner##"), &definer) == 0 && definer)
        object_method(definer, sym("saveattributes"), p, d);
    if (p->snippetinfo) {
        // (no view, the dictionary to fill, every box)
        if (zgetfn(jpatcher_obj(p), sym("getsnippetinfo")))
            object_method(p, sym("getsnippetinfo"), nullptr, p->snippetinfo, nullptr, nullptr);
        t_dictionary *copy = dictionary_new();
        if (copy) {
            dictionary_clone_to_existing(p->snippetinfo, copy);
            if (dictionary_appenddictionary(d, sym("snippetinfo"), reinterpret_cast<t_object *>(copy)) != 0)
                object_free(copy);
        }
    }
    jpatcher_snapshot_appendtodictionary(jpatcher_obj(p), d);
    kivpatcher_jboxgroup_appendtodictionary(jpatcher_obj(p), d);
    append_styles(p, d);
    interface_jpatcher_toolbarmods_appendtodictionary(jp, d);
    object_append_saved_attr_attributes(p, d);
}

// The patcher dictionary itself, keys in their fixed order; streamed: the
// arrays of boxes and cords are left for stream_hook.
void write_patcher(t_jpatcher *p, t_dictionary *d, bool streamed)
{
    put_long(d, "fileversion", p->fileversion);
    jpatcher_appendappversiontodictionary(d);
    put_sym(d, "classnamespace", p->classnamespace);
    append_window(p, d);
    append_settings(p, d);
    append_flags(p, d);
    jpatcher_stylecolors_appendtodictionary(jpatcher_obj(p), d);
    if (streamed) {
        put_streamed(d, "boxes", p->boxlist);
        put_streamed(d, "lines", p->linelist);
    } else {
        append_boxes(p, d, false);
        append_lines(p, d);
    }
    // Made from the hub's own records: the streamed boxes are not written yet.
    param_hub_append_parameters(jpatcher_obj(p), d);
    if (jpatcher_gethub(jpatcher_obj(p), 0))
        parameter_map_appendtodictionary(jpatcher_obj(p), d);
    append_tail(p, d);
    append_unread(p, d);
}

// A patcher whose record is being written already holds itself through
// one of its boxes: following that would never end, so the inner record
// is refused.
bool write_refused(t_jpatcher *p)
{
    for (const WriteFrame *f = s_dict.open; f; f = f->outer)
        if (f->p == p) {
            object_error(jpatcher_obj(p), "%s", str_tr("patcher holds itself: its inner copy is not saved"));
            return true;
        }
    return false;
}

// Starts the record of the patcher: the patcher whose save started the
// write under way is known until the returned flag goes to write_end, and
// the frame holds the patcher until then.
bool write_begin(t_jpatcher *p, WriteFrame &frame)
{
    bool outermost = !s_dict.writing;
    if (outermost)
        s_dict.writing = p;
    frame = {p, s_dict.open};
    s_dict.open = &frame;
    p->savingview = nullptr;
    return outermost;
}

void write_end(bool outermost, const WriteFrame &frame)
{
    s_dict.open = frame.outer;
    if (outermost)
        s_dict.writing = nullptr;
}

}  // namespace

void patcher_reorder_entries(t_dictionary *d, const std::vector<t_symbol *> &order)
{
    struct Entry {
        t_symbol *key;
        t_atom value;
        t_atom_long flags;
    };
    std::vector<Entry> entries;
    void (*collect)(t_dictionary_entry *, void *) = [](t_dictionary_entry *e, void *arg) {
        static_cast<std::vector<Entry> *>(arg)->push_back({e->e_key, e->e_value, e->e_flags});
    };
    dictionary_funall(d, patcher_fn(collect), &entries);
    std::vector<Entry> sorted;
    sorted.reserve(entries.size());
    for (t_symbol *key : order)
        for (const Entry &e : entries)
            if (e.key == key) {
                sorted.push_back(e);
                break;
            }
    for (const Entry &e : entries)
        if (std::find(order.begin(), order.end(), e.key) == order.end())
            sorted.push_back(e);
    for (const Entry &e : entries)
        dictionary_chuckentry(d, e.key);
    for (const Entry &e : sorted)
        dictionary_appendatom_flags(d, e.key, &e.value, e.flags);
}

extern "C" void jpatcher_appendappversiontodictionary(t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!d)
        return;
    t_dictionary *v = dictionary_new();
    if (!v)
        return;
    long version = kivversion();
    dictionary_appendlong(v, sym("major"), (version >> 8) & 0xf);
    dictionary_appendlong(v, sym("minor"), (version >> 4) & 0xf);
    dictionary_appendlong(v, sym("revision"), version & 0xf);
    dictionary_appendsym(v, sym("architecture"), sym("x64"));
    dictionary_appendlong(v, sym("modernui"), 1);
    if (dictionary_appenddictionary(d, sym("appversion"), reinterpret_cast<t_object *>(v)) != 0)
        object_free(v);
}

extern "C" void jpatcher_appendclassnamespacetodictionary(t_object *x, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (t_jpatcher *p = jpatcher_if(x))
        if (d)
            put_sym(d, "classnamespace", p->classnamespace);
}

namespace {

// The depth of PrivateRecordSpans on the thread.
thread_local int t_private_records = 0;

}  // namespace

PrivateRecordSpan::PrivateRecordSpan() { ++t_private_records; }

PrivateRecordSpan::~PrivateRecordSpan() { --t_private_records; }

t_dictionary *patcher_record_new() { return t_private_records ? dictionary_new_unlocked() : dictionary_new(); }

t_kiv_err patcher_appendtodictionary(t_jpatcher *p, t_dictionary *d)
{
    if (!p || !d || write_refused(p))
        return KIV_ERR_GENERIC;
    t_dictionary *record = patcher_record_new();
    if (!record)
        return KIV_ERR_OUT_OF_MEM;
    JboxRecordSpan span;
    WriteFrame frame{};
    bool outermost = write_begin(p, frame);
    write_patcher(p, record, false);
    write_end(outermost, frame);
    if (dictionary_appenddictionary(d, sym("patcher"), reinterpret_cast<t_object *>(record)) != 0) {
        object_free(record);
        return KIV_ERR_GENERIC;
    }
    return KIV_ERR_NONE;
}

t_kiv_err patcher_writejson(t_jpatcher *p, t_jsonwriter *w)
{
    if (!p || !w || write_refused(p))
        return KIV_ERR_GENERIC;
    t_dictionary *top = patcher_record_new();
    t_dictionary *record = top ? patcher_record_new() : nullptr;
    if (!record) {
        patcher_release(top);
        return KIV_ERR_OUT_OF_MEM;
    }
    // The span lasts while the elements are written: their records are
    // made then.
    JboxRecordSpan span;
    WriteFrame frame{};
    bool outermost = write_begin(p, frame);
    write_patcher(p, record, true);
    t_kiv_err err = KIV_ERR_NONE;
    if (dictionary_appenddictionary(top, sym("patcher"), reinterpret_cast<t_object *>(record)) != 0) {
        object_free(record);
        err = KIV_ERR_GENERIC;
    } else {
        Streaming streaming{p};
        jsonwriter_setobjecthook(w, stream_hook, &streaming);
        jsonwriter_writedictionary(w, top);
        jsonwriter_setobjecthook(w, nullptr, nullptr);
        patcher_release(streaming.boxholder);
        patcher_release(streaming.lineholder);
    }
    write_end(outermost, frame);
    patcher_release(top);
    return err;
}

extern "C" t_kiv_err jpatcher_appendtodictionary(t_object *x, t_dictionary *d) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p)
        return KIV_ERR_GENERIC;
    // The caller keeps what it is given, even when it asks during a save.
    int depth = t_private_records;
    t_private_records = 0;
    t_kiv_err err = patcher_appendtodictionary(p, d);
    t_private_records = depth;
    return err;
}

extern "C" t_kiv_err jpatcher_doappendboxestodictionary(t_object *x, t_dictionary *d, long onlymarked) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !d)
        return KIV_ERR_GENERIC;
    append_boxes(p, d, onlymarked != 0);
    if (!dictionary_hasentry(d, sym("boxes")))
        return KIV_ERR_GENERIC;
    return KIV_ERR_NONE;
}

// ---- Reading ----------------------------------------------------------------

namespace {

bool is_number(const t_atom *a) { return atom_gettype(a) == A_LONG || atom_gettype(a) == A_FLOAT; }

void get_char(t_dictionary *d, const char *key, char *field)
{
    t_atom_long v = 0;
    if (dictionary_getlong(d, sym(key), &v) == 0)
        *field = static_cast<char>(v != 0);
}

// A small number kept in a char (toolbar pins): out-of-range values are held
// to 0..127.
void get_small(t_dictionary *d, const char *key, char *field)
{
    t_atom_long v = 0;
    if (dictionary_getlong(d, sym(key), &v) == 0)
        *field = static_cast<char>(v < 0 ? 0 : v > 127 ? 127 : v);
}

// The characters a symbol holds: a longer text is cut when it becomes one.
constexpr size_t kSymbolChars = 32767;

// A patcher keeps its texts as symbols: a longer text read into one is cut,
// and the load says so, naming the key and the length (once: the entry is
// a symbol after it was read).
void warn_if_cut(t_dictionary *d, const char *key)
{
    const char *text = nullptr;
    if (!dictionary_entryisstring(d, sym(key)) || dictionary_getstring(d, sym(key), &text) != 0 || !text)
        return;
    size_t length = std::strlen(text);
    if (length <= kSymbolChars)
        return;
    t_symbol *file = loader_currentfile();
    warn("%s%s\"%s\" holds %zu characters: a patcher keeps only its first %zu", file ? file->s_name : "",
         file ? ": " : "", key, length, kSymbolChars);
}

void get_symbol(t_dictionary *d, const char *key, t_symbol **field)
{
    warn_if_cut(d, key);
    t_symbol *s = nullptr;
    if (dictionary_getsym(d, sym(key), &s) == 0 && s)
        *field = s;
}

bool get_rect(t_dictionary *d, const char *key, t_rect *r)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym(key), &ac, &av) != 0 || ac < 4 || !av)
        return false;
    *r = t_rect{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    return true;
}

void read_arguments_attr(t_jpatcher *p, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym("arguments"), &ac, &av) == 0 && ac > 0) {
        object_addattr_atoms(p, "arguments", sym("atom"), 0, ac, av);
        object_attr_addattr_parse(p, "arguments", "invisible", sym("long"), 0, "1");
    }
}

void read_fonts(t_jpatcher *p, t_dictionary *d)
{
    get_symbol(d, "default_fontname", &p->fontname);
    t_atom_long face = 0;
    if (dictionary_getlong(d, sym("default_fontface"), &face) == 0)
        p->fontface = static_cast<int32_t>(face);
    double size = 0;
    if (dictionary_getfloat(d, sym("default_fontsize"), &size) != 0)
        return;
    if (p->fileversion > 0) {
        p->fontsize = size;
        return;
    }
    // Older documents gave sizes in the old unit: scale by the font's own
    // height ratio when a font can be made.
    t_jfont *font = interface_jfont_create(p->fontname ? p->fontname->s_name : "", 0, 0, size);
    if (font) {
        double ratio = interface_jfont_get_heighttocharheightratio(font);
        interface_jfont_destroy(font);
        if (ratio > 0)
            size = size * 1.333333333333 / ratio;
    }
    p->fontsize = size;
}

void read_window(t_jpatcher *p, t_dictionary *d)
{
    t_rect r;
    if (get_rect(d, "rect", &r))
        p->defrect = r;
    if (get_rect(d, "defrect", &r))
        p->defrect = r;
    if (get_rect(d, "openrect", &r))
        p->openrect = r;
}

void read_settings(t_jpatcher *p, t_dictionary *d)
{
    get_symbol(d, "subpatcher_template", &p->subpatcher_template);
    get_char(d, "bglocked", &p->bglocked);
    t_atom_long v = 0;
    if (dictionary_getlong(d, sym("boxanimatetime"), &v) == 0)
        p->boxanimatetime = static_cast<int32_t>(v);
    get_char(d, "openinpresentation", &p->openinpresentation);
    t_symbol *gname = nullptr;
    if (dictionary_getsym(d, sym("globalpatchername"), &gname) == 0 && gname && gname != empty())
        object_attr_setsym(p, sym("globalpatchername"), gname);
    get_symbol(d, "toolbarid", &p->toolbarid);
    get_char(d, "tallnewobj", &p->tallnewobj);
    t_atom_long grid = 0;
    dictionary_getdeflong(d, sym("gridonopen"), &grid, 0);
    p->gridonopen = grid == 2;
    dictionary_getdeflong(d, sym("gridsnaponopen"), &grid, 0);
    p->gridsnaponopen = grid == 2;
}

void read_more(t_jpatcher *p, t_dictionary *d)
{
    get_char(d, "objectsnaponopen", &p->objectsnaponopen);
    t_atom_long status = 0;
    if (dictionary_getlong(d, sym("statusbarvisible"), &status) == 0)
        p->statusbarvisible = static_cast<char>(status);
    get_char(d, "toolbarvisible", &p->toolbarvisible);
    // Toolbar pins: each pinned state is 0, 1 or 2 (unpinned) and the last
    // save's word holds one bit per toolbar, so they are kept as numbers.
    get_small(d, "lefttoolbarpinned", &p->lefttoolbarpinned);
    get_small(d, "toptoolbarpinned", &p->toptoolbarpinned);
    get_small(d, "righttoolbarpinned", &p->righttoolbarpinned);
    get_small(d, "bottomtoolbarpinned", &p->bottomtoolbarpinned);
    get_small(d, "toolbars_unpinned_last_save", &p->toolbars_unpinned_last_save);
    get_char(d, "enablehscroll", &p->enablehscroll);
    get_char(d, "enablevscroll", &p->enablevscroll);
    get_symbol(d, "defaultfocusbox", &p->defaultfocusbox);
    double width = 0;
    if (dictionary_getfloat(d, sym("devicewidth"), &width) == 0)
        p->devicewidth = width;
    get_char(d, "showrootpatcherontab", &p->showrootpatcherontab);
    if (dictionary_hasentry(d, sym("showontab"))) {
        t_atom mode;
        if (dictionary_getatom(d, sym("showontab"), &mode) == 0)
            object_attr_setvalueof(p, sym("showontab"), 1, &mode);
    }
    get_char(d, "workspacedisabled", &p->workspacedisabled);
    get_char(d, "helpsidebarclosed", &p->helpsidebarclosed);
    get_symbol(d, "description", &p->description);
    get_symbol(d, "digest", &p->digest);
    get_symbol(d, "tags", &p->tags);
    get_char(d, "assistshowspatchername", &p->assistshowspatchername);
    get_char(d, "isolateaudio", &p->isolateaudio);
    get_char(d, "enabletransparentbgwithtitlebar", &p->enabletransparentbgwithtitlebar);
    get_symbol(d, "style", &p->style);
}

void read_names(t_jpatcher *p, t_dictionary *d)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym("gridsize"), &ac, &av) == 0 && ac == 2 && av && is_number(av) &&
        is_number(av + 1)) {
        p->gridsize[0] = atom_getfloat(av);
        p->gridsize[1] = atom_getfloat(av + 1);
    }
    get_symbol(d, "name", &p->name);
    get_symbol(d, "title", &p->title);
    get_char(d, "noedit", &p->noedit);
    // The window opens at the fixed place and size where those are set.
    if (p->openrect.x != 0 && p->openrect.y != 0) {
        p->defrect.x = p->openrect.x;
        p->defrect.y = p->openrect.y;
    }
    if (p->openrect.width != 0 && p->openrect.height != 0) {
        p->defrect.width = p->openrect.width;
        p->defrect.height = p->openrect.height;
    }
}

void read_file_identity(t_jpatcher *p, t_dictionary *d)
{
    t_symbol *filename = nullptr;
    t_atom_long vol = 0;
    if (dictionary_getsym(d, sym("filename"), &filename) != 0) {
        t_object *stored = nullptr;
        if (object_obex_lookup(p, sym("filename"), &stored) == 0 && stored)
            filename = reinterpret_cast<t_symbol *>(stored);
    }
    if (dictionary_getlong(d, sym("vol"), &vol) != 0) {
        t_object *stored = nullptr;
        if (object_obex_lookup(p, sym("vol"), &stored) == 0)
            vol = reinterpret_cast<t_atom_long>(stored);
    }
    if (filename && filename != empty() && vol != 0)
        jpatcher_filename(jpatcher_obj(p), filename->s_name, static_cast<short>(vol));
    else
        p->path = vol;
}

}  // namespace

void jpatcher_fromdictionary(t_jpatcher *p, t_dictionary *d)
{
    jpatcher_initdefaults(jpatcher_obj(p));
    keep_unread(p, d);
    t_object *holder = nullptr;
    bool keptbox = dictionary_getobject(d, sym("###box###"), &holder) == 0 && holder;
    if (keptbox)
        object_obex_storeflags(p, sym("###box###"), holder, HASHTAB_FLAG_KEEP);
    read_arguments_attr(p, d);
    dictionary_getdeflong(d, sym("fileversion"), &p->fileversion, 0);
    t_symbol *ns = nullptr;
    if (dictionary_getsym(d, sym("classnamespace"), &ns) == 0 && ns && ns != empty())
        p->classnamespace = ns;
    read_window(p, d);
    t_jrgba color;
    long ac = 4;
    t_atom *av = nullptr;
    if (dictionary_getatoms(d, sym("bgcolor"), &ac, &av) == 0 && ac >= 4 && av) {
        color = t_jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
        p->locked_bgcolor = color;
    }
    if (dictionary_getatoms(d, sym("editing_bgcolor"), &ac, &av) == 0 && ac >= 4 && av)
        p->editing_bgcolor =
            t_jrgba{atom_getfloat(av), atom_getfloat(av + 1), atom_getfloat(av + 2), atom_getfloat(av + 3)};
    read_fonts(p, d);
    read_settings(p, d);
    jpatcher_stylecolors_fromdictionary(jpatcher_obj(p), d);
    t_atom_long imprint = 0;
    dictionary_getlong(d, sym("imprint"), &imprint);
    read_more(p, d);
    interface_jpatcher_restoredependencies(reinterpret_cast<struct _jpatcher *>(p), d);
    read_names(p, d);
    read_file_identity(p, d);
    if (t_dictionary *snippet = subdict(d, sym("snippetinfo"))) {
        t_dictionary *copy = dictionary_new();
        if (copy && dictionary_clone_to_existing(snippet, copy) == 0) {
            patcher_release(p->snippetinfo);
            p->snippetinfo = copy;
        } else {
            patcher_release(copy);
        }
    }
    interface_jpatcher_toolbarmods_fromdictionary(reinterpret_cast<struct _jpatcher *>(p), d);
    object_process_saved_attr_attributes(p, d);
    // The paste defines the patcher's styles before its boxes, which take
    // values from them.
    jpatcher_pastefromdictionary(jpatcher_obj(p), d);
    if (keptbox)
        object_obex_chuck(p, sym("###box###"));
    p->fileversion = 1;
}

// ---- Pasting ------------------------------------------------------------------

namespace {

// The record of a box or cord that has been made, freed when the loader
// says nothing will read it again.
void release_element(bool consume, t_atom *element)
{
    if (consume)
        jsonrecords_release(element);
}

// Makes the kept record the atom stands for, for the last time, and calls
// fn(its dictionary), freed right after; when it cannot be made, says so.
template <typename Fn>
void make_kept(const t_atom *standin, const char *leftout, Fn &fn)
{
    t_atom made;
    if (loader_makerecord(standin, true, &made) != KIV_ERR_NONE) {
        error("patcher: out of memory, a %s is left out", leftout);
        return;
    }
    fn(&made);
    jsonrecords_release(&made);
}

// A large file's list that holds nothing but kept records: the numbers of
// its records are taken out and the list emptied first, so that it is not
// held while the patch it describes grows. False (nothing done) when the
// list holds anything else, or when there is no room for the numbers.
template <typename Fn>
bool each_kept(t_atomarray *list, long ac, t_atom *av, const char *leftout, Fn &fn)
{
    for (long i = 0; i < ac; ++i)
        if (!loader_keptrecord(av + i))
            return false;
    auto *numbers = reinterpret_cast<uint32_t *>(sysmem_newptr(static_cast<t_ptr_size>(ac) * sizeof(uint32_t)));
    if (!numbers)
        return false;
    for (long i = 0; i < ac; ++i)
        numbers[i] = static_cast<uint32_t>(av[i].a_w.w_long);
    atomarray_clear(list);
    for (long i = 0; i < ac; ++i) {
        t_atom standin;
        standin.a_type = A_NOTHING;
        standin.a_w.w_long = numbers[i];
        make_kept(&standin, leftout, fn);
    }
    sysmem_freeptr(numbers);
    return true;
}

// Calls fn(element dictionary) for each element of the array that is one,
// or, in the outermost file's patcher, that stands for one kept compact by
// the load (made just before the call and freed right after it; when it
// cannot be made, says so).
template <typename Fn>
void each_element(t_dictionary *d, const char *key, const char *leftout, bool consume, Fn &&fn)
{
    t_object *array = nullptr;
    long ac = 0;
    t_atom *av = nullptr;
    if (dictionary_getatomarray(d, sym(key), &array) != 0 || !array ||
        atomarray_getatoms(reinterpret_cast<t_atomarray *>(array), &ac, &av) != 0)
        return;
    auto *list = reinterpret_cast<t_atomarray *>(array);
    if (consume && ac > 0 && each_kept(list, ac, av, leftout, fn))
        return;
    bool kept = false, allread = true;
    for (long i = 0; i < ac; ++i) {
        if (atomisdictionary(av + i)) {
            fn(av + i);
            release_element(consume, av + i);
        } else if (consume && loader_keptrecord(av + i)) {
            kept = true;
            t_atom standin = av[i];
            atom_setobj(av + i, nullptr);
            make_kept(&standin, leftout, fn);
        } else {
            allread = false;
        }
    }
    // A list every element of which has been read and freed goes before
    // the next list's elements are made.
    if (kept && allread)
        atomarray_clear(list);
}

void add_fallback_appversion(t_dictionary *d)
{
    if (dictionary_hasentry(d, sym("appversion")))
        return;
    t_dictionary *v = dictionary_new();
    if (!v)
        return;
    dictionary_appendlong(v, sym("major"), 5);
    dictionary_appendlong(v, sym("minor"), 0);
    dictionary_appendlong(v, sym("revision"), 0);
    dictionary_appendsym(v, sym("architecture"), sym("x86"));
    if (dictionary_appenddictionary(d, sym("appversion"), reinterpret_cast<t_object *>(v)) != 0)
        object_free(v);
}

void paste_contents(t_jpatcher *p, t_dictionary *d)
{
    bool consume = loader_consumes(d);
    t_symbol *newobject = sym("newobject");
    each_element(d, "boxes", "box", consume, [p, newobject](t_atom *element) {
        t_atom rv;
        object_method_typed(p, newobject, 1, element, &rv);
    });
    // Cords keep the file's order in the list, so a document read and saved
    // again writes its cords as it held them. Into a patcher without cords
    // (every load) they go in at the head as always and the list is turned
    // round once; otherwise each goes in after the one read before it.
    long saved = p->pastelineindex;
    bool fresh = linklist_getsize(p->linelist) == 0;
    p->pastelineindex = fresh ? -1 : 0;
    t_symbol *newpatchline = sym("newpatchline");
    CordColourScope colour(p);
    each_element(d, "lines", "cord", consume, [p, newpatchline](t_atom *element) {
        t_atom rv;
        object_method_typed(p, newpatchline, 1, element, &rv);
    });
    if (fresh) {
        linklist_reverse(p->linelist);
        jpatcher_cords_changed(p);
    }
    p->pastelineindex = saved;
}

}  // namespace

extern "C" t_kiv_err jpatcher_pastefromdictionary(t_object *x, t_dictionary *given) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !given)
        return KIV_ERR_NONE;
    bool context = p->path != 0;
    if (context)
        eventcontext_begin(10, 0, 0, jpatcher_obj(p));
    bool ownremap = !p->namechanges;
    // The paste's renaming, asked for both ends of every cord, is read and
    // written by this thread alone: it needs no mutex.
    if (ownremap && (p->namechanges = dictionary_new()))
        dictionary_readonly(p->namechanges, 1);
    t_dictionary *d = subdict(given, sym("patcher"));
    if (!d)
        d = given;
    t_symbol *PD = sym("#PD");
    t_object *formerPD = PD->s_thing;
    PD->s_thing = reinterpret_cast<t_object *>(d);
    add_fallback_appversion(d);
    // Every box asks whether the document has the modern look: it is read
    // once for the paste. The document stays bound and alive until the
    // paste ends, and nothing changes its version meanwhile.
    ModernUiScope look;
    // A clipping's styles (a document's too) before the boxes that name them.
    jpatcher_definestylesfromdictionary(jpatcher_obj(p), d);
    param_hub_paste_parameters(jpatcher_obj(p), d);
    paste_contents(p, d);
    // Read once the parameters they name are there to be followed.
    parameter_map_fromdictionary_direct(jpatcher_obj(p), d, 0);
    kivpatcher_jboxgroup_restorefromdictionary(jpatcher_obj(p), d);
    if (ownremap)
        patcher_release(p->namechanges);
    PD->s_thing = formerPD;
    if (context)
        eventcontext_end();
    return KIV_ERR_NONE;
}

t_kiv_err patcher_pastefromdictionary(t_jpatcher *p, t_dictionary *d)
{
    return jpatcher_pastefromdictionary(jpatcher_obj(p), d);
}

extern "C" t_kiv_err jpatcher_pastefrompatcher(t_object *x, t_object *source) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    t_jpatcher *src = jpatcher_if(source);
    if (!p || !src)
        return KIV_ERR_NONE;
    t_dictionary *d = dictionary_new();
    if (!d)
        return KIV_ERR_NONE;
    append_boxes(src, d, false);
    append_lines(src, d);
    jpatcher_pastefromdictionary(x, d);
    object_free(d);
    return KIV_ERR_NONE;
}

extern "C" t_kiv_err jpatcher_pastefrombinbuf(t_object *x, void *binbuf, long owner) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    if (!p || !binbuf)
        return KIV_ERR_NONE;
    short formerpath = path_getdefault();
    path_setdefault(static_cast<short>(p->path), 0);
    t_symbol *P = sym("#P"), *PO = sym("#PO");
    t_object *formerP = P->s_thing;
    P->s_thing = jpatcher_obj(p);
    sym("patcher")->s_thing = jpatcher_obj(p);
    if (owner)
        PO->s_thing = jpatcher_obj(p);
    if (p->legacyfont)
        p->legacyfont->number = -1;
    p->linecount = 0;
    t_atom args[10];
    for (long i = 0; i < 10; ++i) {
        char name[4] = {'#', static_cast<char>('0' + i), 0, 0};
        atom_setsym(args + i, sym(name));
    }
    binbuf_eval(binbuf, 10, args, nullptr);
    PO->s_thing = nullptr;
    P->s_thing = formerP;
    if (p->legacyfont)
        p->legacyfont->number = -1;
    p->linecount = 0;
    path_setdefault(formerpath, 0);
    return KIV_ERR_NONE;
}
