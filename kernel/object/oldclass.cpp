// The older class-building calls: a definition is described piece by piece
// into an install record, which becomes a registered class (and aliases)
// when the definition is complete.
//
// Records nest (a definition may trigger another) and form a process-wide
// stack; the current one is its top. The stack is unlocked: definitions run
// on the thread that loads (the main thread for plug-ins) or on the thread
// that first makes an object of an old-style class. Memory failures go to
// the system log.
#include "kiv/oldclass.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "kernel/object/class_seams.h"
#include "kernel/object/classbuild.h"
#include "kernel/object/dispatch_internal.h"
#include "kernel/object/object_internal.h"
#include "kernel/services/kivcore.h"
#include "kiv/atom.h"
#include "kiv/class.h"
#include "kiv/hashtab.h"
#include "kiv/object.h"
#include "kiv/post.h"
#include "kiv/qelem.h"
#include "kiv/symbol.h"
#include "kiv/syslog.h"
#include "kiv/sysmem.h"

namespace {

constexpr long kEntriesStep = 10;
constexpr size_t kMaxEntryCodes = 7;   // and the 0 after them
constexpr size_t kMaxSetupCodes = 6;
constexpr size_t kAliasNameSize = 512;

struct alias_node {
    t_symbol *name;
    alias_node *next;
};

// One definition under way.
struct install_record {
    t_handle entries;          // message entries, in the order added
    t_kivclass image;          // becomes the class
    long capacity;
    long count;
    alias_node *aliases;       // newest first
    t_messlist *holder;        // the loader's new-method entry, or null
    short pathid;              // folder of the definition, 0 for the program's own
    t_messlist **classvar;     // set by setup
    install_record *previous;  // current before this one
    method savedfn;            // setup's creation method and codes
    char savedtypes[8];
    bool refused;
};

struct OldclassState {
    // The current record (s_util_kiv_install); unlocked, see above.
    install_record *current = nullptr;
};

OldclassState s_oldclass;

install_record *current() { return s_oldclass.current; }

t_messlist *record_entries(install_record *r) { return reinterpret_cast<t_messlist *>(*r->entries); }

// Room for one more entry; false when the handle cannot grow.
bool record_reserve(install_record *r)
{
    if (r->count < r->capacity)
        return true;
    auto want = static_cast<t_ptr_size>(r->count) * sizeof(t_messlist) + kEntriesStep * sizeof(t_messlist);
    if (sysmem_resizehandle(r->entries, want) != 0) {
        cpost("out of memory while creating a class");
        return false;
    }
    t_ptr_size got = sysmem_handlesize(r->entries);
    if (got != want) {
        cpost("sysmem_resizehandle: allocsize %lld is not equal to requested size %lld\n",
              static_cast<long long>(got), static_cast<long long>(want));
        if (got < want)
            return false;
    }
    r->capacity += kEntriesStep;
    return true;
}

// Appends an entry; its codes are first and then the variadic ones up to a
// 0. At most 7 codes are kept so that the entry always ends in a 0.
void record_append(install_record *r, t_symbol *s, method f, long first, va_list args)
{
    if (!r || !r->entries || !record_reserve(r))
        return;
    t_messlist *e = &record_entries(r)[r->count];
    e->m_sym = s;
    e->m_fun = f;
    std::memset(e->m_type, 0, sizeof e->m_type);
    long code = first;
    for (size_t i = 0; code != 0; ++i) {
        if (i < kMaxEntryCodes)
            e->m_type[i] = static_cast<char>(code);
        code = va_arg(args, int);
    }
    r->count++;
}

// Appends an entry of fixed codes (none, or one).
void record_append_fixed(t_symbol *s, method f, char code)
{
    install_record *r = current();
    if (!r || !r->entries || !record_reserve(r))
        return;
    t_messlist *e = &record_entries(r)[r->count];
    e->m_sym = s;
    e->m_fun = f;
    std::memset(e->m_type, 0, sizeof e->m_type);
    e->m_type[0] = code;
    r->count++;
}

void classinfo_deferred(void *, t_symbol *, long ac, t_atom *av)
{
    if (ac > 0 && av)
        kivcore_object_refpage_get_class_info_fromclassname(atom_getsym(av), 0, 0);
}

// The application prepares a new class's reference information when the
// main thread is idle, never while the definition is under way.
void record_queue_classinfo(t_symbol *name)
{
    if (!name)
        return;
    t_atom a;
    atom_setsym(&a, name);
    defer_low_typed<classinfo_deferred>(nullptr, gensym("idlepriority"), 1, &a);
}

// The legacy creation object "#N" offers creators for a few old object
// names; an old-style class of such a name takes that creator as its
// creation entry. Its first entries ("anything", "vpatcher", "vpreset")
// make no class of their own and are skipped.
t_messlist *legacy_creator(t_symbol *name)
{
    constexpr long kFirstClassWord = 3;
    t_messlist *list = g_kiv_qnewobj.o_messlist;
    if (!name || !list)
        return nullptr;
    for (long i = 0; list[i].m_sym; ++i) {
        if (i >= kFirstClassWord && list[i].m_sym == name)
            return &list[i];
    }
    return nullptr;
}

void noaliases(t_kivclass *) {}
void nostrip(char *) {}
void nomark() {}

// Filled by the plug-in part at its start-up; definitions complete on the
// main thread only.
oldclass_seams s_oldclass_seams = {noaliases, nostrip, nomark};

// Every other name the class-name table lists under the class's file also
// names the class, unless a class of that name is loaded already; the table
// belongs to the plug-in part.
void record_alias_from_classnames(install_record *, t_kivclass *c) { s_oldclass_seams.aliases_from_classnames(c); }

void inlet_entry(method f, short n, const char *prefix, char code)
{
    if (n < 1 || n > 9) {
        error("inlet method out of range");
        n = 1;
    }
    char name[8];
    std::snprintf(name, sizeof name, "%s%d", prefix, n);
    record_append_fixed(gensym(name), f, code);
}

void record_pop(install_record *r)
{
    for (alias_node *a = r->aliases; a;) {
        alias_node *next = a->next;
        sysmem_freeptr(a);
        a = next;
    }
    s_oldclass.current = r->previous;
    if (r->entries)
        sysmem_freehandle(r->entries);
    sysmem_freeptr(r);
}

// A class record holding the image; one retry after a refusal.
t_kivclass *install_newclass(install_record *r)
{
    auto *c = reinterpret_cast<t_kivclass *>(sysmem_newptr(sizeof(t_kivclass)));
    if (!c) {
        s_oldclass_seams.memory_marklow();
        c = reinterpret_cast<t_kivclass *>(sysmem_newptr(sizeof(t_kivclass)));
    }
    if (!c) {
        cpost("out of memory while creating a class");
        return nullptr;
    }
    *c = r->image;
    return c;
}

// The message list of an old-style class: entry 0 the class, the record's
// entries in order, then the terminator.
t_messlist *install_messlist(install_record *r, t_kivclass *c)
{
    auto *list = reinterpret_cast<t_messlist *>(
        sysmem_newptrclear(static_cast<t_ptr_size>(r->count + 2) * sizeof(t_messlist)));
    if (!list) {
        cpost("out of memory while creating a class");
        return nullptr;
    }
    list[0].m_sym = reinterpret_cast<t_symbol *>(c);
    if (r->count)
        std::memcpy(&list[1], record_entries(r), static_cast<size_t>(r->count) * sizeof(t_messlist));
    return list;
}

// Steps of completion with a class variable: builds, places and registers
// the class; null when it could not be built.
t_kivclass *install_oldstyle(install_record *r, t_messlist **cv)
{
    t_kivclass *c = install_newclass(r);
    if (!c)
        return nullptr;
    if ((c->c_flags & KIV_CLASS_FLAG_BOX) || r->pathid) {
        const classbuild_method sendbox = classbuild<t_object>::entry<object_sendbox, A_GIMME>();
        record_append_fixed(gensym("sendbox"), sendbox.fn, sendbox.codes[0]);
    }
    t_messlist *list = install_messlist(r, c);
    if (!list) {
        sysmem_freeptr(c);
        return nullptr;
    }
    *cv = list;
    c->c_messcount = r->count + 2;
    c->c_messlist = list;
    if (!c->c_newmess)
        c->c_newmess = &list[0];
    if (r->pathid) {
        class_setpath(c, r->pathid);
        c->c_flags |= KIV_CLASS_FLAG_BOX;
        check_alias(c->c_filename ? c->c_filename->s_name : nullptr, c->c_sym ? c->c_sym->s_name : nullptr);
    } else if (t_messlist *creator = legacy_creator(c->c_sym)) {
        c->c_flags |= KIV_CLASS_FLAG_BOX;
        c->c_newmess = creator;
    }
    class_doregister(gensym((c->c_flags & KIV_CLASS_FLAG_BOX) ? "box" : "nobox"), c);
    return c;
}

// The class a definition through the current interface registered under
// the record's file name, or null.
t_kivclass *install_findloaded(install_record *r)
{
    if (!r->image.c_filename)
        return nullptr;
    char name[kAliasNameSize];
    std::snprintf(name, sizeof name, "%s", r->image.c_filename->s_name);
    oldclass_strip_plugin_suffix(name, sizeof name);
    return class_getifloaded(gensym("box"), gensym(name));
}

void install_aliases(install_record *r, t_kivclass *c)
{
    t_symbol *space = gensym((c->c_flags & KIV_CLASS_FLAG_BOX) ? "box" : "nobox");
    for (alias_node *a = r->aliases; a; a = a->next) {
        auto *copy = reinterpret_cast<t_kivclass *>(sysmem_newptr(sizeof(t_kivclass)));
        if (!copy)
            continue;
        *copy = *c;
        copy->c_sym = a->name;
        copy->c_flags |= KIV_CLASS_FLAG_ALIAS;
        // A name already taken keeps its class; the copy was never published.
        if (class_doregister(space, copy) != 0)
            sysmem_freeptr(copy);
    }
}

}  // namespace

// ---- Shared with class registration ---------------------------------------------

bool oldclass_current_install(t_symbol **filename, short *pathid)
{
    install_record *r = current();
    if (!r || !r->image.c_filename)
        return false;
    *filename = r->image.c_filename;
    *pathid = r->pathid;
    return true;
}

void oldclass_strip_plugin_suffix(char *name, size_t) { s_oldclass_seams.strip_plugin_suffix(name); }

void oldclass_set_seams(const oldclass_seams *seams)
{
    s_oldclass_seams.aliases_from_classnames =
        seams && seams->aliases_from_classnames ? seams->aliases_from_classnames : noaliases;
    s_oldclass_seams.strip_plugin_suffix = seams && seams->strip_plugin_suffix ? seams->strip_plugin_suffix : nostrip;
    s_oldclass_seams.memory_marklow = seams && seams->memory_marklow ? seams->memory_marklow : nomark;
}

// ---- Exported for plug-ins ----------------------------------------------------------

extern "C" void setup(t_messlist **ident, method makefun, method freefun, short size, method menufun,
                      long type, ...) noexcept
{
    install_record *r = current();
    if (!r)
        return;
    if (menufun) {
        error("%s: old user interface objects not supported",
              r->image.c_sym ? r->image.c_sym->s_name : "");
        r->refused = true;
        return;
    }
    if (!r->holder) {
        bug("extern class install: no newmess defined");
        return;
    }
    r->holder->m_fun = makefun;
    std::memset(r->holder->m_type, 0, sizeof r->holder->m_type);
    va_list args;
    va_start(args, type);
    long code = type;
    for (size_t i = 0; i < kMaxSetupCodes && code != 0; ++i) {
        r->holder->m_type[i] = static_cast<char>(code);
        if (i + 1 < kMaxSetupCodes)
            code = va_arg(args, int);
    }
    va_end(args);
    r->savedfn = r->holder->m_fun;
    std::memcpy(r->savedtypes, r->holder->m_type, sizeof r->savedtypes);
    auto *newmess = reinterpret_cast<t_messlist *>(sysmem_newptr(sizeof(t_messlist)));
    if (newmess)
        *newmess = *r->holder;
    t_kivclass &img = r->image;
    t_symbol *name = img.c_sym;
    img = t_kivclass{};
    img.c_sym = name;
    img.c_freefun = freefun;
    img.c_size = size;
    img.c_filename = name;
    img.c_flags = KIV_CLASS_FLAG_BOX | KIV_CLASS_FLAG_NOATTRIBUTES;
    img.c_newmess = newmess;
    record_queue_classinfo(name);
    r->classvar = ident;
}

extern "C" void addmess(method f, const char *s, long type, ...) noexcept
{
    va_list args;
    va_start(args, type);
    record_append(current(), gensym(s), f, type, args);
    va_end(args);
}

extern "C" void addbang(method f) noexcept { record_append_fixed(gensym("bang"), f, 0); }
extern "C" void addint(method f) noexcept { record_append_fixed(gensym("int"), f, A_LONG); }
extern "C" void addfloat(method f) noexcept { record_append_fixed(gensym("float"), f, A_FLOAT); }
extern "C" void addinx(method f, short n) noexcept { inlet_entry(f, n, "in", A_LONG); }
extern "C" void addftx(method f, short n) noexcept { inlet_entry(f, n, "ft", A_FLOAT); }

extern "C" void class_setname(const char *obname, const char *filename) noexcept
{
    install_record *r = current();
    if (!r)
        return;
    r->image.c_sym = gensym(obname);
    r->image.c_filename = gensym(filename);
}

extern "C" void alias(const char *s) noexcept
{
    install_record *r = current();
    t_symbol *name = gensym(s);
    if (!r || !name)
        return;
    auto *node = reinterpret_cast<alias_node *>(sysmem_newptr(sizeof(alias_node)));
    if (!node)
        return;
    node->name = name;
    node->next = r->aliases;
    r->aliases = node;
}

extern "C" void class_noinlet(t_messlist *m) noexcept
{
    if (m && m[0].m_sym)
        reinterpret_cast<t_kivclass *>(m[0].m_sym)->c_noinlet = 1;
}

extern "C" short force_install(void) noexcept
{
    bug("force_install: no longer supported");
    return 0;
}

// ---- For the program's own old-style classes ----------------------------------------

extern "C" void c_setup(t_messlist *holder, t_symbol *classname, short pathid, t_symbol *filename) noexcept
{
    auto *r = reinterpret_cast<install_record *>(sysmem_newptrclear(sizeof(install_record)));
    if (!r)
        return;
    r->capacity = kEntriesStep;
    r->image.c_sym = classname;
    r->image.c_filename = filename;
    r->holder = holder;
    r->pathid = pathid;
    r->previous = s_oldclass.current;
    s_oldclass.current = r;
    r->entries = sysmem_newhandle(kEntriesStep * sizeof(t_messlist));
    if (!r->entries)
        r->capacity = 0;
}

extern "C" void c_new(t_symbol *name, method freefun, long size, long tiny, long noinlet) noexcept
{
    install_record *r = current();
    if (!r)
        return;
    t_kivclass &img = r->image;
    t_messlist *newmess = img.c_newmess;
    long messcount = img.c_messcount;
    img = t_kivclass{};
    img.c_sym = name;
    img.c_filename = name;
    img.c_freefun = freefun;
    img.c_size = size;
    img.c_tiny = tiny ? 1 : 0;
    img.c_noinlet = noinlet ? 1 : 0;
    img.c_newmess = newmess;
    img.c_messcount = messcount;
    record_queue_classinfo(name);
}

extern "C" void c_addmess(method f, t_symbol *s, long type, ...) noexcept
{
    va_list args;
    va_start(args, type);
    record_append(current(), s, f, type, args);
    va_end(args);
}

extern "C" void c_install(t_messlist **ident) noexcept
{
    install_record *r = current();
    if (!r)
        return;
    if (r->refused) {
        record_pop(r);
        return;
    }
    t_messlist **cv = ident ? ident : r->classvar;
    t_kivclass *c = cv ? install_oldstyle(r, cv) : install_findloaded(r);
    if (c && !cv)
        record_alias_from_classnames(r, c);
    if (c)
        install_aliases(r, c);
    record_pop(r);
}

extern "C" void *c_newobject(t_messlist *m) noexcept
{
    if (!m || !m[0].m_sym)
        return nullptr;
    auto *c = reinterpret_cast<t_kivclass *>(m[0].m_sym);
    c->c_messlist = m;
    return object_alloc(c);
}

namespace {

void *obj_new_flags(t_messlist **ident, method definer, long flags)
{
    if (!ident)
        return nullptr;
    if (!*ident) {
        install_record *outer = current();
        c_setup(nullptr, nullptr, 0, nullptr);
        install_record *r = current();
        // Without a record of its own the definer would fill the outer one.
        if (r == outer)
            return nullptr;
        if (definer)
            dispatch_call<void>(definer);
        r->image.c_flags |= flags;
        c_install(ident);
    }
    return c_newobject(*ident);
}

}  // namespace

extern "C" void *obj_new(t_messlist **ident, method definer) noexcept { return obj_new_flags(ident, definer, 0); }

extern "C" void *box_obj_new(t_messlist **ident, method definer) noexcept
{
    return obj_new_flags(ident, definer, KIV_CLASS_FLAG_BOX);
}

extern "C" void class_setnoinlet(t_kivclass *c) noexcept
{
    if (c)
        c->c_noinlet = 1;
}

extern "C" void check_alias(const char *filename, const char *classname) noexcept
{
    if (!filename || !classname || std::strcmp(filename, classname) == 0)
        return;
    char name[kAliasNameSize];
    std::snprintf(name, sizeof name, "%s", filename);
    oldclass_strip_plugin_suffix(name, sizeof name);
    if (std::strcmp(name, classname) != 0)
        alias(name);
}
