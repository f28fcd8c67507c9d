// The class-name table: object name to entry, file name to the entries of
// the file in order of addition, help name to the files documented under
// it; and the general help of a box built from the help categories.
//
// The three tables are made together on the first addition and last for
// the run; nothing is removed. They are filled while the application
// object's messages are handled and read on the main thread: the hash
// tables lock only their slots and the file lists lock themselves.
#include "plugins/nametab.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "kernel/base/kiv_assert.h"
#include "kernel/base/symcache.h"
#include "kernel/services/kivcore.h"
#include "kiv/atomarray.h"
#include "kiv/attr.h"
#include "kiv/fileformat.h"
#include "kiv/hashtab.h"
#include "kiv/message.h"
#include "kiv/strutil.h"
#include "kiv/sysmem.h"
#include "plugins/helpcategory.h"
#include "plugins/plugins_internal.h"

namespace {

constexpr long kSlots = 59;
constexpr size_t kFileNameSize = 512;
constexpr size_t kHelpNameSize = 256;
constexpr size_t kStripSize = 256;
constexpr size_t kBoxTextSize = 1024;
constexpr long kFirstFileBlock = 16;

// Suffixes of plug-in and document files that name the file list.
constexpr t_fourcc kFileTypes[] = {
    fileformat_fourcc("????"), fileformat_fourcc("iLaF"), fileformat_fourcc("kivb"),
    fileformat_fourcc("TEXT"), fileformat_fourcc("iLaX"), fileformat_fourcc("kv64"),
    fileformat_fourcc("ELFI"), fileformat_fourcc("ELFX"), fileformat_fourcc("ELFA")};
constexpr long kOblistTypes = 6;
constexpr long kObjectnameTypes = 9;

struct NametabState {
    // Made together by the first addition (main thread); read unlocked.
    t_hashtab *byobject = nullptr;  // object name -> nametab_entry (plain data)
    t_hashtab *byfile = nullptr;    // file name -> linklist of entries (it locks itself)
    t_hashtab *byhelp = nullptr;    // help name -> nametab_fileblock (plain data)
};

NametabState s_nametab;

bool nametab_make()
{
    if (s_nametab.byobject)
        return true;
    s_nametab.byobject = hashtab_new(kSlots);
    s_nametab.byfile = hashtab_new(kSlots);
    s_nametab.byhelp = hashtab_new(kSlots);
    return s_nametab.byobject && s_nametab.byfile && s_nametab.byhelp;
}

template <typename T>
T *lookup(t_hashtab *table, t_symbol *key)
{
    void *value = nullptr;
    if (!table || !key || hashtab_lookup(table, key, &value) != 0)
        return nullptr;
    return static_cast<T *>(value);
}

bool is_empty(t_symbol *s) { return !s || !s->s_name[0]; }

// The file's entry list, made and stored when absent; null without memory.
t_linklist *file_list(t_symbol *filename)
{
    if (t_linklist *list = lookup<t_linklist>(s_nametab.byfile, filename))
        return list;
    t_linklist *list = linklist_new();
    if (!list)
        return nullptr;
    linklist_flags(list, LINKLIST_FLAG_DATA);
    hashtab_store(s_nametab.byfile, filename, list);
    return list;
}

// Appends the file name to the help name's block, growing the block when
// it is full.
void help_append(t_symbol *helpname, t_symbol *filename)
{
    auto *block = lookup<nametab_fileblock>(s_nametab.byhelp, helpname);
    if (!block) {
        block = reinterpret_cast<nametab_fileblock *>(sysmem_newptrclear(sizeof(nametab_fileblock)));
        if (!block)
            return;
        hashtab_storeflags(s_nametab.byhelp, helpname, block, HASHTAB_FLAG_DATA);
    }
    if (block->count == block->capacity) {
        // A new block first: a refused growth keeps the names there are.
        long capacity = block->capacity ? block->capacity * 2 : kFirstFileBlock;
        auto *names =
            reinterpret_cast<t_symbol **>(sysmem_newptr(static_cast<t_ptr_size>(capacity) * sizeof(t_symbol *)));
        if (!names)
            return;
        if (block->count)
            std::memcpy(names, block->names, static_cast<size_t>(block->count) * sizeof(t_symbol *));
        sysmem_freeptr(block->names);
        block->names = names;
        block->capacity = capacity;
    }
    block->names[block->count++] = filename;
}

// The file name less a suffix of the first `types` file types.
t_symbol *strip_filename(const char *filename, long types)
{
    char name[kStripSize];
    strncpy_zero(name, filename ? filename : "", sizeof name);
    fileformat_stripsuffixnosub(name, kFileTypes, types, 1);
    return gensym(name);
}

// ---- General help of a box ----------------------------------------------------------

struct HelpLists {
    std::vector<t_symbol *> files;
    std::vector<t_symbol *> items;
};

void append_symbols(std::vector<t_symbol *> &out, t_atomarray *from)
{
    long ac = 0;
    t_atom *av = nullptr;
    if (!from || atomarray_getatoms(from, &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i)
        out.push_back(helpcategory_atomsym(&av[i]));
}

// The help of every category listed for the key in the table.
void gather(HelpLists &lists, helpcategory_table table, t_symbol *key)
{
    long ac = 0;
    t_atom *av = nullptr;
    t_atomarray *categories = helpcategory_get(table, key);
    if (!categories || atomarray_getatoms(categories, &ac, &av) != 0)
        return;
    for (long i = 0; i < ac; ++i) {
        t_atomarray *files = nullptr;
        t_atomarray *items = nullptr;
        helpcategory_gethelp(helpcategory_atomsym(&av[i]), &files, &items);
        append_symbols(lists.files, files);
        append_symbols(lists.items, items);
    }
}

// The first word of an object box's text (blank, tab, CR, LF separate).
t_symbol *box_firstword(t_object *box)
{
    t_object *textfield = object_attr_getobj(box, gensym("textfield"));
    char *text = nullptr;
    long size = 0;
    if (!textfield || !object_getmethod(textfield, gensym("gettextptr")))
        return nullptr;
    object_method(textfield, gensym("gettextptr"), &text, &size);
    if (!text)
        return nullptr;
    char copy[kBoxTextSize];
    strncpy_zero(copy, text, sizeof copy);
    copy[std::strcspn(copy, " \t\r\n")] = 0;
    return gensym(copy);
}

t_symbol *object_generalhelpname(t_object *x)
{
    if (!x || !object_getmethod(x, gensym("generalhelpname")))
        return nullptr;
    return static_cast<t_symbol *>(object_method(x, gensym("generalhelpname")));
}

// Every category listed for the box: its class (or its object's), its
// object's general-help name, an object box's first word, a patcher's tags.
void gather_box(HelpLists &lists, t_object *box)
{
    t_object *obj = box ? kivcore_jbox_get_object(box) : nullptr;
    t_object *named = obj ? obj : box;
    if (named && !object_isnogood(named))
        gather(lists, HELPCATEGORY_CLASSNAME, object_classname(named));
    if (t_symbol *general = obj ? object_generalhelpname(obj) : nullptr)
        gather(lists, HELPCATEGORY_GENERAL, general);
    if (isnewex(box))
        if (t_symbol *word = box_firstword(box))
            gather(lists, HELPCATEGORY_TEXT, word);
    if (obj && !object_isnogood(obj) && object_classname(obj) == gensym("jpatcher"))
        if (t_symbol *tags = object_attr_getsym(obj, gensym("tags")); !is_empty(tags))
            gather(lists, HELPCATEGORY_TAG, tags);
}

t_symbol **symbols_block(const std::vector<t_symbol *> &names, size_t count)
{
    auto size = static_cast<t_ptr_size>(count) * sizeof(t_symbol *);
    auto *block = reinterpret_cast<t_symbol **>(sysmem_newptrclear(size));
    if (block)
        std::memcpy(block, names.data(), std::min(count, names.size()) * sizeof(t_symbol *));
    return block;
}

}  // namespace

// ---- Adding --------------------------------------------------------------------------

extern "C" void nametab_add(t_symbol *objname, t_symbol *filename, t_symbol *helpname, t_symbol *helptab) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (is_empty(objname) || is_empty(filename))
        return;
    auto *entry = reinterpret_cast<nametab_entry *>(sysmem_newptr(sizeof(nametab_entry)));
    if (!entry)
        return;
    bool ownhelp = !is_empty(helpname);
    *entry = {objname, filename, ownhelp ? helpname : filename, is_empty(helptab) ? nullptr : helptab};
    if (!nametab_make()) {
        sysmem_freeptr(entry);
        return;
    }
    hashtab_storeflags(s_nametab.byobject, objname, entry, HASHTAB_FLAG_DATA);
    if (t_linklist *list = file_list(filename))
        linklist_append(list, entry);
    if (ownhelp)
        help_append(helpname, filename);
}

// ---- Reading ---------------------------------------------------------------------------

extern "C" short nametab_filename(char *filename, t_symbol *objname) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!filename || !objname)
        return 0;
    auto *entry = lookup<nametab_entry>(s_nametab.byobject, objname);
    strncpy_zero(filename, entry ? entry->filename->s_name : objname->s_name, kFileNameSize);
    return entry ? 1 : 0;
}

short nametab_helpname(char *helpname, t_symbol *objname) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    if (!helpname)
        return 0;
    auto *entry = lookup<nametab_entry>(s_nametab.byobject, objname);
    strncpy_zero(helpname, entry ? entry->helpname->s_name : "", kHelpNameSize);
    return entry ? 1 : 0;
}

extern "C" t_symbol *nametab_helptab(t_symbol *objname) noexcept
{
    auto *entry = lookup<nametab_entry>(s_nametab.byobject, objname);
    return entry ? entry->helptab : nullptr;
}

t_linklist *nametab_oblist(const char *filename, t_symbol **stripped)
{
    t_symbol *name = strip_filename(filename, kOblistTypes);
    if (stripped)
        *stripped = name;
    return lookup<t_linklist>(s_nametab.byfile, name);
}

extern "C" long nametab_objectcount(const char *filename) noexcept
{
    t_linklist *list = nametab_oblist(filename, nullptr);
    return list ? static_cast<long>(linklist_getsize(list)) + 1 : 1;
}

short nametab_objectname(const char *filename, t_symbol **objname)
{
    t_symbol *name = strip_filename(filename, kObjectnameTypes);
    auto *list = lookup<t_linklist>(s_nametab.byfile, name);
    auto *first = list ? static_cast<nametab_entry *>(linklist_getindex(list, 0)) : nullptr;
    if (objname)
        *objname = first ? first->objname : name;
    return first ? 1 : 0;
}

nametab_fileblock *nametab_filenames_for_helpname(t_symbol *helpname)
{
    return lookup<nametab_fileblock>(s_nametab.byhelp, helpname);
}

extern "C" void nametab_getmatches(const char *text, long *count, t_symbol ***names, long mode) noexcept
{
    KIV_ASSERT_MAIN_THREAD();
    size_t length = text ? std::strlen(text) : 0;
    if (length < 2 || !s_nametab.byobject || hashtab_getsize(s_nametab.byobject) == 0)
        return;
    long kc = 0;
    t_symbol **kv = nullptr;
    hashtab_getkeys(s_nametab.byobject, &kc, &kv);
    // The matches move to the front of the block of names, which is given
    // out as it is.
    long n = 0;
    for (long i = 0; kv && i < kc; ++i) {
        const char *name = kv[i]->s_name;
        bool match = mode == 1   ? std::strncmp(name, text, length) == 0
                     : mode == 0 ? std::strstr(name, text) != nullptr
                                 : name[0] && std::strstr(name + 1, text) != nullptr;
        if (match)
            kv[n++] = kv[i];
    }
    if (count)
        *count = n;
    if (names && n) {
        *names = kv;
        return;
    }
    if (names)
        *names = nullptr;
    sysmem_freeptr(kv);
}

extern "C" short isnewex(t_object *x) noexcept
{
    return x && !object_isnogood(x) && object_classname(x) == KIV_SYM("newobj") ? 1 : 0;
}

long nametab_generalhelpforbox(t_object *box, long *count, t_symbol ***files, t_symbol ***items)
{
    HelpLists lists;
    try {
        gather_box(lists, box);
    } catch (...) {
        lists = HelpLists{};  // no memory for the lists: no help
    }
    long n = static_cast<long>(lists.files.size());
    if (count)
        *count = n;
    if (n && files)
        *files = symbols_block(lists.files, lists.files.size());
    if (n && items)
        *items = symbols_block(lists.items, lists.files.size());
    return n;
}
