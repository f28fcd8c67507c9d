// The files a patcher uses: the distinct file users (abstractions and
// objects of plug-in classes), their listing in a text window, and their
// collecting into a folder the user chooses, with the further files the
// objects report through "fileusage" (the "#CX" messages, answered by a
// collector while the collection runs).
#include <cstdio>
#include <cstring>
#include <string>

#include "kernel/base/kiv_assert.h"
#include "kernel/object/classbuild.h"
#include "kernel/services/interfaces.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/dictutil.h"
#include "kiv/jpatcherapi.h"
#include "kiv/jpatchercollect.h"
#include "kiv/jpatcherfile.h"
#include "kiv/jpatcherquery.h"
#include "kiv/jpatcherservices.h"
#include "kiv/linklist.h"
#include "kiv/message.h"
#include "kiv/object.h"
#include "kiv/path.h"
#include "kiv/post.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysfile.h"
#include "kiv/sysmem.h"
#include "kiv/translate.h"
#include "patcher/jpatcher_internal.h"
#include "patcher/psyms.h"

namespace {

// Left columns are this much wider than the longest display name.
constexpr long kColumnGap = 19;
// Size of the buffers that snprintf fills; longer text is cut. The right column is joined on as a
// string, so this does not limit it.
constexpr size_t kLineChars = 2048;

// Has no data of its own: it exists to receive the "#CX" messages, and its methods find the target
// folder in s_collect.
struct t_collector {
    t_object ob;
};

// The collection under way: its target folder (0: none). Main thread.
struct CollectState {
    t_kivclass *klass = nullptr;
    short folder = 0;
};
// Shared because the collector's methods are reached by messages that carry a file's name and
// folder but not the target. jpatcher_collectfiles sets the folder before the first copy and
// clears it after the last; copy_file and copy_bundle read it from here.
CollectState s_collect;

// The class, built first if need be (it is built on first use).
t_kivclass *collector_class()
{
    // klass can still be null afterwards, in runtime mode or when registration failed, so the
    // caller has to test the result.
    patcher_classes_ensure();
    return s_collect.klass;
}

t_symbol *sym(const char *text) { return gensym(text); }

bool is_empty(t_symbol *s) { return !s || !s->s_name[0]; }

bool class_has(t_kivclass *c, const char *name) { return c && c->c_messlist && class_mess(c, sym(name)); }

// The name a copy takes in the chosen folder: the last part of the name,
// so that "../x" or "a/b" can never put it elsewhere; false when nothing
// usable is left ("", ".", "..").
bool leaf_name(const char *name, char *leaf, size_t size)
{
    // "a/b" gives "b" and "../x" gives "x", while "a/" leaves nothing and is refused. A name too
    // long for the buffer is refused rather than cut, since a cut name would be a different file.
    const char *slash = name ? std::strrchr(name, '/') : nullptr;
    const char *last = slash ? slash + 1 : (name ? name : "");
    if (!*last || std::strcmp(last, ".") == 0 || std::strcmp(last, "..") == 0 || std::strlen(last) >= size)
        return false;
    strncpy_zero(leaf, last, static_cast<long>(size));
    return true;
}

// The class's own file, or null for a class not loaded from one.
t_kivclass *file_class(t_object *x)
{
    // The object is checked before its class is asked for. A class counts as loaded from a file
    // only with both a folder and a file name.
    t_kivclass *c = x && !object_isnogood(x) ? object_class(x) : nullptr;
    return c && class_getpath(c) && !is_empty(c->c_filename) ? c : nullptr;
}

// A patcher's display name: its file name, else its title, else the name
// of the file it was imported from; null when all are empty.
t_symbol *patcher_displayname(t_jpatcher *p)
{
    for (t_symbol *s : {p->filename, p->title, p->legacyfilename})
        if (!is_empty(s))
            return s;
    return nullptr;
}

bool has_filepath(t_object *x) { return !is_empty(jpatcher_getfilepath(x)); }

// True when the test accepts something already in the list; this is what keeps the list free of
// duplicates.
bool listed(t_linklist *list, long (*test)(t_object *, t_symbol *), t_symbol *name)
{
    return patcher_find<t_object>(list, [&](t_object *o) { return test(o, name) != 0; });
}

// Leaves out patchers without a file path, such as subpatchers stored inside their parent.
// Duplicates are looked up by p->name, not by path.
void add_patcher(t_linklist *list, t_object *x)
{
    t_jpatcher *p = jpatcher_if(x);
    if (p && has_filepath(x) && !listed(list, jpatcher_findnamedpatcher, p->name))
        linklist_append(list, x);
}

long uniquelist_visit(void *list, t_object *x)
{
    jpatcher_uniquelist(static_cast<t_linklist *>(list), x);
    return 0;
}

long fileusage_visit(void *buffer, t_object *x)
{
    jpatcher_fileusage(buffer, x);
    return 0;
}

// Every object of the patcher and of all its subpatchers.
void each_object(t_object *p, t_jpatcher_iterfn fn, void *arg)
{
    jpatcher_iterate(p, fn, arg, JPATCHER_ITERATE_SUBPATCHERS | JPATCHER_ITERATE_OBJECTSONLY, nullptr);
}

// A list of the distinct file users of the patcher's boxes (deep); the
// things are not the list's.
t_linklist *file_users(t_object *p)
{
    t_linklist *list = linklist_new();
    if (list) {
        // Set before anything is added, so that disposing of the list leaves the objects in it
        // alone.
        linklist_flags(list, LINKLIST_FLAG_KEEP);
        each_object(p, uniquelist_visit, list);
    }
    return list;
}

void list_release(t_linklist *list)
{
    if (list)
        linklist_chuck(list);
}

// ---- The file list --------------------------------------------------------------------------

// The kind label of an object of a plug-in class.
const char *object_kind(t_kivclass *c)
{
    // "dsp64" is tested first, so a class with both methods gets the 64-bit label. The
    // untranslated labels are all padded to 15 characters, like "Abstraction    ", which lines up
    // the names after them.
    if (class_has(c, "dsp64"))
        return str_tr("Orv64 Object   ");
    if (class_has(c, "dsp"))
        return str_tr("Orv32 Object   ");
    return str_tr("Kiv Object     ");
}

// The two columns of an object's line; false when it gives none.
bool line_columns(t_object *x, std::string *left, std::string *right)
{
    // Patchers show their full file path on the right, objects of plug-in classes only the folder
    // they were loaded from.
    char text[kLineChars];
    if (t_jpatcher *p = jpatcher_if(x)) {
        t_symbol *path = jpatcher_getfilepath(x);
        t_symbol *shown = patcher_displayname(p);
        if (is_empty(path))
            return false;
        // The translated text is used as the format, so a translation has to keep its single %s.
        std::snprintf(text, sizeof text, str_tr("Abstraction    %s"), shown ? shown->s_name : "");
        *left = text;
        *right = path->s_name;
        return true;
    }
    t_kivclass *c = file_class(x);
    if (!c)
        return false;
    std::snprintf(text, sizeof text, "%s%s.%s", object_kind(c), c->c_filename->s_name, "kvo");
    *left = text;
    char folder[KIV_PATH_CHARS] = {};
    // A folder that cannot be named leaves the right column empty, but the line is still listed.
    if (path_topathname(class_getpath(c), "", folder) != 0)
        folder[0] = 0;
    *right = folder;
    return true;
}

void insert_text(t_object *window, const char *text)
{
    object_method(window, sym("inserttext"), text, sym("utf-8"));
}

// ---- Collecting ---------------------------------------------------------------------------------

// Copies the named file of the folder into the chosen one.
bool copy_file(short from, const char *name)
{
    // The source is opened by the name as given, which may contain folders, while the copy takes
    // only the last part. Folder 0 is refused, and the target is only set while a collection runs.
    char leaf[KIV_PATH_CHARS];
    return from && leaf_name(name, leaf, sizeof leaf) && path_copyfile(from, name, s_collect.folder, leaf) == 0;
}

// An external's bundle (a folder) from its class's folder.
bool copy_bundle(t_kivclass *c)
{
    // For a class file "foo" the bundle is "foo.kvo". path_copyfolder wants its source as a folder
    // number, so the bundle's full pathname is built first and then turned into one.
    char bundle[KIV_PATH_CHARS];
    std::snprintf(bundle, sizeof bundle, "%s.kvo", c->c_filename->s_name);
    char leaf[KIV_PATH_CHARS];
    char pathname[KIV_PATH_CHARS];
    t_pathobject folder{};
    short made = 0;
    if (!leaf_name(bundle, leaf, sizeof leaf) || path_topathname(class_getpath(c), leaf, pathname) != 0 ||
        pathobject_fromstring(&folder, pathname) != 0)
        return false;
    short from = pathobject_genpath(&folder);
    return from && path_copyfolder(from, s_collect.folder, leaf, 1, &made) == 0;
}

// A patcher's file; an unsaved patcher (no name, or no folder) cannot be
// collected.
void collect_patcher(t_jpatcher *p)
{
    // Failures here and in collect_user are posted and go no further, so one missing file does not
    // stop the rest of the collection.
    t_symbol *name = patcher_displayname(p);
    if (!name || !p->path) {
        error("%s", str_tr("Could not collect a patcher (it might be unsaved)"));
        return;
    }
    if (!copy_file(static_cast<short>(p->path), name->s_name))
        error(str_tr("can't open %s to include"), name->s_name);
}

void collect_user(t_object *x)
{
    if (t_jpatcher *p = jpatcher_if(x)) {
        collect_patcher(p);
        return;
    }
    if (t_kivclass *c = file_class(x))
        if (!copy_bundle(c))
            error(str_tr("can't open %s to include"), c->c_filename->s_name);
}

void collector_addfile(t_collector *, t_atom_long, t_symbol *name, t_atom_long path)
{
    if (!name || name == sym("<none>"))
        return;
    t_fileinfo info{};
    short from = static_cast<short>(path);
    // The file has to exist in the reported folder before a copy is tried; either failure posts
    // the same message.
    if (path_fileinfo(name->s_name, from, &info) != 0 || !copy_file(from, name->s_name))
        error(str_tr("can't open %s to include"), name->s_name);
}

// These accept the other messages registered in jpatcher_collector_initclass and copy nothing, so
// that they find a method on the collector; only "addfile" brings files in.
void collector_ignore_ls(t_collector *, t_atom_long, t_symbol *) {}
void collector_ignore_sl(t_collector *, t_symbol *, t_atom_long) {}
void collector_ignore_s(t_collector *, t_symbol *) {}

// The files the objects report, as "#CX" messages, answered by a collector
// bound for the time of the evaluation.
void collect_reported(t_object *top)
{
    void *buffer = binbuf_new();
    if (!buffer)
        return;
    // The objects only write messages into the buffer at this point. Nothing is copied until
    // binbuf_eval sends them.
    each_object(top, fileusage_visit, buffer);
    t_kivclass *c = collector_class();
    auto *collector = c ? static_cast<t_object *>(object_alloc(c)) : nullptr;
    if (collector) {
        t_symbol *cx = sym("#CX");
        // Whatever was bound to "#CX" is kept and put back before the collector is freed, so the
        // symbol never points to a freed object.
        t_object *bound = cx->s_thing;
        cx->s_thing = collector;
        binbuf_eval(buffer, 0, nullptr, nullptr);
        cx->s_thing = bound;
        object_free(collector);
    }
    object_free(buffer);
}

}  // namespace

void jpatcher_collector_initclass()
{
    // Does nothing once the class exists, so repeated calls are harmless. In runtime mode there is
    // no collector, and jpatcher_collectfiles stops early there too.
    if (s_collect.klass || patcher_runtime_mode())
        return;
    auto b = classbuild<t_collector>::make<nullptr, nullptr>("collector");
    if (!b.klass())
        return;
    b.addmethod<collector_addfile>("addfile");
    b.addmethod<collector_ignore_ls>("addfilename");
    b.addmethod<collector_ignore_ls>("addpathname");
    b.addmethod<collector_ignore_sl>("copyfolder");
    b.addmethod<collector_ignore_s>("makefolder");
    // The class is remembered only after it has been registered, so collector_class never gives
    // out a half-built one.
    if (b.registerclass("nobox") == 0)
        s_collect.klass = b.klass();
}

// Called for each object by uniquelist_visit. A patcher is entered by its file; another object can
// bring in its class and also the patchers it holds.
extern "C" void jpatcher_uniquelist(t_linklist *list, t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!list || !x || object_isnogood(x))
        return;
    if (jpatcher_if(x)) {
        add_patcher(list, x);
        return;
    }
    // Looked up by class name, so the first object of a class stands for all of them and its
    // bundle is copied once.
    if (t_kivclass *c = file_class(x))
        if (!listed(list, jpatcher_findnamedextern, c->c_sym))
            linklist_append(list, x);
    // Asks for the object's subpatchers one after another, with index keeping the place, until
    // null comes back. Several instances of one abstraction pass through add_patcher and end up as
    // one entry.
    long index = 0;
    while (auto *sub = static_cast<t_object *>(object_subpatcher(x, &index, nullptr)))
        add_patcher(list, sub);
}

// Objects whose class has no "fileusage" method are passed over; the others add their messages to
// the buffer themselves.
extern "C" void jpatcher_fileusage(void *buffer, t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (buffer && x && !object_isnogood(x) && class_has(object_class(x), "fileusage"))
        object_method(x, sym("fileusage"), buffer);
}

// Looks at the first "bpatcher" box in the file's top-level box list and answers 1 when its
// "embed" is not 0. The answer is 0 when there is no such box, when "embed" is missing, or when
// the file cannot be found or read.
extern "C" long jpatcher_file_contains_bpatcher(const char *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    char text[KIV_PATH_CHARS];
    strncpy_zero(text, name ? name : "", sizeof text);
    short path = 0;
    t_fourcc type = 0;
    t_dictionary *file = nullptr;
    if (!text[0] || locatefile_extended(text, &path, &type, nullptr, 0) != 0 ||
        dictionary_read(text, path, &file) != 0 || !file)
        return 0;
    long answer = 0;
    t_dictionary *patcher = nullptr;
    long ac = 0;
    t_atom *boxes = nullptr;
    if (dictionary_getdictionary(file, sym("patcher"), reinterpret_cast<t_object **>(&patcher)) == 0 && patcher &&
        dictionary_getatoms(patcher, sym("boxes"), &ac, &boxes) == 0) {
        // Each entry is a dictionary whose "box" entry holds the real record; entries of another
        // shape are skipped. The search ends at the first match, so later ones have no say.
        for (long i = 0; i < ac; ++i) {
            t_dictionary *wrap = atomisdictionary(boxes + i) ? static_cast<t_dictionary *>(atom_getobj(boxes + i)) : nullptr;
            t_dictionary *record = nullptr;
            t_symbol *cls = nullptr;
            if (!wrap || dictionary_getdictionary(wrap, psyms().box, reinterpret_cast<t_object **>(&record)) != 0 ||
                !record || dictionary_getsym(record, psyms().kivclass, &cls) != 0 || cls != sym("bpatcher"))
                continue;
            t_atom_long embed = 0;
            dictionary_getlong(record, sym("embed"), &embed);
            answer = embed != 0;
            break;
        }
    }
    // The patcher, the boxes and their records were all looked up inside file, so this comes after
    // their last use.
    object_free(file);
    return answer;
}

// Gives 1 or 0, not a three-way result. Between a patcher and another object, 1 means that a is
// the patcher; otherwise 1 means that a's name is less than or equal to b's, so "abs" against
// "zed" gives 1 and the reverse gives 0.
extern "C" long jpatcher_sortbyobjectname_cb(void *a, void *b) noexcept
{
    auto *x = static_cast<t_object *>(a);
    auto *y = static_cast<t_object *>(b);
    t_jpatcher *px = jpatcher_if(x);
    t_jpatcher *py = jpatcher_if(y);
    if (!px != !py)
        return px ? 1 : 0;
    // The names compared are the patcher's name and the class name, which can differ from the file
    // names shown in the listing.
    t_symbol *nx = px ? px->name : object_classname(x);
    t_symbol *ny = py ? py->name : object_classname(y);
    return std::strcmp(nx ? nx->s_name : "", ny ? ny->s_name : "") <= 0 ? 1 : 0;
}

// Raises *longest and never lowers it, so the caller starts it at 0. It has to measure the same
// name that line_columns prints: a class file "foo" counts 7 with its ".kvo".
extern "C" void jpatcher_longestobjectname_cb(t_object *x, long *longest) noexcept
{
    if (!x || !longest || object_isnogood(x))
        return;
    long length = 0;
    if (t_jpatcher *p = jpatcher_if(x)) {
        t_symbol *shown = patcher_displayname(p);
        length = shown ? static_cast<long>(std::strlen(shown->s_name)) : 0;
    } else if (t_kivclass *c = file_class(x)) {
        length = static_cast<long>(std::strlen(c->c_filename->s_name) + std::strlen(".kvo"));
    }
    if (length > *longest)
        *longest = length;
}

// The strings can throw when memory runs out, and an exception leaving a noexcept function would
// end the program; caught here, it costs one line of the listing.
extern "C" void jpatcher_postobject_cb(t_object *x, t_jpatcher_filelisting *listing) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    std::string left, right;
    if (!listing || !listing->window || !x || object_isnogood(x) || !line_columns(x, &left, &right))
        return;
    // With a longest name of 10 the width is 29. That name's left column is 15 characters of label
    // and 10 of name, which leaves 4 spaces before the path. A left column that is already wider
    // is not cut.
    size_t width = static_cast<size_t>(listing->longest > 0 ? listing->longest : 0) + kColumnGap;
    if (left.size() < width)
        left.append(width - left.size(), ' ');
    std::string line = left + right + "\n";
    insert_text(listing->window, line.c_str());
} catch (const std::bad_alloc &) {
}

extern "C" void jpatcher_listfiles(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_jpatcher *p = jpatcher_if(x);
    // Without the "jed" text editor class there is nowhere to show the list, so nothing happens.
    if (!p || !class_findbyname(psyms().nobox, sym("jed")))
        return;
    auto *window = static_cast<t_object *>(object_new(psyms().nobox, sym("jed"), x));
    if (!window)
        return;
    const char *name = is_empty(p->name) ? "" : p->name->s_name;
    char text[kLineChars];
    std::snprintf(text, sizeof text, str_tr("File List (%s)"), name);
    object_attr_setsym(window, sym("title"), gensym(text));
    std::snprintf(text, sizeof text, str_tr("Externals and subpatcher files for %s:\n"), name);
    insert_text(window, text);
    t_linklist *users = file_users(x);
    if (users) {
        linklist_sort(users, jpatcher_sortbyobjectname_cb);
        t_jpatcher_filelisting listing{window, 0};
        // Two passes are needed: the column width must be known from all the names before the
        // first line is written.
        patcher_each<t_object>(users, [&](t_object *o) { jpatcher_longestobjectname_cb(o, &listing.longest); });
        patcher_each<t_object>(users, [&](t_object *o) { jpatcher_postobject_cb(o, &listing); });
        list_release(users);
    }
    // Comes after the last insertion, so the finished listing does not count as an unsaved edit.
    object_attr_setlong(window, sym("dirty"), 0);
}

extern "C" void jpatcher_collectfiles(t_object *x) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!jpatcher_if(x) || patcher_runtime_mode())
        return;
    // The collection covers the whole document, even when it is asked for from a subpatcher.
    t_object *top = jpatcher_gettoppatcher(x);
    if (!top)
        return;
    // Copies are made from the files on disk, so unsaved changes are offered for saving first.
    if (jpatcher_get_dirty(top))
        if (t_object *view = jpatcher_get_firstview(top))
            object_method(view, sym("windsave"));
    short folder = 0;
    if (interface_getfolder(&folder) != 0 || !folder)
        return;
    t_linklist *users = file_users(top);
    if (!users)
        return;
    // file_users finds only what the boxes use, so the top patcher's own file has to be added
    // here.
    linklist_append(users, top);
    s_collect.folder = folder;
    patcher_each<t_object>(users, [](t_object *o) { collect_user(o); });
    list_release(users);
    collect_reported(top);
    // Cleared only after collect_reported, whose "addfile" messages still copy into this folder.
    s_collect.folder = 0;
    // Posted even when single files failed; those have had their own error messages by then.
    post("%s", str_tr("Collect Externals and Subpatchers complete"));
}
