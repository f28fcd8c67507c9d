// File kinds: named groups of suffix-and-type pairs ("patcher", "helpfile",
// ...) that browsers show and filter by, with sub-kinds for files that lie
// in a folder of a given name. Also the file-usage lines that objects write
// when a document's files are collected, and the device-file load
// information that code running during such a load asks for.
//
// Kinds are defined on the main thread (registration and the application
// object's messages) and read from any thread; the tables are guarded by
// one lock that is never held across a call into the registry or the path
// layer. Kinds live until filekind_shutdown.
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/files/fileformat_internal.h"
#include "kernel/files/path_internal.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/unexported.h"
#include "kiv/atom.h"
#include "kiv/attr.h"
#include "kiv/binbuf.h"
#include "kiv/class.h"
#include "kiv/dictionary.h"
#include "kiv/eventcontext.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/kivstring.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/strutil.h"
#include "kiv/symbol.h"
#include "kiv/sysmem.h"

namespace {

// Files kinds under their names and lets each suffix-and-type pair lead to the kind that claimed
// it first. filekind_add and filekind_define make a kind on first mention and fill it in. The
// questions work out a file's type and suffix, join them into one key, look the key up and then
// try the found kind's children against the file's folder. s_filekind holds these tables behind
// one non-recursive lock, so helpers that lock for themselves must be called with it free. The
// fileusage and fileutils functions at the end use none of this state.
struct KindPair {
    t_symbol *suffix;
    t_symbol *type;  // the type's four characters
};

// The t_object comes first so that a t_filekind pointer and a t_object pointer can be cast to each
// other. A kind owns its two vectors and nothing else: parent and children are plain links to
// kinds that the byname table keeps.
struct t_filekind {
    t_object ob;
    t_symbol *name;
    t_filekind *parent;
    char showextension;
    t_symbol *definedfoldername;
    std::vector<t_filekind *> *children;  // kinds whose parent this is
    std::vector<KindPair> *pairs;         // in filing order
    t_symbol *iconfile;
};

struct FilekindState {
    // The class, made once on the main thread.
    t_kivclass *cls = nullptr;
    // Guards everything below and the parent, children and pairs of every
    // kind. Never held across a call into the registry or the path layer.
    std::mutex lock;
    // True from filekind_initclass until filekind_shutdown. The change from false to true is what
    // installs the quit task, so there is one task for each life of the tables.
    bool tables = false;
    // The owning table: filekind_shutdown frees the kinds it finds here, while bypair and claims
    // only point at them.
    std::unordered_map<t_symbol *, t_filekind *> byname;
    std::unordered_map<t_symbol *, t_filekind *> bypair;    // key -> the kind that claimed it
    std::vector<std::pair<t_symbol *, t_filekind *>> claims;  // in claiming order (for the dump)
};

// Never destroyed: kinds are kernel objects that outlive the program's
// static objects, and the tables must keep them reachable until then.
FilekindState &s_filekind = *new FilekindState();

t_symbol *sym(const char *text) { return gensym(text); }

// Throws std::bad_alloc only for a suffix too long for the buffer.
t_symbol *pair_key(const char *suffix, const char *type)
{
    // The suffix "txt" with the type "TEXT" gives "suff_txt/type_TEXT". Filing and looking up both
    // build their key here, so the two cannot drift apart.
    char text[256];
    int length = std::snprintf(text, sizeof text, "suff_%s/type_%s", suffix, type);
    // snprintf returns the length the whole text needs, so 256 or more means it was cut short. A
    // cut key could match another pair's, hence the std::string built below in that case.
    if (length >= 0 && length < static_cast<int>(sizeof text))
        return gensym(text);
    std::string key = std::string("suff_") + suffix + "/type_" + type;
    return gensym(key.c_str());
}

t_symbol *type_symbol(t_fourcc type)
{
    // Four characters and the closing zero.
    char text[5];
    fileformat_typetostring(type, text);
    return gensym(text);
}

// Under the lock.
t_filekind *kind_find_locked(t_symbol *name)
{
    auto it = s_filekind.byname.find(name);
    return it == s_filekind.byname.end() ? nullptr : it->second;
}

// Takes the lock itself, so code already holding it must call kind_find_locked instead. The
// pointer stays good after the lock is left because filed kinds live until shutdown.
t_filekind *kind_find(t_symbol *name)
{
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    return kind_find_locked(name);
}

t_filekind *kind_make(t_symbol *name)
{
    // Must come first: filekind_new gives null while there is no class, and after a shutdown this
    // call also marks the tables live again and reinstalls the quit task.
    filekind_initclass();
    if (t_filekind *kind = kind_find(name))
        return kind;
    return reinterpret_cast<t_filekind *>(filekind_new(name));
}

// ---- Attributes

t_kiv_err filekind_getparent(t_filekind *x, t_object *, long *ac, t_atom **av)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    t_symbol *name = ps_;
    {
        // kind_setparent_locked may move the kind meanwhile, so the parent is followed under the
        // lock and only its name is carried out.
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        if (x->parent)
            name = x->parent->name;
    }
    atom_setsym(*av, name);
    return KIV_ERR_NONE;
}

t_kiv_err filekind_getdefinedpath(t_filekind *x, t_object *, long *ac, t_atom **av)
{
    char alloc;
    if (atom_alloc(ac, av, &alloc) != 0)
        return KIV_ERR_OUT_OF_MEM;
    short path = 0;
    t_symbol *folder = x->definedfoldername;
    // The folder is looked up at each read and not stored, so the answer follows the search path
    // as it is now. No folder name or a failed lookup both read as 0.
    if (folder && folder != ps_ && path_seams().sysnameinpath(folder->s_name, &path) != 0)
        path = 0;
    atom_setlong(*av, path);
    return KIV_ERR_NONE;
}

t_kiv_err filekind_seticonfile(t_filekind *x, t_object *, long ac, t_atom *av)
{
    // No argument, or an atom that is neither a symbol nor a string object, sets the icon back to
    // ps_.
    t_symbol *icon = ps_;
    if (ac > 0 && av) {
        if (atom_gettype(av) == A_SYM)
            icon = atom_getsym(av);
        else if (atomisstring(av))
            icon = gensym(string_getptr(reinterpret_cast<t_string *>(atom_getobj(av))));
    }
    x->iconfile = icon ? icon : ps_;
    return KIV_ERR_NONE;
}

void filekind_addattributes(t_kivclass *c)
{
    using build = classbuild<t_filekind>;
    t_symbol *symbol = sym("symbol");
    // parent and definedpath need getters because the fields at their offsets hold a kind pointer
    // and a symbol, not the symbol and the long that the attributes promise.
    t_object *attrs[] = {
        attr_offset_new("name", symbol, 0, nullptr, nullptr, offsetof(t_filekind, name)),
        attr_offset_new("parent", symbol, 0x2, build::getter<filekind_getparent>(), nullptr,
                        offsetof(t_filekind, parent)),
        attr_offset_new("showextension", sym("char"), 0, nullptr, nullptr,
                        offsetof(t_filekind, showextension)),
        attr_offset_new("definedfoldername", symbol, 0, nullptr, nullptr,
                        offsetof(t_filekind, definedfoldername)),
        attr_offset_new("definedpath", sym("long"), 0x2, build::getter<filekind_getdefinedpath>(),
                        nullptr, offsetof(t_filekind, definedfoldername)),
        attr_offset_new("iconfile", symbol, 771, nullptr, build::setter<filekind_seticonfile>(),
                        offsetof(t_filekind, iconfile)),
    };
    // An attribute that could not be made is left out, and the class still gets the others.
    for (t_object *attr : attrs)
        if (attr)
            class_addattr(c, attr);
}

void filekind_quit(void *) { filekind_shutdown(); }

// ---- Defining kinds

// The value following "@key" among the attribute arguments (the last one
// given wins), or null.
const t_atom *attrarg_find(long ac, const t_atom *av, const char *key)
{
    // In "@parent a @parent b" the key parent gives b. In "@parent a @parent @folder" it gives a,
    // since the second @parent is followed by another key and so has no value.
    const t_atom *found = nullptr;
    // Stopping one short of the end keeps av + i + 1 in range, and a key standing last with no
    // value is passed over.
    for (long i = 0; i + 1 < ac; i++) {
        if (atom_gettype(av + i) != A_SYM)
            continue;
        const char *text = atom_getsym(av + i)->s_name;
        if (text[0] == '@' && std::strcmp(text + 1, key) == 0) {
            const t_atom *value = av + i + 1;
            bool iskey = atom_gettype(value) == A_SYM && atom_getsym(value)->s_name[0] == '@';
            if (!iskey)
                found = value;
        }
    }
    return found;
}

// Under the lock: moves the kind under a new parent. Throws std::bad_alloc
// before anything changed.
void kind_setparent_locked(t_filekind *kind, t_filekind *parent)
{
    // The one step that can throw. With the room reserved, the push_back at the end cannot fail,
    // so a kind is never taken from its old parent without reaching the new one.
    parent->children->reserve(parent->children->size() + 1);
    // Naming the same parent again skips the removal, so the kind keeps its place among its
    // siblings, and the search below then keeps it from being listed twice.
    if (kind->parent && kind->parent != parent) {
        std::vector<t_filekind *> &old = *kind->parent->children;
        for (auto it = old.begin(); it != old.end(); ++it)
            if (*it == kind) {
                old.erase(it);
                break;
            }
    }
    kind->parent = parent;
    std::vector<t_filekind *> &children = *parent->children;
    for (t_filekind *child : children)
        if (child == kind)
            return;
    children.push_back(kind);
}

t_symbol *kind_nameatom(const t_atom *a)
{
    if (atom_gettype(a) == A_SYM)
        return atom_getsym(a);
    if (atomisstring(a))
        return gensym(string_getptr(reinterpret_cast<t_string *>(atom_getobj(a))));
    // Numbers and other objects name no kind, and filekind_define gives up on null.
    return nullptr;
}

// ---- Finding kinds of files

struct FileFacts {
    t_symbol *type = nullptr;
    t_symbol *suffix = nullptr;
    bool folder = false;
};

FileFacts file_facts(const char *name, short path)
{
    FileFacts facts;
    t_fourcc type = 0;
    // A type left behind by a failed call is not trusted: 0 stands for unknown, and facts.type
    // then becomes ps_.
    if (!fileformat_filetype(name, path, &type, nullptr, 0, 1))
        type = 0;
    facts.folder = type == 0x666f6c64;  // 'fold'
    facts.type = type ? type_symbol(type) : ps_;
    char suffix[KIV_SUFFIX_CHARS];
    suffix[0] = 0;
    // With a known type the registry is asked for the suffix first. The name's own suffix is used
    // only when that leaves the buffer empty or the type is unknown.
    if (type)
        fileformat_typesuffix(name, suffix, &type, 1);
    if (!suffix[0])
        fileformat_suffix(name, suffix);
    // "TXT" becomes "txt" here, while filekind_add files its suffix as given, so a claim must be
    // filed in lower case for a file to find it.
    facts.suffix = gensym(fileformat_lower(suffix).c_str());
    return facts;
}

// The last four components of the folder's pathname, innermost first.
std::vector<std::string> folder_components(short path)
{
    std::vector<std::string> out;
    char pathname[KIV_PATH_CHARS];
    // No folder, or one whose pathname cannot be had, gives an empty list, and subkind_for then
    // keeps the kind it was given.
    if (path == -1 || path_topotentialname(path, nullptr, pathname, 0) != 0)
        return out;
    std::string text(pathname);
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    // "Disk:/a/b/c/" gives "c", "b", "a", "Disk". The empty piece between the colon and the slash
    // is skipped and does not count towards the four.
    while (out.size() < 4) {
        size_t slash = text.find_last_of("/:");
        std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
        if (!last.empty())
            out.push_back(last);
        if (slash == std::string::npos)
            break;
        text.erase(slash);
    }
    return out;
}

t_filekind *subkind_for(t_filekind *kind, short path)
{
    {
        // Most of the work below is path work, so a kind without children is answered at once. The
        // lock is let go before folder_components, which calls the path layer, and taken again for
        // the search.
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        if (kind->children->empty())
            return kind;
    }
    std::vector<std::string> components = folder_components(path);
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    // Components form the outer loop, so the innermost folder decides: for a file in
    // "/p/docs/media", a child for "media" wins over one for "docs", whichever was added first.
    // Names must match exactly, and a child's own children are not searched.
    for (const std::string &component : components)
        for (t_filekind *child : *kind->children)
            if (child->definedfoldername && component == child->definedfoldername->s_name)
                return child;
    return kind;
}

// ---- File usage

// The name a usage line records: with a folder, the name's last component;
// without one, the name as given and the folder where the search path
// finds it (left 0 when it is not found).
t_symbol *usage_file(t_symbol *name, short *path)
{
    // path is both input and output: callers must write the line only after this returns, because
    // the search may have filled in the folder.
    if (*path) {
        char last[KIV_PATH_CHARS];
        path_lastname(name->s_name, last);
        return gensym(last);
    }
    // locatefile gets a scratch copy, so the symbol's own text is out of its reach. Whatever ends
    // up in the copy is dropped, and the line records the name as given.
    char found[512];
    strncpy_zero(found, name->s_name, sizeof found);
    t_fourcc type = 0;
    short where = 0;
    if (path_seams().locatefile(found, &where, &type) == 0)
        *path = where;
    return name;
}

// ---- Device-file loads

constexpr t_atom_long kKindLoading = 8;
constexpr t_atom_long kVariantDevice = 1027;

// The entry in the load information under which fileutils_is_lowload_hkvd remembers a patcher.
t_symbol *patcher_key() { return gensym("patcher"); }

}  // namespace

// ---- The class

void filekind_initclass(void) noexcept
{
    // Can be called any number of times, as kind_make does for each definition. The class is made
    // once and survives filekind_shutdown, while the tables flag and the quit task are renewed
    // after one.
    KIV_ASSERT_MAIN_THREAD();
    if (!s_filekind.cls) {
        t_kivclass *c = classbuild<t_filekind>::make<filekind_new, filekind_free, A_SYM>("filekind").klass();
        // Returning before the tables are marked leaves everything as it was, so the next call
        // tries again.
        if (!c)
            return;
        filekind_addattributes(c);
        class_register(sym("nobox"), c);
        s_filekind.cls = c;
    }
    bool made = false;
    {
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        made = !s_filekind.tables;
        s_filekind.tables = true;
    }
    // Done after the lock is left, so the lock is not held across the call.
    if (made)
        quittask_install_typed<filekind_quit>(nullptr);
}

t_object *filekind_new(t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!name || !s_filekind.cls)
        return nullptr;
    // One kind per name: a second request gets the first object back with its attributes and pairs
    // untouched.
    if (t_filekind *existing = kind_find(name))
        return &existing->ob;
    auto *x = static_cast<t_filekind *>(object_alloc(s_filekind.cls));
    if (!x)
        return nullptr;
    x->name = name;
    x->parent = nullptr;
    x->showextension = 0;
    x->definedfoldername = ps_;
    // Plain nothrow allocations, so that these failures and that of the icon name meet in the
    // single check below. Both pointers are set by then, which filekind_free relies on, and
    // deleting a null one does nothing.
    x->children = new (std::nothrow) std::vector<t_filekind *>();
    x->pairs = new (std::nothrow) std::vector<KindPair>();
    try {
        // The kind "patcher" starts out with "patcher_icon.png"; the iconfile attribute can change
        // it later.
        std::string icon = std::string(name->s_name) + "_icon.png";
        x->iconfile = gensym(icon.c_str());
    } catch (const std::bad_alloc &) {
        x->iconfile = nullptr;
    }
    if (!x->children || !x->pairs || !x->iconfile) {
        object_free(x);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    try {
        s_filekind.byname[name] = x;
    } catch (const std::bad_alloc &) {
        // The lock is still held here, which works only because filekind_free does not take it. A
        // failed insertion leaves no entry, so nothing points at the freed kind.
        object_free(x);
        return nullptr;
    }
    return &x->ob;
}

// Does not remove the kind from the tables or from its parent's children, so a filed kind must be
// freed through filekind_shutdown, which empties the tables first.
void filekind_free(t_object *kind) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The kind's own lists; the kinds they name are freed with the tables.
    auto *x = reinterpret_cast<t_filekind *>(kind);
    delete x->children;
    delete x->pairs;
    x->children = nullptr;
    x->pairs = nullptr;
}

void filekind_shutdown(void) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // The table itself is taken over (a move, which needs no memory) and
    // its kinds freed once the lock is left.
    std::unordered_map<t_symbol *, t_filekind *> kinds;
    {
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        kinds.swap(s_filekind.byname);
        // These point at kinds about to be freed, so they are emptied under the same lock as the
        // swap, and no reader can find a kind after that.
        s_filekind.bypair.clear();
        s_filekind.claims.clear();
        s_filekind.tables = false;
    }
    // The order does not matter, since freeing a kind follows neither its parent nor its children.
    for (auto &entry : kinds)
        object_free(entry.second);
}

void filekind_test_reset(void)
{
    // The task goes first because the shutdown clears the tables flag, and the next
    // filekind_initclass would install a second task beside a remaining one.
    quittask_remove_typed<filekind_quit>();
    filekind_shutdown();
}

// ---- Defining kinds

void filekind_add(t_symbol *kindname, t_symbol *suffix, t_symbol *type) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!kindname || kindname == ps_ || !suffix || !type)
        return;
    // Called before the lock is taken, since it takes the lock itself.
    t_filekind *kind = kind_make(kindname);
    if (!kind)
        return;
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    try {
        t_symbol *key = pair_key(suffix->s_name, type->s_name);
        // The pair is listed with this kind even when another kind has claimed it:
        // filekind_getfiletypes reads this list, while finding a file's kind goes by the claim.
        bool listed = false;
        for (const KindPair &pair : *kind->pairs)
            listed = listed || (pair.suffix == suffix && pair.type == type);
        if (!listed)
            kind->pairs->push_back({suffix, type});
        // emplace keeps an existing entry, so the first claim stands. If kinds A and B both add
        // "txt" with "TEXT", files of that pair are found as A, and claims gets one line.
        if (s_filekind.bypair.emplace(key, kind).second)
            s_filekind.claims.emplace_back(key, kind);
    } catch (const std::bad_alloc &) {
        error("filekind: out of memory");
    }
}

void filekind_define(long ac, t_atom *av) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (ac < 1 || !av)
        return;
    t_symbol *name = kind_nameatom(av);
    if (!name || name == ps_)
        return;
    // The kind is made even when no attributes follow, and a kind that exists already is only
    // changed in the attributes given.
    t_filekind *kind = kind_make(name);
    if (!kind)
        return;
    long argc = ac - 1;
    const t_atom *argv = av + 1;
    if (const t_atom *parent = attrarg_find(argc, argv, "parent")) {
        if (atom_gettype(parent) == A_SYM) {
            std::lock_guard<std::mutex> hold(s_filekind.lock);
            try {
                // The parent must have been defined before: an unknown name is passed over without
                // a message, and the kind keeps the parent it had.
                if (t_filekind *p = kind_find_locked(atom_getsym(parent)))
                    kind_setparent_locked(kind, p);
            } catch (const std::bad_alloc &) {
                error("filekind: out of memory");
            }
        }
    }
    if (const t_atom *show = attrarg_find(argc, argv, "showextension")) {
        // A symbol reads as a decimal number (a bad one is posted), a float
        // truncates.
        char flag = atom_getlong(show) != 0 ? 1 : 0;
        // Taken only now because reading the value above can post.
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        kind->showextension = flag;
    }
    if (const t_atom *folder = attrarg_find(argc, argv, "folder")) {
        if (atom_gettype(folder) == A_SYM) {
            std::lock_guard<std::mutex> hold(s_filekind.lock);
            // Used when the kind is a child of another: subkind_for compares this name with the
            // folders around a file.
            kind->definedfoldername = atom_getsym(folder);
        }
    }
}

void filekind_dump(void) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    // The names are copied out first so that posting happens with the lock free.
    std::vector<std::pair<t_symbol *, t_symbol *>> lines;
    {
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        for (const auto &claim : s_filekind.claims)
            lines.emplace_back(claim.first, claim.second->name);
    }
    post("current kind mappings:");
    for (const auto &line : lines)
        post(" %s -> %s", line.first->s_name, line.second->s_name);
} catch (const std::bad_alloc &) {
    return;  // nothing posted
}

// ---- Questions

short filekind_getnames(long *count, t_symbol ***names) noexcept
{
    if (!count || !names)
        return -1;
    *count = 0;
    *names = nullptr;
    // No kinds gives 0 with a null array, and a failed allocation gives -1 with both outputs still
    // cleared. Otherwise the array is the caller's, as no pointer to it is kept here.
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    long n = static_cast<long>(s_filekind.byname.size());
    if (n == 0)
        return 0;
    auto **out = reinterpret_cast<t_symbol **>(sysmem_newptr(sizeof(t_symbol *) * n));
    if (!out)
        return -1;
    long i = 0;
    for (const auto &entry : s_filekind.byname)
        out[i++] = entry.first;
    // The table has no order of its own, so sorting is what gives callers a steady list.
    symbolarray_sort(n, out);
    *count = n;
    *names = out;
    return 0;
}

t_symbol *filekind_geticonfileforname(t_symbol *name) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    t_filekind *kind = name ? kind_find(name) : nullptr;
    return kind ? kind->iconfile : nullptr;
}

short filekind_getfiletypes(t_symbol *name, long *count, t_fourcc **types, char *allocated) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    // Cleared before the arguments are checked, so on every failure the caller reads a count of 0
    // and nothing to free.
    if (count)
        *count = 0;
    if (allocated)
        *allocated = 0;
    if (!name || !count || !types)
        return -1;
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    t_filekind *kind = kind_find_locked(name);
    if (!kind)
        return -1;
    long n = static_cast<long>(kind->pairs->size());
    // A kind without pairs is a success with a count of 0; *types is left as it was.
    if (n == 0)
        return 0;
    auto *out = reinterpret_cast<t_fourcc *>(sysmem_newptr(sizeof(t_fourcc) * n));
    if (!out)
        return -1;
    // One type per pair in filing order, repeats kept: "txt" and "text" both filed with "TEXT"
    // give that type twice.
    for (long i = 0; i < n; i++)
        out[i] = fileformat_symtofiletype((*kind->pairs)[i].type, nullptr);
    *types = out;
    *count = n;
    if (allocated)
        *allocated = 1;
    return 0;
}

short filekind_gettypeandsuffix(const char *name, short path, t_symbol **type, t_symbol **suffix) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    FileFacts facts = file_facts(name, path);
    if (type)
        *type = facts.type;
    if (suffix)
        *suffix = facts.suffix;
    return 0;
} catch (const std::bad_alloc &) {
    // As for a file nothing is known of.
    if (type)
        *type = ps_;
    if (suffix)
        *suffix = ps_;
    return 0;
}

short filekind_getobj(const char *name, short path, t_object **kind) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    if (kind)
        *kind = nullptr;
    FileFacts facts = file_facts(name, path);
    // A file with suffix "txt" and type "TEXT" asks for "suff_txt/type_TEXT", the same key
    // filekind_add made when the pair was claimed.
    t_symbol *key = pair_key(facts.suffix->s_name, facts.type->s_name);
    t_filekind *found = nullptr;
    {
        std::lock_guard<std::mutex> hold(s_filekind.lock);
        auto it = s_filekind.bypair.find(key);
        if (it != s_filekind.bypair.end())
            found = it->second;
    }
    // Reached with the lock released, as subkind_for takes it again. Only claimed pairs lead on to
    // children, so a sub-kind is found through a pair its parent claimed.
    if (!found)
        return -1;
    found = subkind_for(found, path);
    if (kind)
        *kind = &found->ob;
    return 0;
} catch (const std::bad_alloc &) {
    return -1;
}

short filekind_getname(const char *name, short path, t_symbol **kindname) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    t_object *kind = nullptr;
    if (filekind_getobj(name, path, &kind) == 0) {
        if (kindname)
            *kindname = reinterpret_cast<t_filekind *>(kind)->name;
        return 0;
    }
    // The result is -1, yet the caller still gets a name to show. The file's facts are worked out
    // a second time here, and only when a name is wanted.
    if (kindname)
        *kindname = file_facts(name, path).folder ? sym("folder") : sym("file");
    return -1;
} catch (const std::bad_alloc &) {
    return -1;
}

short filekind_getname_fromfilename(const char *name, t_fourcc type, t_symbol **kindname) noexcept
try {
    KIV_ASSERT_MAIN_THREAD();
    // With -1 the name tells two cases apart: "file" stays when no pair could be formed, and ps_
    // is set when the pair is one that no kind claimed.
    if (kindname)
        *kindname = sym("file");
    char suffix[KIV_SUFFIX_CHARS];
    fileformat_suffix(name, suffix);
    t_fileformat *row = suffix[0] ? fileformat_firstrow(suffix) : nullptr;
    t_symbol *pairsuffix = nullptr;
    // A suffix with a row decides, and the row's type replaces the one passed in. Otherwise the
    // given type is paired with its first registered suffix.
    if (row) {
        type = row->ff_type;
        pairsuffix = gensym(suffix);
    } else if (type) {
        pairsuffix = fileformat_typetofirstsuffix(type, nullptr);
        if (pairsuffix == ps_)
            return -1;
    } else {
        return -1;
    }
    t_symbol *key = pair_key(pairsuffix->s_name, type_symbol(type)->s_name);
    // No folder is known here, so sub-kinds are not tried and the claiming kind's own name is the
    // answer.
    std::lock_guard<std::mutex> hold(s_filekind.lock);
    auto it = s_filekind.bypair.find(key);
    if (kindname)
        *kindname = it == s_filekind.bypair.end() ? ps_ : it->second->name;
    return it == s_filekind.bypair.end() ? -1 : 0;
} catch (const std::bad_alloc &) {
    return -1;
}

// ---- File usage

void fileusage_addfile(void *buffer, long flags, t_symbol *name, short path) noexcept
{
    if (!buffer || !name)
        return;
    // A statement of its own, since this call may change path and the order in which call
    // arguments are evaluated is not fixed.
    t_symbol *filename = usage_file(name, &path);
    // Each letter of the format stands for one argument, so the two must change together. Flags 1,
    // "a.txt" and folder 5 give the line "#CX addfile 1 a.txt 5".
    binbuf_vinsert(buffer, "sslsl", sym("#CX"), sym("addfile"), static_cast<int>(flags), filename,
                   static_cast<int>(path));
}

void fileusage_addfiletype(void *buffer, long flags, t_symbol *name, short path, t_fourcc type) noexcept
{
    if (!buffer || !name)
        return;
    t_symbol *filename = usage_file(name, &path);
    binbuf_vinsert(buffer, "sslsls", sym("#CX"), sym("addfiletype"), static_cast<int>(flags), filename,
                   static_cast<int>(path), fileformat_filetypetosym(type));
}

void fileusage_addfilename(void *buffer, long flags, t_symbol *name) noexcept
{
    if (buffer && name)
        binbuf_vinsert(buffer, "ssls", sym("#CX"), sym("addfilename"), static_cast<int>(flags), name);
}

void fileusage_addpathname(void *buffer, long flags, t_symbol *pathname) noexcept
{
    if (buffer && pathname)
        binbuf_vinsert(buffer, "ssls", sym("#CX"), sym("addpathname"), static_cast<int>(flags), pathname);
}

void fileusage_copyfolder(void *buffer, t_symbol *foldername, long flags) noexcept
{
    // Here the folder name comes before the flags, unlike in the addfile lines, where the flags
    // come first.
    if (buffer && foldername)
        binbuf_vinsert(buffer, "sssl", sym("#CX"), sym("copyfolder"), foldername, static_cast<int>(flags));
}

void fileusage_makefolder(void *buffer, t_symbol *foldername) noexcept
{
    if (buffer && foldername)
        binbuf_vinsert(buffer, "sss", sym("#CX"), sym("makefolder"), foldername);
}

void fileusage_addfolder(void *buffer, short path, long flags) noexcept
{
    if (buffer)
        binbuf_vinsert(buffer, "ssll", sym("#CX"), sym("addfolder"), static_cast<int>(path),
                       static_cast<int>(flags));
}

// ---- Device-file loads

t_dictionary *fileutils_get_hkvd_info(void) noexcept
{
    // Walks from the current context outwards, so with nested loads the nearest device load
    // answers. Null means that no such load is under way.
    for (t_eventcontext *c = eventcontext_get(); c; c = c->previous)
        if (c->kind == kKindLoading && c->variant == kVariantDevice && c->object)
            return reinterpret_cast<t_dictionary *>(c->object);
    return nullptr;
}

// The first patcher to ask during a load is remembered and gets 1, and others get 0. Asking with
// A, B, A gives 1, 0, 1. A null patcher clears the memory and gets 1, after which B would be
// remembered.
long fileutils_is_lowload_hkvd(t_object *patcher) noexcept
{
    t_dictionary *info = fileutils_get_hkvd_info();
    if (!info)
        return 0;
    if (!patcher) {
        dictionary_chuckentry(info, patcher_key());
        return 1;
    }
    t_object *known = nullptr;
    if (dictionary_getobject(info, patcher_key(), &known) == 0 && known)
        return known == patcher ? 1 : 0;
    dictionary_appendobject_flags(info, patcher_key(), patcher, DICTIONARY_FLAG_REFERENCE);
    return 1;
}
